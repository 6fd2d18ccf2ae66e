/*
 * Reorders the caller's vectors in place, both levels through one NameOrder, so collation and
 * direction agree.
 */
#include "store/name_order.h"

#include <algorithm>
#include <string>

namespace tessaly::store {

void SortByName(std::vector<StoredImage>& images, const NameOrder& order) {
    // Stable: names that compare equal keep their earlier order, even when descending.
    std::stable_sort(images.begin(), images.end(), [&](const StoredImage& a, const StoredImage& b) {
        return order.Before(a.name, b.name);
    });
    for (auto& image : images) {
        std::stable_sort(
            image.parts.begin(), image.parts.end(),
            [&](const std::string& a, const std::string& b) { return order.Before(a, b); });
    }
}

}  // namespace tessaly::store
