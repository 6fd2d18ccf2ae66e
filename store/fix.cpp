#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "store/fix.h"
#include "store/internal/chain_plan.h"
#include "store/internal/commit.h"
#include "store/internal/store_lock.h"
#include "store/interrupted.h"
#include "store/letter_case.h"
#include "store/naming.h"
#include "store/reason.h"
#include "store/reorder.h"
#include "store/transfer_names.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

// What an undo's repair adds when the image it put back had lost a file.
std::string LostText(const Completion& completion) {
    if (!completion.lost) {
        return "";
    }
    return "; " + completion.image + " had lost " + *completion.lost +
           " before, so it is kept as an incomplete image";
}

bool Stopped(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load();
}

// Removes the part files whose stem has no image file, read anew after the transfers' files were
// mended; see FixStore.
void RemoveOrphanParts(const fs::path& storeFolder, const std::atomic<bool>* stop,
                       std::vector<Repair>& repairs) {
    auto entries = platform::ReadFolder(storeFolder);
    if (!entries) {
        return;
    }
    // Letter case of A to Z aside, whatever the store does with it: a part whose image differs
    // only in case is reported as a mismatch, never removed.
    std::unordered_set<std::string> imageStems;
    std::unordered_set<std::string> busyKeys;
    for (const auto& entry : entries.value()) {
        if (IsSortFolderName(entry.name)) {
            return;
        }
        if (IsImageFileName(entry.name)) {
            imageStems.insert(LowerAZ(FileStem(entry.name)));
        } else if (auto file = ParseTransferFileName(entry.name)) {
            busyKeys.insert(file->key);
        }
    }
    bool removedAny = false;
    for (const auto& entry : entries.value()) {
        if (Stopped(stop)) {
            break;
        }
        if (!IsPartFileName(entry.name) || entry.kind == EntryKind::Folder ||
            entry.kind == EntryKind::Other || imageStems.contains(LowerAZ(FileStem(entry.name)))) {
            continue;
        }
        const std::string key = ChainKey(entry.name);
        if (busyKeys.contains(key) ||
            platform::NameLock::IsInUse(platform::JoinPath(storeFolder, LockFileName(key)))) {
            continue;
        }
        if (auto removed = platform::RemoveName(platform::JoinPath(storeFolder, entry.name));
            !removed) {
            repairs.push_back({entry.name, false, "not removed: " + removed.error().Message()});
        } else {
            removedAny = true;
            repairs.push_back({entry.name, true,
                               "removed a part file whose image file is gone (a deletion or "
                               "transfer was cut short)"});
        }
    }
    if (removedAny) {
        if (auto synced = platform::SyncFolder(storeFolder); !synced) {
            repairs.push_back(
                {platform::Utf8FromPath(storeFolder), false, synced.error().Message()});
        }
    }
}

}  // namespace

