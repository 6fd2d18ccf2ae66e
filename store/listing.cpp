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

std::vector<Finding> FindLeftovers(const std::filesystem::path& storeFolder,
                                   std::uint64_t partSize) {
    // A transfer's temporary and lock files begin with ".~", a sort's folders with ".iso_temp".
    bool candidate = false;
    std::error_code ec;
    std::filesystem::directory_iterator it(storeFolder, ec);
    for (; !ec && !candidate && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = platform::Utf8FromPath(it->path().filename());
        candidate = name.starts_with('.');
    }
    if (!candidate) {
        return {};
    }
    std::vector<Finding> leftovers;
    for (auto& finding : CheckStore(storeFolder, partSize)) {
        if (finding.kind == "transfer-leftover" || finding.kind == "temp-folder") {
            leftovers.push_back(std::move(finding));
        }
    }
    return leftovers;
}

}  // namespace tessaly::store
