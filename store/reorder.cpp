#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "platform/volumes.h"
#include "store/internal/sort_journal.h"
#include "store/internal/store_lock.h"
#include "store/letter_case.h"
#include "store/listing.h"
#include "store/naming.h"
#include "store/reason.h"
#include "store/reorder.h"
#include "store/transfer_names.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TempFolderName = ".iso_temp";
constexpr int LastTempFolderNumber = 100;

// Any entry counts, a file or a dangling link as much as a folder.
bool IsTaken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A rename that never replaces: an entry that appeared at the destination meanwhile stays, and
// the moved one stays where it was. The error names the entry at its current place.
Status Move(const fs::path& from, const fs::path& to) {
    std::string fromText = platform::Utf8FromPath(from);
    if (IsTaken(to)) {
        return MakeError(fromText, "not moved: " + platform::Utf8FromPath(to) + " exists already",
                         ErrorKind::Exists);
    }
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) {
        return MakeError(fromText, ec);
    }
    return Ok{};
}

// Whether the folder lists the given names, among its other entries, in the given order.
bool HoldsInOrder(const fs::path& folder, const std::vector<std::string>& names) {
    std::unordered_set<std::string> wanted(names.begin(), names.end());
    std::size_t next = 0;
    auto entries = platform::ReadFolder(folder);
    if (!entries) {
        return false;
    }
    for (const platform::FolderEntry& entry : entries.value()) {
        if (wanted.contains(entry.name)) {
            if (next == names.size() || names[next] != entry.name) {
                return false;
            }
            ++next;
        }
    }
    return next == names.size();
}

bool StopRequested(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load();
}

// The store's temporary folders that are folders themselves (a link is never followed): the
// plain name first, then by number.
std::vector<fs::path> TempFolders(const fs::path& storeFolder, StrandedRecovery& recovery) {
    std::vector<std::string> found;
    auto entries = platform::ReadFolder(storeFolder);
    if (!entries) {
        const ErrorKind kind = entries.error().kind;
        if (kind != ErrorKind::NotFound && kind != ErrorKind::NotAFolder) {
            recovery.failures.push_back(entries.error());
        }
        return {};
    }
    for (platform::FolderEntry& entry : entries.value()) {
        if (IsSortFolder(entry)) {
            found.push_back(std::move(entry.name));
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::pair(a.size(), a) < std::pair(b.size(), b);
    });
    std::vector<fs::path> folders;
    for (const std::string& name : found) {
        folders.push_back(platform::JoinPath(storeFolder, name));
    }
    return folders;
}

// The store's lock, held alone for as long as files are moved, or the error that says what holds
// it now.
Result<std::optional<StoreLock>> LockSorting(const fs::path& storeFolder,
                                             const std::atomic<bool>* stop = nullptr) {
    return LockStore(storeFolder, StoreWork::Sort, stop);
}

// The chains among the names: each image name followed by the part names of its stem that come
// right after it (as NamesInOrder gives them), with the size of each file. A chain whose files
// cannot all be measured is left out: the listing could not call it complete either.
std::vector<SortedChain> ChainsAmong(const fs::path& storeFolder,
                                     const std::vector<std::string>& names) {
    const bool ignoreCase = StoreIgnoresCase(storeFolder);
    std::vector<SortedChain> chains;
    for (std::size_t i = 0; i < names.size();) {
        const std::string& image = names[i];
        std::size_t end = i + 1;
        if (IsPlainStoreName(image) && IsImageFileName(image)) {
            const std::string stem = NameKey(FileStem(image), ignoreCase);
            while (end < names.size() && IsPlainStoreName(names[end]) &&
                   IsPartFileName(names[end]) &&
                   NameKey(FileStem(names[end]), ignoreCase) == stem) {
                ++end;
            }
        }
        if (end - i >= 2) {
            SortedChain chain;
            for (std::size_t k = i; k < end; ++k) {
                auto size =
                    platform::File::MeasureStored(platform::JoinPath(storeFolder, names[k]));
                if (!size) {
                    chain.files.clear();
                    break;
                }
                chain.files.push_back({names[k], size.value()});
            }
            if (!chain.files.empty() && ChainsOfSort({chain}, ignoreCase)) {
                chains.push_back(std::move(chain));
            }
        }
        i = end;
    }
    return chains;
}

