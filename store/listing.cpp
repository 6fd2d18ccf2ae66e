#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/folder.h"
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
void VisitSortFolder(const std::filesystem::path& storeFolder, const std::string& folderName,
                     Visit visit) {
    auto entries = platform::ReadFolder(platform::JoinPath(storeFolder, folderName));
    if (!entries) {
        return;
    }
    for (const platform::FolderEntry& entry : entries.value()) {
        if (IsImageFileName(entry.name) || IsPartFileName(entry.name)) {
            visit(folderName, entry.name);
        }
    }
}

}  // namespace

bool IsSortFolder(const platform::FolderEntry& entry) {
    return entry.kind == platform::EntryKind::Folder && IsSortFolderName(entry.name);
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
    // A part may come before its image in the folder, so the parts wait until every image is
    // known, and the first image of each stem then takes them, in folder order.
    std::unordered_map<std::string, std::size_t> firstImageOfStem;
    std::vector<std::string> partNames;

    if (auto link = StoreFolderIsLink(storeFolder)) {
        return *link;
    }
    auto entries = platform::ReadFolder(storeFolder);
    if (!entries) {
        if (auto why = WhyNotListed(storeFolder, entries.error().code)) {
            return *why;
        }
        return images;
    }
    // Room for every entry up front: growing tables of 100,000 names rehash them over and over.
    images.reserve(entries.value().size());
    firstImageOfStem.reserve(entries.value().size());
    partNames.reserve(entries.value().size());
    std::vector<std::string> sortFolders;
    for (platform::FolderEntry& entry : entries.value()) {
        if (IsSortFolder(entry)) {
            sortFolders.push_back(std::move(entry.name));
        } else if (IsImageFileName(entry.name)) {
            firstImageOfStem.try_emplace(stemKey(entry.name), images.size());
            images.push_back({std::move(entry.name), {}});
            images.back().ignoreCase = ignoreCase;
            images.back().fileId = entry.id;
        } else if (IsPartFileName(entry.name)) {
            partNames.push_back(std::move(entry.name));
        }
    }
    for (std::string& part : partNames) {
        if (auto found = firstImageOfStem.find(stemKey(part)); found != firstImageOfStem.end()) {
            images[found->second].parts.push_back(std::move(part));
        }
    }
    // A sort moves every file of the store out into its temporary folder and back: one that was
    // interrupted can leave the last parts of a chain there while the rest is back, a chain that
    // looks whole and is not.
    for (const auto& folder : sortFolders) {
        VisitSortFolder(storeFolder, folder,
                        [&](const std::string& folderName, const std::string& name) {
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
    auto entries = platform::ReadFolder(storeFolder);
    if (!entries) {
        return away;
    }
    for (const platform::FolderEntry& entry : entries.value()) {
        if (!IsSortFolder(entry)) {
            continue;
        }
        VisitSortFolder(storeFolder, entry.name,
                        [&](const std::string& folderName, const std::string& name) {
                            if (LowerAZ(FileStem(name)) == lowerStem) {
                                away.push_back(folderName + "/" + name);
                            }
                        });
    }
    return away;
}

}  // namespace tessaly::store