std::vector<Repair> FixStore(const std::filesystem::path& storeFolder,
                             const std::atomic<bool>* stop, bool discardInterrupted) {
    std::vector<Repair> repairs;
    // The store alone: no sort, transfer or deletion of any program runs while the fix does. A
    // lock file that an interrupted run left is taken over, and goes when the fix ends.
    const auto storeLockPath = platform::JoinPath(storeFolder, StoreLockName);
    std::error_code lockError;
    const bool storeLockLeft = fs::is_regular_file(fs::symlink_status(storeLockPath, lockError)) &&
                               !platform::NameLock::IsInUse(storeLockPath);
    auto storeLock = LockStore(storeFolder, StoreWork::Repair);
    if (!storeLock) {
        const Error& error = storeLock.error();
        repairs.push_back(
            {error.path, false, error.detail.empty() ? error.code.message() : error.detail});
        return repairs;
    }
    if (Stopped(stop)) {
        return repairs;
    }
    // Files stranded by an interrupted sort go back first: they are image data.
    auto stranded = RecoverStrandedFilesLocked(storeFolder, CutChainsAre::Removed);
    for (const auto& name : stranded.movedBack) {
        repairs.push_back({name, true, "moved back into the store from an interrupted sort"});
    }
    for (const auto& chain : stranded.cut) {
        std::string missing;
        for (const auto& name : chain.missing) {
            missing += (missing.empty() ? "" : ", ") + name;
        }
        for (const auto& name : chain.removed) {
            repairs.push_back({name, true,
                               "removed: " + chain.image + " lost " + missing +
                                   " when the device was removed during a sort, so it can never "
                                   "be whole; transfer it again"});
        }
    }
    for (const auto& error : stranded.notMovedBack) {
        repairs.push_back({error.path, false, "not moved back: " + error.Message()});
    }
    for (const auto& error : stranded.failures) {
        repairs.push_back({error.path, false, error.Message()});
    }
    auto entries = platform::ReadFolder(storeFolder);
    if (!entries || Stopped(stop)) {
        return repairs;
    }
    // Journals name files as the store takes letter case; records name images exactly.
    const bool ignoreCase = StoreIgnoresCase(storeFolder);
    // The files of interrupted transfers kept to go on from, and whose they are.
    std::unordered_map<std::string, const InterruptedRun*> interruptedFiles;
    const std::vector<InterruptedRun> interrupted =
        InterruptedRuns(storeFolder, entries.value(), 0);
    for (const InterruptedRun& run : interrupted) {
        for (const auto& name : run.files) {
            interruptedFiles[name] = &run;
        }
    }
    std::unordered_set<std::string> imageNames;
    for (const auto& entry : entries.value()) {
        if (IsImageFileName(entry.name)) {
            imageNames.insert(NameKey(entry.name, ignoreCase));
        }
    }
    // The files of each key, found in one reading of the folder, so the work grows with the
    // number of entries and no more.
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::vector<const FolderEntry*>> filesOfKey;
    for (const auto& entry : entries.value()) {
        if (entry.name == SortLockName) {
            // What a sort of an earlier version left: no sort runs while the store is ours.
            if (entry.kind == EntryKind::File &&
                !platform::NameLock::IsInUse(platform::JoinPath(storeFolder, entry.name))) {
                auto removed = platform::RemoveName(platform::JoinPath(storeFolder, entry.name));
                repairs.push_back({entry.name, static_cast<bool>(removed),
                                   removed ? "removed the lock file of an interrupted sort"
                                           : "not removed: " + removed.error().Message()});
            }
            continue;
        }
        auto file = ParseTransferFileName(entry.name);
        if (!file) {
            continue;
        }
        auto [found, added] = filesOfKey.try_emplace(file->key);
        if (added) {
            keys.push_back(file->key);
        }
        found->second.push_back(&entry);
    }
    // Each key under its lock, so a transfer of that name cannot begin meanwhile; a key whose
    // lock is held belongs to a running transfer and is left alone.
    for (const auto& key : keys) {
        // A stop ends the fix between keys: each key is mended whole or left for the next fix.
        if (Stopped(stop)) {
            return repairs;
        }
        const auto& files = filesOfKey[key];
        auto lockPath = platform::JoinPath(storeFolder, LockFileName(key));
        auto lock = platform::NameLock::Acquire(lockPath);
        if (!lock) {
            if (lock.error().kind != ErrorKind::Busy) {
                const Error& error = lock.error();
                repairs.push_back({LockFileName(key), false,
                                   error.detail.empty() ? error.code.message() : error.detail});
            }
            continue;
        }
        std::vector<std::string> journals;
        for (const FolderEntry* entry : files) {
            if (IsJournal(ParseTransferFileName(entry->name)->kind)) {
                journals.push_back(entry->name);
            }
        }
        bool unfinished = false;
        for (const auto& completion : CompleteJournals(storeFolder, journals, ignoreCase)) {
            if (completion.error) {
                unfinished = true;
                repairs.push_back(
                    {completion.journal, false,
                     completion.error->kind == Reason::Malformed
                         ? completion.error->detail
                         : "the interrupted transfer of " + completion.image +
                               " could not be completed: " + completion.error->Message()});
            } else {
                repairs.push_back(
                    {completion.journal, true,
                     completion.image.empty()
                         ? "removed the unfinished journal of an interrupted transfer"
                     : completion.undone
                         ? "undid the interrupted transfer of " + completion.image +
                               ", which had failed" + LostText(completion)
                         : "completed the interrupted transfer of " + completion.image});
            }
        }
        if (unfinished) {
            continue;  // its temporary files are its data: they stay
        }
        for (const FolderEntry* entry : files) {
            auto kind = ParseTransferFileName(entry->name)->kind;
            if (kind == TransferFileKind::Lock || IsJournal(kind)) {
                continue;
            }
            if (kind == TransferFileKind::Cut) {
                // It goes only with its image: while the image is there, it keeps it incomplete.
                auto record = ReadCutRecord(platform::JoinPath(storeFolder, entry->name));
                if (!record) {
                    repairs.push_back({entry->name, false, record.error().Message()});
                    continue;
                }
                if (imageNames.contains(NameKey(record.value().image, ignoreCase))) {
                    continue;
                }
            }
            const auto ofRun = interruptedFiles.find(entry->name);
            if (ofRun != interruptedFiles.end() && !discardInterrupted) {
                continue;  // kept for the next transfer of its source
            }
            auto path = platform::JoinPath(storeFolder, entry->name);
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(path, ec))) {
                continue;  // put in place by a completed transfer
            }
            if (entry->kind == EntryKind::Folder) {
                repairs.push_back({entry->name, false,
                                   "a folder under the name of a transfer's temporary file; left "
                                   "in place"});
                continue;
            }
            if (auto removed = platform::RemoveName(path); !removed) {
                repairs.push_back(
                    {entry->name, false, "not removed: " + removed.error().Message()});
            } else {
                repairs.push_back({entry->name, true,
                                   ofRun != interruptedFiles.end()
                                       ? "removed a file of the interrupted transfer of " +
                                             ofRun->second->image + " (--discard)"
                                   : kind == TransferFileKind::Cut
                                       ? "removed the record of an incomplete image that is gone"
                                       : "removed a temporary file of an interrupted transfer"});
            }
        }
        const bool lockLeft = std::any_of(files.begin(), files.end(), [&](const FolderEntry* e) {
            return e->name == LockFileName(key);
        });
        lock.value().Release();  // removes the lock file too
        if (lockLeft) {
            std::error_code ec;
            repairs.push_back({LockFileName(key), !fs::exists(fs::symlink_status(lockPath, ec)),
                               "removed the lock file of an interrupted transfer"});
        }
    }
    // Parts whose image file is gone (a deletion or a transfer cut short) are no image the device
    // can read, and no run can finish them: they go once everything else of their key is mended.
    // Not while a sort's folder still holds files (an image file may be among them), nor while
    // their key has files of a transfer left or a lock held.
    if (stranded.notMovedBack.empty() && stranded.failures.empty() && !Stopped(stop)) {
        RemoveOrphanParts(storeFolder, stop, repairs);
    }
    if (storeLockLeft && storeLock.value()) {
        storeLock.value()->store.Release();  // removes the lock file too
        repairs.push_back({std::string(StoreLockName),
                           !fs::exists(fs::symlink_status(storeLockPath, lockError)),
                           "removed the store's lock file, left by an interrupted run"});
    }
    return repairs;
}

}  // namespace tessaly::store