std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// Removes what is left of a cut chain: its image file first, made durable, then its parts, so
// that no part of it ever stands as a shorter chain. Its files in the temporary folder stay when
// the image file cannot go, so that the listing still finds the chain not whole. True when none
// of them is left in the temporary folder.
bool RemoveCutChain(const fs::path& storeFolder, const fs::path& folder,
                    const std::unordered_set<std::string>& inFolder, CutChain& chain,
                    StrandedRecovery& recovery) {
    for (const std::string& name : chain.files) {
        if (std::find(chain.missing.begin(), chain.missing.end(), name) != chain.missing.end()) {
            continue;
        }
        const fs::path& where = inFolder.contains(name) ? folder : storeFolder;
        auto removed = platform::RemoveName(platform::JoinPath(where, name));
        if (!removed) {
            recovery.failures.push_back(removed.error());
            if (name == chain.image) {
                return false;
            }
            continue;
        }
        chain.removed.push_back(name);
        if (name == chain.image) {
            if (auto synced = platform::SyncFolder(where); !synced) {
                recovery.failures.push_back(synced.error());
                return false;
            }
        }
    }
    return std::all_of(chain.files.begin(), chain.files.end(), [&](const std::string& name) {
        std::error_code ec;
        return !inFolder.contains(name) ||
               !fs::exists(fs::symlink_status(platform::JoinPath(folder, name), ec));
    });
}

}  // namespace

EntryOrder EntryOrderOf(std::string_view fileSystemType) {
    // Linux names the kernel's drivers and FUSE drivers as "fuse.<driver>"; Windows names
    // "FAT", "FAT32" and "exFAT". "fuse" and "fuseblk" alone do not tell which driver it is.
    constexpr std::string_view fat[] = {"vfat",    "msdos",        "fat",        "umsdos",
                                        "fat12",   "fat16",        "fat32",      "exfat",
                                        "fusefat", "fuse.fusefat", "fuse.exfat", "fuse.vfat"};
    if (fileSystemType.empty() || fileSystemType == "fuse" || fileSystemType == "fuseblk") {
        return EntryOrder::Unknown;
    }
    if (std::find(std::begin(fat), std::end(fat), fileSystemType) != std::end(fat)) {
        return EntryOrder::Fat;
    }
    return EntryOrder::Own;
}

StrandedRecovery RecoverStrandedFiles(const fs::path& storeFolder) {
    auto lock = LockSorting(storeFolder);
    if (!lock) {
        StrandedRecovery recovery;
        if (lock.error().kind == ErrorKind::Busy) {
            recovery.notTaken = lock.error();
        } else {
            recovery.failures.push_back(lock.error());
        }
        return recovery;
    }
    return RecoverStrandedFilesLocked(storeFolder, CutChainsAre::Kept);
}

