#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/paths.h"
#include "store/internal/store_lock.h"
#include "store/letter_case.h"
#include "store/library.h"
#include "store/naming.h"
#include "store/reason.h"
#include "store/transfer_names.h"

namespace tessaly::store {
namespace {

// A stem that could name something other than a store entry is refused outright.
bool IsSafeStem(std::string_view stem) {
    if (stem == "." || stem == "..") {
        return false;
    }
    for (char c : stem) {
        if (c == '\0' || platform::IsPathSeparator(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

DeleteResult DeleteImageFiles(const std::filesystem::path& storeFolder, std::string_view stem) {
    DeleteResult result;
    std::string folderText = platform::Utf8FromPath(storeFolder);
    if (stem.empty()) {
        // ".iso", ".hidden" and every other name that begins with its only dot have this stem;
        // they share no image.
        result.refused = true;
        result.failures.push_back(MakeError(std::string(),
                                            "a name with an empty stem, such as \".iso\", names no "
                                            "image; nothing was deleted",
                                            Reason::NoImage));
        return result;
    }
    if (!IsSafeStem(stem)) {
        result.refused = true;
        result.failures.push_back(MakeError(std::string(stem),
                                            "not the stem of a store entry; nothing was deleted",
                                            Reason::NoImage));
        return result;
    }

    // The store shared with other transfers and deletions, never while a sort or a repair moves
    // its files; and the image's name alone, never while a transfer stores it.
    auto storeLock = LockStore(storeFolder, StoreWork::Deletion);
    if (!storeLock) {
        result.failures.push_back(storeLock.error());
        return result;
    }
    platform::NameLock nameLock;
    if (storeLock.value()) {
        auto lock = platform::NameLock::Acquire(
            platform::JoinPath(storeFolder, LockFileName(ChainKey(std::string(stem) + ".iso"))));
        if (!lock) {
            result.failures.push_back(
                lock.error().kind == ErrorKind::Busy
                    ? MakeError(std::string(stem) + ".iso",
                                "a transfer of this image, or of one whose stored files share its "
                                "names, is running; nothing was deleted",
                                ErrorKind::Busy)
                    : lock.error());
            return result;
        }
        nameLock = std::move(lock.value());
    }

    // Collect first: removing entries while the folder is being read may skip or repeat some.
    // Where the store ignores case, movie.IS1 is a file of Movie.iso's chain and goes with it.
    const bool ignoreCase = StoreIgnoresCase(storeFolder);
    const std::string stemKey = NameKey(stem, ignoreCase);
    std::vector<std::filesystem::directory_entry> matches;
    std::error_code ec;
    std::filesystem::directory_iterator it(storeFolder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (NameKey(FileStem(platform::Utf8FromPath(it->path().filename())), ignoreCase) ==
            stemKey) {
            matches.push_back(*it);
        }
    }
    if (ec && KindOf(ec) != ErrorKind::NotFound) {
        result.failures.push_back(MakeError(folderText, ec));
    }

    // The image's own files go first, and their removal reaches the device before any other file
    // of the stem goes: an interruption leaves parts without an image, which check names as
    // orphans, never a shorter chain that looks complete.
    const auto firstOther =
        std::stable_partition(matches.begin(), matches.end(), [](const auto& entry) {
            return IsImageFileName(platform::Utf8FromPath(entry.path().filename()));
        });
    const auto ownFiles = static_cast<std::size_t>(firstOther - matches.begin());
    // Parts are deleted only with an image file found in the same reading of the folder: without
    // one, the image is not there to delete (another run may have moved it away for a moment).
    if (ownFiles == 0 && !matches.empty()) {
        result.failures.push_back(MakeError(std::string(stem) + ".iso",
                                            "no image file of this name is in the store, so none "
                                            "of the files of its stem was deleted",
                                            ErrorKind::NotFound));
        return result;
    }

    // Why the files after the own ones must stay, once that is known.
    std::string keepReason;
    bool unsynced = false;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const auto& entry = matches[i];
        const std::string path = platform::Utf8FromPath(entry.path());
        if (i == ownFiles && unsynced && keepReason.empty()) {
            unsynced = false;
            if (auto synced = platform::SyncFolder(storeFolder); !synced) {
                result.failures.push_back(synced.error());
                keepReason =
                    "left in place, because the removal of the image file could not "
                    "be made durable before it";
            }
        }
        if (!keepReason.empty()) {
            result.failures.push_back(MakeError(path, keepReason));
            continue;
        }
        std::string name = platform::Utf8FromPath(entry.path().filename());
        std::error_code typeError;
        // symlink_status: a link is removed itself, never the folder or file it points to.
        if (entry.symlink_status(typeError).type() == std::filesystem::file_type::directory) {
            result.failures.push_back(MakeError(path, "a folder, not an image file; left in place",
                                                ErrorKind::IsAFolder));
            continue;
        }
        std::error_code removeError;
        if (std::filesystem::remove(entry.path(), removeError)) {
            result.deleted.push_back(std::move(name));
            unsynced = true;
        } else if (removeError) {
            result.failures.push_back(MakeError(path, removeError));
            if (i < ownFiles) {
                // Without the files after it, the image could look complete with fewer parts.
                keepReason = "left in place, because " + name + " could not be deleted before it";
            }
        }
    }

    if (unsynced) {
        if (auto synced = platform::SyncFolder(storeFolder); !synced) {
            result.failures.push_back(synced.error());
        }
    }
    return result;
}

}  // namespace tessaly::store
