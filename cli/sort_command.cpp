#include <algorithm>
#include <locale>
#include <stdexcept>
#include <string>

#include "commands.h"
#include "device.h"
#include "library.h"
#include "output.h"
#include "paths.h"
#include "store_names.h"

namespace tessaly::cli {
namespace {

// The user's locale as the environment names it, or the classic one when it names none that
// the system has.
std::locale UserLocale() {
    try {
        return std::locale("");
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

// Sorts like the window's view: roots among roots and parts within their image, by the locale's
// case-sensitive comparison; descending is the negated comparison.
void SortByName(std::vector<store::StoredImage>& images, SortOrder order) {
    if (order == SortOrder::Listing) {
        return;
    }
    std::locale locale = UserLocale();
    const auto& collate = std::use_facet<std::collate<char>>(locale);
    auto before = [&](const std::string& a, const std::string& b) {
        int result = collate.compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
        return order == SortOrder::Ascending ? result < 0 : result > 0;
    };
    std::stable_sort(images.begin(), images.end(),
                     [&](const store::StoredImage& a, const store::StoredImage& b) {
                         return before(a.name, b.name);
                     });
    for (auto& image : images) {
        std::stable_sort(image.parts.begin(), image.parts.end(), before);
    }
}

const char* OrderWord(SortOrder order) {
    switch (order) {
        case SortOrder::Listing:
            return "listing";
        case SortOrder::Ascending:
            return "ascending";
        case SortOrder::Descending:
            return "descending";
    }
    return "listing";
}

}  // namespace

ExitCode RunSort(const SortOptions& options) {
    if (auto code = RequireFolder(options.device, "device"); code != ExitCode::Ok) {
        return code;
    }
    auto storeFolder = StoreFolderOf(options.device);
    std::vector<store::StoredImage> images;
    if (auto code = ListImages(storeFolder, images); code != ExitCode::Ok) {
        return code;
    }
    SortByName(images, options.order);
    std::vector<std::string> names;
    for (const auto& image : images) {
        names.push_back(image.name);
        names.insert(names.end(), image.parts.begin(), image.parts.end());
    }
    if (names.empty()) {
        Say("nothing to sort in " + platform::Utf8FromPath(storeFolder));
        return ExitCode::Ok;
    }

    auto result = store::ReorderStore(storeFolder, names);
    std::string tempFolder = platform::Utf8FromPath(result.tempFolder);
    if (result.error) {
        Complain(*result.error);
    }
    for (const auto& failure : result.notMovedOut) {
        Complain("not moved, it keeps its old place: " + failure.Message());
    }
    for (const auto& failure : result.notMovedBack) {
        Complain("not moved back, it stays in " + tempFolder + ": " + failure.Message());
    }
    if (!result.orderKept) {
        // FAT puts an entry into the first gap that fits its name, so gaps left by deleted or
        // longer names can defeat the new order.
        Complain(platform::Utf8FromPath(storeFolder) +
                 ": the folder did not keep the new order (gaps between its entries); "
                 "`list` shows the order it holds now");
    }
    if (!result.Clean()) {
        return ExitCode::Failed;
    }
    if (!result.tempRemoved) {
        Note("the empty temporary folder " + tempFolder + " could not be removed");
    }
    Say("sorted " + std::to_string(names.size()) + " files of " +
        platform::Utf8FromPath(storeFolder) + " in " + OrderWord(options.order) + " order");
    return ExitCode::Ok;
}

}  // namespace tessaly::cli