StrandedRecovery RecoverStrandedFilesLocked(const fs::path& storeFolder, CutChainsAre cutChains) {
    StrandedRecovery recovery;
    std::optional<bool> ignoreCase;
    for (const fs::path& folder : TempFolders(storeFolder, recovery)) {
        // Every entry name is read before any is moved.
        const auto entries = platform::ReadFolder(folder);
        if (!entries) {
            recovery.failures.push_back(entries.error());
            continue;
        }
        std::unordered_set<std::string> inFolder;
        for (const platform::FolderEntry& entry : entries.value()) {
            inFolder.insert(entry.name);
        }
        // The record of an earlier version's sort is none: its folder is recovered as before.
        std::optional<SortRecord> record;
        bool recordLeft = false;
        if (inFolder.contains(std::string(SortJournalName))) {
            if (!ignoreCase) {
                ignoreCase = StoreIgnoresCase(storeFolder);
            }
            auto read = ReadSortJournal(folder, *ignoreCase);
            if (read) {
                record = std::move(read.value());
            } else {
                recovery.failures.push_back(read.error());
            }
            recordLeft = !record;
        }
        std::vector<CutChain> cut;
        if (record && !record->unfinished) {
            cut = CutChainsIn(storeFolder, folder, inFolder, *record);
        }
        std::unordered_map<std::string, const CutChain*> cutOf;
        for (const CutChain& chain : cut) {
            for (const auto& name : chain.files) {
                if (inFolder.contains(name)) {
                    cutOf.emplace(name, &chain);
                }
            }
        }
        bool allMoved = true;
        for (const platform::FolderEntry& entry : entries.value()) {
            const std::string& name = entry.name;
            if (name == SortJournalName) {
                continue;
            }
            if (auto found = cutOf.find(name); found != cutOf.end()) {
                if (cutChains == CutChainsAre::Kept) {
                    recovery.notMovedBack.push_back(MakeError(
                        platform::Utf8FromPath(platform::JoinPath(folder, name)),
                        "kept here: " + found->second->image + " lost " +
                            Listed(found->second->missing) +
                            " when the device was removed during a sort, so it is not whole; "
                            "`check --fix` removes what is left of it",
                        Reason::Incomplete));
                    allMoved = false;
                }
                continue;
            }
            const fs::path away = platform::JoinPath(folder, name);
            const fs::path back = platform::JoinPath(storeFolder, name);
            auto moved = Move(away, back);
            if (moved) {
                recovery.movedBack.push_back(name);
                continue;
            }
            allMoved = false;
            if (moved.error().kind != ErrorKind::Exists) {
                recovery.notMovedBack.push_back(moved.error());
                continue;
            }
            // Most likely one file under both names, and on FAT two entries that share its data:
            // removing either would free the data of both.
            recovery.notMovedBack.push_back(MakeError(
                platform::Utf8FromPath(away),
                "kept here: the store holds " + name +
                    " too, so both stay: a move written back into one of the two folders "
                    "alone leaves one file under both names, and on FAT removing either entry "
                    "would free the data of both",
                ErrorKind::Exists));
        }
        if (cutChains == CutChainsAre::Removed) {
            for (CutChain& chain : cut) {
                if (!RemoveCutChain(storeFolder, folder, inFolder, chain, recovery)) {
                    allMoved = false;  // the record stays with what is left of the chain
                }
                recovery.cut.push_back(chain);
            }
        }
        // The record goes once nothing it speaks for is left in its folder; one that is not
        // ours stays where it is, and so does its folder.
        if (record && allMoved) {
            if (auto removed = platform::RemoveName(platform::JoinPath(folder, SortJournalName));
                !removed) {
                recovery.failures.push_back(removed.error());
            }
        }
        // Removing a folder succeeds only when it is empty, so nothing left behind is lost. A
        // folder that still holds what could not be moved stays without a further word.
        std::error_code ec;
        if (fs::remove(folder, ec)) {
            recovery.removedFolders.push_back(folder);
        } else if (allMoved && !recordLeft) {
            recovery.failures.push_back(
                ec ? MakeError(platform::Utf8FromPath(folder), ec)
                   : MakeError(platform::Utf8FromPath(folder), "could not be removed"));
        }
    }
    if (!recovery.movedBack.empty() || !recovery.removedFolders.empty() || !recovery.cut.empty()) {
        if (auto synced = platform::SyncFolder(storeFolder); !synced) {
            recovery.failures.push_back(synced.error());
        }
    }
    return recovery;
}

std::optional<fs::path> FreeTempFolder(const fs::path& storeFolder) {
    auto plain = platform::JoinPath(storeFolder, TempFolderName);
    if (!IsTaken(plain)) {
        return plain;
    }
    for (int i = 0; i <= LastTempFolderNumber; ++i) {
        auto numbered =
            platform::JoinPath(storeFolder, std::string(TempFolderName) + std::to_string(i));
        if (!IsTaken(numbered)) {
            return numbered;
        }
    }
    return std::nullopt;
}

