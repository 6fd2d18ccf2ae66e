#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library.h"
#include "naming.h"
#include "paths.h"

namespace tessaly::store {
namespace {

// No entry of the store's name: a device that holds no images yet. An entry of that name that
// is no folder (a file, a link to nothing) is not missing: the device finds no images in it.
bool IsMissingFolder(const std::filesystem::path& storeFolder, std::error_code ec) {
    if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        return false;
    }
    std::error_code statusError;
    return !std::filesystem::exists(std::filesystem::symlink_status(storeFolder, statusError));
}

}  // namespace

std::filesystem::path StoreFolderOf(const std::filesystem::path& deviceRoot) {
    return platform::JoinPath(deviceRoot, StoreFolderName);
}

Status EnsureStoreFolder(const std::filesystem::path& storeFolder) {
    std::error_code ec;
    if (std::filesystem::is_directory(storeFolder, ec)) {
        return Ok{};
    }
    if (!std::filesystem::create_directory(storeFolder, ec) && ec) {
        return MakeError(platform::Utf8FromPath(storeFolder), ec);
    }
    return Ok{};
}

Result<std::vector<StoredImage>> ListStore(const std::filesystem::path& storeFolder) {
    std::vector<StoredImage> images;
    // One pass: a part may come before its image in the folder, so parts wait per stem until the
    // end, and the first image of each stem takes them.
    std::unordered_map<std::string, std::size_t> firstImageOfStem;
    std::unordered_map<std::string, std::vector<std::string>> partsOfStem;

    std::error_code ec;
    std::filesystem::directory_iterator it(storeFolder, ec);
    if (ec) {
        if (IsMissingFolder(storeFolder, ec)) {
            return images;
        }
        if (ec == std::errc::not_a_directory || ec == std::errc::no_such_file_or_directory) {
            return MakeError(platform::Utf8FromPath(storeFolder),
                             "is not a folder, so the device finds no images in it",
                             ErrorKind::NotAFolder);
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
