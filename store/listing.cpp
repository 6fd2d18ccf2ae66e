#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "store/internal/store_lock.h"
#include "store/letter_case.h"
#include "store/library.h"
#include "store/naming.h"

namespace tessaly::store {
namespace {

// Why a store folder could not be opened: no entry of its name is a device that holds no images
// yet (nothing); an entry of that name that is no folder (a file, a link to nothing) hides what
// the device should show, and so does a folder that cannot be read (an error).
std::optional<Error> WhyNotListed(const std::filesystem::path& storeFolder, std::error_code ec) {
    // Only a store folder that is not there is an empty store; one that cannot even be looked at
    // (a device that went, an I/O error) is an error.
    std::error_code statusError;
    if (!std::filesystem::exists(std::filesystem::symlink_status(storeFolder, statusError))) {
        const ErrorKind kind = KindOf(statusError);
        if (statusError && kind != ErrorKind::NotFound && kind != ErrorKind::NotAFolder) {
            return MakeError(platform::Utf8FromPath(storeFolder), statusError);
        }
        return std::nullopt;
    }
    if (!std::filesystem::is_directory(std::filesystem::status(storeFolder, statusError))) {
        return MakeError(platform::Utf8FromPath(storeFolder),
                         "is not a folder, so the device finds no images in it",
                         ErrorKind::NotAFolder);
    }
    return MakeError(platform::Utf8FromPath(storeFolder), ec);
}

// Calls visit(folder name, entry name) for each image or part file in a sort's temporary folder.
// What cannot be read there is the sort's leftover to report, not the caller's error.
template <typename Visit>
void VisitSortFolder(const std::filesystem::path& folder, Visit visit) {
    const std::string folderName = platform::Utf8FromPath(folder.filename());
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = platform::Utf8FromPath(it->path().filename());
        if (IsImageFileName(name) || IsPartFileName(name)) {
            visit(folderName, name);
        }
    }
}

}  // namespace

bool IsSortFolder(const std::filesystem::directory_entry& entry) {
    std::error_code typeError;
    return IsSortFolderName(platform::Utf8FromPath(entry.path().filename())) &&
           entry.symlink_status(typeError).type() == std::filesystem::file_type::directory;
}

Result<std::vector<StoredImage>> ListStore(const std::filesystem::path& storeFolder) {
    return ListStore(storeFolder, StoreIgnoresCase(storeFolder));
}

Result<std::vector<StoredImage>> ListStore(const std::filesystem::path& storeFolder,
                                           bool ignoreCase) {
    std::vector<StoredImage> images;
    // On a volume that ignores case, "Movie" and "movie" are one stem: the device reads
    // movie.IS1 as the second file of Movie.iso.
    const auto stemKey = [ignoreCase](const std::string& name) {
        return NameKey(FileStem(name), ignoreCase);
    };
    // One pass: a part may come before its image in the folder, so parts wait per stem until the
    // end, and the first image of each stem takes them.
    std::unordered_map<std::string, std::size_t> firstImageOfStem;
    std::unordered_map<std::string, std::vector<std::string>> partsOfStem;

    if (auto link = StoreFolderIsLink(storeFolder)) {
        return *link;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(storeFolder, ec);
    if (ec) {
        if (auto why = WhyNotListed(storeFolder, ec)) {
            return *why;
        }
        return images;
    }
    std::vector<std::filesystem::path> sortFolders;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = platform::Utf8FromPath(it->path().filename());
        if (IsSortFolder(*it)) {
            sortFolders.push_back(it->path());
        } else if (IsImageFileName(name)) {
            firstImageOfStem.try_emplace(stemKey(name), images.size());
            images.push_back({std::move(name), {}});
            images.back().ignoreCase = ignoreCase;
        } else if (IsPartFileName(name)) {
            partsOfStem[stemKey(name)].push_back(std::move(name));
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
    // A sort moves every file of the store out into its temporary folder and back: one that was
    // interrupted can leave the last parts of a chain there while the rest is back, a chain that
    // looks whole and is not.
    for (const auto& folder : sortFolders) {
        VisitSortFolder(folder, [&](const std::string& folderName, const std::string& name) {
            if (auto found = firstImageOfStem.find(stemKey(name));
                found != firstImageOfStem.end()) {
                images[found->second].stranded.push_back(folderName + "/" + name);
            }
        });
    }
    return images;
}

std::vector<std::string> StrandedFilesOf(const std::filesystem::path& storeFolder,
                                         std::string_view stem) {
    std::vector<std::string> away;
    const std::string lowerStem = LowerAZ(stem);
    std::error_code ec;
    std::filesystem::directory_iterator it(storeFolder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (!IsSortFolder(*it)) {
            continue;
        }
        VisitSortFolder(it->path(), [&](const std::string& folderName, const std::string& name) {
            if (LowerAZ(FileStem(name)) == lowerStem) {
                away.push_back(folderName + "/" + name);
            }
        });
    }
    return away;
}

}  // namespace tessaly::store