ReorderResult ReorderStore(const fs::path& storeFolder, const std::vector<std::string>& names,
                           const std::atomic<bool>* stop, const ReorderHooks& hooks) {
    ReorderResult result;
    if (StopRequested(stop)) {
        result.stopped = true;
        return result;
    }
    auto lock = LockSorting(storeFolder, stop);
    if (!lock) {
        result.error = lock.error();
        result.stopped = StopRequested(stop);
        return result;
    }
    auto temp = FreeTempFolder(storeFolder);
    if (!temp) {
        result.error = MakeError(platform::Utf8FromPath(storeFolder),
                                 "every temporary folder name (.iso_temp, .iso_temp0 to "
                                 ".iso_temp100) is taken; nothing was moved");
        return result;
    }
    result.tempFolder = *temp;
    // Without its own new folder the reorder would move files into whatever holds that name.
    std::error_code ec;
    if (!fs::create_directory(*temp, ec)) {
        result.error =
            ec ? MakeError(platform::Utf8FromPath(*temp), ec)
               : MakeError(platform::Utf8FromPath(*temp), "exists already", ErrorKind::Exists);
        return result;
    }

    // What the recovery needs to tell a whole chain from the rest of one that lost a file on the
    // way: written and flushed before anything moves.
    const std::vector<SortedChain> chains = ChainsAmong(storeFolder, names);
    const fs::path journal = platform::JoinPath(*temp, SortJournalName);
    if (!chains.empty()) {
        if (auto written = WriteSortJournal(*temp, chains); !written) {
            std::error_code ignored;
            fs::remove(journal, ignored);
            fs::remove(*temp, ignored);
            result.error = MakeError(platform::Utf8FromPath(*temp),
                                     "the record of the chains to move could not be written (" +
                                         written.error().Message() + "); nothing was moved");
            return result;
        }
    }

    std::size_t renames = 0;
    auto renamed = [&] {
        ++renames;
        if (hooks.afterRename) {
            hooks.afterRename(renames);
        }
    };

    std::vector<std::string> movedOut;
    for (const auto& name : names) {
        if (StopRequested(stop)) {
            result.stopped = true;
            break;
        }
        // Only names of entries directly in the store are moved; anything else could reach outside
        // it.
        if (!IsPlainStoreName(name)) {
            result.notMovedOut.push_back(
                MakeError(name, "not the name of an entry of the store; left untouched"));
            continue;
        }
        auto moved = Move(platform::JoinPath(storeFolder, name), platform::JoinPath(*temp, name));
        if (!moved) {
            result.notMovedOut.push_back(moved.error());
            continue;
        }
        movedOut.push_back(name);
        renamed();
        // FAT writes the two folders of a move apart, and the kernel may write back the store's
        // folder before the temporary one: each new entry is flushed at once, so that a pulled
        // cable finds every file moved so far in one place or the other, save at most the move
        // under way (flushed once at the end, the store's folder written back alone would lose
        // every file moved out). A device that cannot flush ends the moving out; what was moved
        // goes back.
        if (auto synced = platform::SyncFolder(*temp); !synced) {
            result.error = synced.error();
            break;
        }
    }
    result.movedOut = movedOut.size();

    if (!result.stopped && hooks.betweenRounds) {
        hooks.betweenRounds();
    }

    // Every entry moved out goes back, whatever stop is requested meanwhile. The store's folder is
    // flushed once at the end, with the temporary folder's removal: until then the device holds
    // the files in the temporary folder, and its entry in the store's folder.
    std::vector<std::string> movedBack;
    for (const auto& name : movedOut) {
        auto moved = Move(platform::JoinPath(*temp, name), platform::JoinPath(storeFolder, name));
        if (!moved) {
            result.notMovedBack.push_back(moved.error());
            continue;
        }
        movedBack.push_back(name);
        renamed();
    }

    // The record stays while anything it speaks for is left in the folder. Removing a folder
    // succeeds only when it is empty, so nothing left behind is lost.
    if (!chains.empty() && result.notMovedBack.empty()) {
        if (auto removed = platform::RemoveName(journal); !removed && !result.error) {
            result.error = removed.error();
        }
    }
    result.tempRemoved = fs::remove(*temp, ec);
    // A stopped reorder was not asked to keep any order.
    if (!result.stopped) {
        result.orderKept = HoldsInOrder(storeFolder, movedBack);
    }
    if (!result.orderKept) {
        result.fileSystem = platform::FileSystemTypeOf(storeFolder);
        result.entryOrder = EntryOrderOf(result.fileSystem);
    }
    if (auto synced = platform::SyncFolder(storeFolder); !synced) {
        result.error = synced.error();
    }
    return result;
}

}  // namespace tessaly::store
