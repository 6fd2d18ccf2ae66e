#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "store/deletion.h"
#include "store/internal/journal.h"
#include "store/internal/store_lock.h"
#include "store/interrupted.h"
#include "store/letter_case.h"
#include "store/naming.h"
#include "store/reason.h"
#include "store/transfer_names.h"

namespace tessaly::store {
namespace {

// The entries of the store whose stem is `stem` (but for the case of A to Z where the store
// ignores it), in folder order, and then those of an interrupted transfer of an image of that
// stem kept to be continued (see InterruptedRuns): they go with the image. A store that is not
// there has none.
Result<std::vector<platform::FolderEntry>> EntriesOfStem(const std::filesystem::path& storeFolder,
                                                         std::string_view stem) {
    const bool ignoreCase = StoreIgnoresCase(storeFolder);
    const std::string stemKey = NameKey(stem, ignoreCase);
    std::vector<platform::FolderEntry> matches;
    auto entries = platform::ReadFolder(storeFolder);
    if (!entries) {
        if (entries.error().kind == ErrorKind::NotFound) {
            return matches;
        }
        return entries.error();
    }
    std::vector<std::string> runFiles;
    for (const InterruptedRun& run : InterruptedRuns(storeFolder, entries.value(), 0)) {
        if (NameKey(FileStem(run.image), ignoreCase) == stemKey) {
            runFiles.insert(runFiles.end(), run.files.begin(), run.files.end());
        }
    }
    std::vector<platform::FolderEntry> ofRuns;
    for (platform::FolderEntry& entry : entries.value()) {
        if (NameKey(FileStem(entry.name), ignoreCase) == stemKey) {
            matches.push_back(std::move(entry));
        } else if (std::find(runFiles.begin(), runFiles.end(), entry.name) != runFiles.end()) {
            ofRuns.push_back(std::move(entry));
        }
    }
    // The record first (InterruptedRun::files begins with it): a deletion cut short leaves the
    // run's other files as leftovers, never a record of files that are gone.
    std::stable_sort(ofRuns.begin(), ofRuns.end(), [&](const auto& a, const auto& b) {
        const auto at = [&](const std::string& name) {
            return std::find(runFiles.begin(), runFiles.end(), name) - runFiles.begin();
        };
        return at(a.name) < at(b.name);
    });
    std::move(ofRuns.begin(), ofRuns.end(), std::back_inserter(matches));
    return matches;
}

bool IsOfInterruptedRun(const platform::FolderEntry& entry) {
    const auto file = ParseTransferFileName(entry.name);
    return file && (file->kind == TransferFileKind::Resume || file->kind == TransferFileKind::Temp);
}

// What tells each entry from another file of its name, read without following links.
StemFiles Describe(std::string_view stem, const std::vector<platform::FolderEntry>& entries,
                   const std::filesystem::path& storeFolder) {
    StemFiles described{std::string(stem), {}};
    for (const platform::FolderEntry& entry : entries) {
        StemFile file;
        file.name = entry.name;
        file.kind = entry.kind;
        const std::filesystem::path path = platform::JoinPath(storeFolder, entry.name);
        std::error_code ec;
        if (entry.kind == platform::EntryKind::File &&
            std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
            if (auto identity = platform::IdentityOf(path)) {
                file.device = identity->device;
                file.number = identity->inode;
            }
            if (auto size = std::filesystem::file_size(path, ec); !ec) {
                file.size = size;
            }
            if (auto time = std::filesystem::last_write_time(path, ec); !ec) {
                file.modified = time.time_since_epoch().count();
            }
        }
        described.files.push_back(std::move(file));
    }
    std::sort(described.files.begin(), described.files.end(),
              [](const StemFile& a, const StemFile& b) { return a.name < b.name; });
    return described;
}

// The whole journal (or undo journal) of a transfer of the image's key that a kill left; nothing
// when there is none or the folder cannot be read (the deletion's own reading then says why).
std::optional<std::string> PendingJournalOf(const std::filesystem::path& storeFolder,
                                            const std::string& image) {
    auto entries = platform::ReadFolder(storeFolder);
    if (!entries) {
        return std::nullopt;
    }
    const std::string key = ChainKey(image);
    const bool ignoreCase = StoreIgnoresCase(storeFolder);
    for (const platform::FolderEntry& entry : entries.value()) {
        const auto file = ParseTransferFileName(entry.name);
        if (!file || !IsJournal(file->kind) || file->key != key) {
            continue;
        }
        // Only a whole journal of its own run is ever acted on: a malformed one, or one cut
        // short while it was written, brings nothing back.
        const auto steps = ReadJournal(platform::JoinPath(storeFolder, entry.name), ignoreCase);
        if (steps && steps.value()) {
            return entry.name;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<StemFiles> ReadStemFiles(const std::filesystem::path& storeFolder, std::string_view stem) {
    auto entries = EntriesOfStem(storeFolder, stem);
    if (!entries) {
        return entries.error();
    }
    return Describe(stem, entries.value(), storeFolder);
}

DeleteResult DeleteImageFiles(const std::filesystem::path& storeFolder, std::string_view stem,
                              const StemFiles* asked) {
    DeleteResult result;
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
    // A stem that could name something other than a store entry is refused outright.
    if (!IsPlainStoreName(stem)) {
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

    // A killed transfer of the name left the journal of its renames: the next repair or put of
    // the name finishes it, and would bring the image back after a deletion that said it was
    // gone. That run is ended first, by the repair, and the deletion comes after.
    if (auto pending = PendingJournalOf(storeFolder, std::string(stem) + ".iso")) {
        result.failures.push_back(MakeError(
            std::string(stem) + ".iso",
            "an interrupted transfer of this image left " + *pending +
                " in the store, which the next check --fix or put of the name finishes; run "
                "check --fix first, then delete the image; nothing was deleted",
            ErrorKind::Busy));
        return result;
    }

    // Collect first: removing entries while the folder is being read may skip or repeat some.
    // Where the store ignores case, movie.IS1 is a file of Movie.iso's chain and goes with it.
    std::vector<platform::FolderEntry> matches;
    if (auto entries = EntriesOfStem(storeFolder, stem)) {
        matches = std::move(entries.value());
    } else {
        result.failures.push_back(entries.error());
        return result;
    }
    // The person said yes to these files: another program that stored, replaced or removed one
    // of them while the question was open made the answer one about other files. Compared under
    // the locks, so no transfer of ours changes them between this and the removals.
    if (asked != nullptr && Describe(stem, matches, storeFolder) != *asked) {
        result.changed = true;
        result.failures.push_back(MakeError(std::string(stem) + ".iso",
                                            "the image changed while you were asked; nothing was "
                                            "deleted",
                                            Reason::ChangedSource));
        return result;
    }

    // The image's own files go first, and their removal reaches the device before any other file
    // of the stem goes: an interruption leaves parts without an image, which check names as
    // orphans, never a shorter chain that looks complete.
    const auto firstOther =
        std::stable_partition(matches.begin(), matches.end(),
                              [](const auto& entry) { return IsImageFileName(entry.name); });
    const auto ownFiles = static_cast<std::size_t>(firstOther - matches.begin());
    // Parts are deleted only with an image file found in the same reading of the folder: without
    // one, the image is not there to delete (another run may have moved it away for a moment).
    const bool onlyInterrupted = std::all_of(matches.begin(), matches.end(), IsOfInterruptedRun);
    if (ownFiles == 0 && !matches.empty() && !onlyInterrupted) {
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
        const platform::FolderEntry& entry = matches[i];
        const std::filesystem::path entryPath = platform::JoinPath(storeFolder, entry.name);
        const std::string path = platform::Utf8FromPath(entryPath);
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
        // The entry's own kind: a link is removed itself, never the folder or file it points to.
        if (entry.kind == platform::EntryKind::Folder) {
            result.failures.push_back(MakeError(path, "a folder, not an image file; left in place",
                                                ErrorKind::IsAFolder));
            continue;
        }
        const std::string& name = entry.name;
        if (auto removed = platform::RemoveName(entryPath)) {
            result.deleted.push_back(name);
            unsynced = true;
        } else if (removed.error().kind != ErrorKind::NotFound) {
            // An entry that another program removed meanwhile is gone, as asked.
            result.failures.push_back(removed.error());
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
