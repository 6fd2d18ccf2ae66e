#pragma once

#include <string_view>
#include <vector>

#include "platform/collation.h"
#include "store/listing.h"

// The one order by name of the store's images, used by the window's view and the command line's
// sort alike: images among images and each image's parts among themselves, by the user's
// collation (platform::NameCollator), descending being its reverse.
namespace tessaly::store {

class NameOrder {
  public:
    explicit NameOrder(bool descending, const char* localeName = "")
        : collator_(localeName), descending_(descending) {}

    // Negative when a comes first, positive when b does, zero when the order does not tell.
    int Compare(std::string_view a, std::string_view b) const {
        const int order = collator_.Compare(a, b);
        return descending_ ? -order : order;
    }
    bool Before(std::string_view a, std::string_view b) const { return Compare(a, b) < 0; }

  private:
    platform::NameCollator collator_;
    bool descending_;
};

// Sorts the images, and the parts within each image, by the order.
void SortByName(std::vector<StoredImage>& images, const NameOrder& order);

}  // namespace tessaly::store
