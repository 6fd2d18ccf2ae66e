#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library.h"
#include "naming.h"
#include "paths.h"

namespace tessaly::store {
namespace {

bool IsMissingFolder(std::error_code ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace

Result<std::vector<StoredImage>> ListStore(const std::filesystem::path& storeFolder) {
    std::vector<StoredImage> images;
    // One pass: a part may come before its image in the folder, so parts wait per stem until the
    // end, and the first image of each stem takes them.
    std::unordered_map<std::string, std::size_t> firstImageOfStem;
    std::unordered_map<std::string, std::vector<std::string>> partsOfStem;

    std::error_code ec;
    std::filesystem::directory_iterator it(storeFolder, ec);
    if (ec) {
        if (IsMissingFolder(ec)) {
            return images;
        }
        return MakeError(platform::Utf8FromPath(storeFolder), ec);
    }
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = platform::Utf8FromPath(it->path().filename());
        if (IsImageFileName(name)) {
            firstImageOfStem.try_emplace(FileStem(name), images.size());
            images.push_back({std::move(name), {}});
        } else if (IsPartFileName(name)) {
            partsOfStem[FileStem(name)].push_back(std::move(name));
        }
    }
    if (ec) {
        return MakeError(platform::Utf8FromPath(storeFolder), ec);
    }
    for (auto& [stem, parts] : partsOfStem) {
        if (auto found = firstImageOfStem.find(stem); found != firstImageOfStem.end()) {
            images[found->second].parts = std::move(parts);
        }
    }
    return images;
}

}  // namespace tessaly::store
