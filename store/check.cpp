#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "store/check.h"
#include "store/image_status.h"
#include "store/internal/chain_plan.h"
#include "store/internal/commit.h"
#include "store/internal/leftovers.h"
#include "store/internal/sort_journal.h"
#include "store/internal/store_lock.h"
#include "store/interrupted.h"
#include "store/letter_case.h"
#include "store/listing.h"
#include "store/naming.h"
#include "store/reason.h"
#include "store/reorder.h"
#include "store/transfer_names.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOrphanText = "no image file of this stem is in the store";

struct Entry {
    std::string name;
    bool isFolder = false;
    bool isRegular = false;
};

// A transfer of the key holds its lock for as long as it runs.
bool TransferRunning(const std::filesystem::path& storeFolder, const std::string& key) {
    return platform::NameLock::IsHeld(platform::JoinPath(storeFolder, LockFileName(key)));
}

class Checker {
  public:
    // Only leftovers: what interrupted runs left, without describing any image.
    Checker(std::uint64_t partSize, bool leftoversOnly, bool ignoreCase = false)
        : partSize_(partSize), leftoversOnly_(leftoversOnly), ignoreCase_(ignoreCase) {}

    std::vector<Finding> Run(const fs::path& storeFolder) {
        if (!Read(storeFolder)) {
            return std::move(findings_);
        }
        if (leftoversOnly_) {
            return Leftovers(storeFolder, nullptr);
        }
        auto images = ListStore(storeFolder, ignoreCase_);
        if (!images) {
            Add(FindingKind::StoreUnreadable, platform::Utf8FromPath(storeFolder),
                "the store cannot be read: " + images.error().Message());
            return std::move(findings_);
        }
        std::unordered_map<std::string, std::string> imageOfStem;
        std::unordered_map<std::string, std::string> imageOfLowerStem;
        // Where the store ignores case, a part whose stem differs from its image's only in case
        // is in the image's chain (the status rule judges it there), not a mismatch.
        const auto stemKey = [this](const std::string& name) {
            return NameKey(FileStem(name), ignoreCase_);
        };
        for (const auto& image : images.value()) {
            imageOfStem.try_emplace(stemKey(image.name), image.name);
            imageOfLowerStem.try_emplace(LowerAZ(FileStem(image.name)), image.name);
        }
        // The status rule's own words: check reports exactly what keeps an image from being
        // complete.
        for (ImageInfo& described : DescribeImages(images.value(), storeFolder, partSize_)) {
            for (auto& problem : described.problems) {
                // A sort running now has its files away on purpose; they come back with it.
                if (problem.kind == FindingKind::Stranded && sortRunning_) {
                    continue;
                }
                Add(problem.kind, std::move(problem.file), std::move(problem.text), problem.remedy);
            }
        }
        for (const auto& entry : entries_) {
            if (CheckLeftover(storeFolder, entry)) {
                continue;
            }
            if (IsPartFileName(entry.name) && !imageOfStem.contains(stemKey(entry.name))) {
                auto other = imageOfLowerStem.find(LowerAZ(FileStem(entry.name)));
                if (other != imageOfLowerStem.end()) {
                    Add(FindingKind::CaseMismatch, entry.name,
                        "belongs to " + other->second +
                            " only if letter case is ignored: the listing does not show it and "
                            "deleting the image leaves it");
                } else if (entry.isFolder) {
                    // The repair removes files only: a folder stays until a person moves it.
                    Add(FindingKind::Orphan, entry.name,
                        std::string(kOrphanText) +
                            ", and this is a folder, which nothing here "
                            "removes; move it away by hand",
                        Remedy::None);
                } else {
                    Add(FindingKind::Orphan, entry.name, kOrphanText, Remedy::FixRemovesIt);
                }
            }
        }
        return std::move(findings_);
    }

    // The leftovers (as Run finds them) among entries of the store folder that the caller read,
    // as ReadStoreEntries gives them. unattached: the part files that no image of the listing of
    // these entries takes (see GroupStoreEntries); only they can be parts without an image.
    std::vector<Finding> RunLeftoversOn(const fs::path& storeFolder,
                                        std::vector<platform::FolderEntry>&& entries,
                                        const std::vector<std::string>& unattached) {
        sortRunning_ = StoreHeldAlone(storeFolder);
        storeFolder_ = storeFolder;
        Take(std::move(entries));
        return Leftovers(storeFolder, &unattached);
    }

  private:
    std::vector<Finding> Leftovers(const fs::path& storeFolder,
                                   const std::vector<std::string>* unattached) {
        for (const auto& entry : entries_) {
            CheckLeftover(storeFolder, entry);
        }
        AddLeftOrphans(storeFolder, unattached);
        return std::move(findings_);
    }

    // Parts without an image file that a deletion or transfer cut short left, as the fix removes
    // them: none while a sort's folder may hold image files, none whose stem an image has in
    // another letter case, and none of a transfer that runs now. When the caller's listing tells
    // which part files no image took (unattached), only those are looked at: a part that an image
    // took has that image's stem, letter case aside.
    void AddLeftOrphans(const fs::path& storeFolder, const std::vector<std::string>* unattached) {
        for (const auto& entry : entries_) {
            if (entry.isFolder && IsSortFolderName(entry.name)) {
                return;
            }
        }
        if (unattached != nullptr && unattached->empty()) {
            return;
        }
        std::unordered_set<std::string> imageStems;
        imageStems.reserve(entries_.size());
        for (const auto& entry : entries_) {
            if (IsImageFileName(entry.name)) {
                imageStems.insert(LowerAZ(FileStem(entry.name)));
            }
        }
        const auto addIfOrphan = [&](const std::string& name) {
            if (!imageStems.contains(LowerAZ(FileStem(name))) &&
                !TransferRunning(storeFolder, ChainKey(name))) {
                Add(FindingKind::Orphan, name, kOrphanText, Remedy::FixRemovesIt);
            }
        };
        if (unattached != nullptr) {
            for (const auto& name : *unattached) {
                addIfOrphan(name);
            }
            return;
        }
        for (const auto& entry : entries_) {
            if (IsPartFileName(entry.name) && !entry.isFolder) {
                addIfOrphan(entry.name);
            }
        }
    }

    // True when the entry is a sort's temporary folder or lock, or a transfer's file. What a
    // sort running now holds is not reported.
    bool CheckLeftover(const fs::path& storeFolder, const Entry& entry) {
        if (entry.isFolder && IsSortFolderName(entry.name)) {
            if (!sortRunning_) {
                CheckTempFolder(entry);
            }
            return true;
        }
        if (entry.name == StoreLockName || entry.name == SortLockName ||
            (ParseTransferFileName(entry.name) &&
             ParseTransferFileName(entry.name)->kind == TransferFileKind::Lock)) {
            if (!entry.isRegular) {
                Add(FindingKind::Malformed, entry.name,
                    "a lock file's name held by something that is no regular file (a folder, a "
                    "link or a pipe): no run can take this lock, so it is left alone; remove it "
                    "by hand");
                return true;
            }
        }
        if (entry.name == StoreLockName) {
            if (!platform::NameLock::IsInUse(PathOf(entry))) {
                Add(FindingKind::TransferLeftover, entry.name,
                    "the store's lock file, left by a run that was interrupted",
                    Remedy::FixRemovesIt);
            }
            return true;
        }
        if (entry.name == SortLockName) {
            if (!sortRunning_) {
                Add(FindingKind::SortLeftover, entry.name,
                    "the lock file of a sort that was interrupted", Remedy::FixOrSortRemovesIt);
            }
            return true;
        }
        if (auto leftover = ParseTransferFileName(entry.name)) {
            CheckTransferFile(storeFolder, entry, *leftover);
            return true;
        }
        return false;
    }

    bool Read(const fs::path& storeFolder) {
        if (auto link = StoreFolderIsLink(storeFolder)) {
            Add(FindingKind::StoreNotAFolder, link->path,
                "the store is a link to another place, not a folder of the device: Tessaly does "
                "not follow it, and the device may not either; replace it with a folder and "
                "transfer the images again");
            return false;
        }
        sortRunning_ = StoreHeldAlone(storeFolder);
        std::error_code ec;
        auto status = fs::symlink_status(storeFolder, ec);
        if (fs::exists(status) && !fs::is_directory(fs::status(storeFolder, ec))) {
            Add(FindingKind::StoreNotAFolder, platform::Utf8FromPath(storeFolder),
                "the store is not a folder, so the device finds no images; move this entry "
                "away and transfer the images again");
            return false;
        }
        storeFolder_ = storeFolder;
        auto read = platform::ReadFolder(storeFolder);
        if (!read) {
            if (read.error().kind == ErrorKind::NotFound) {
                return true;
            }
            // A store that cannot be read must not pass for a clean one.
            Add(FindingKind::StoreUnreadable, platform::Utf8FromPath(storeFolder),
                "the store cannot be read: " + read.error().code.message());
            return false;
        }
        Take(std::move(read.value()));
        return true;
    }

    // The store folder's entries as read, with what they tell of journals and a running sort.
    void Take(std::vector<platform::FolderEntry>&& read) {
        entries_.reserve(read.size());
        for (platform::FolderEntry& found : read) {
            Entry entry{std::move(found.name), found.kind == EntryKind::Folder,
                        found.kind == EntryKind::File};
            if (auto file = ParseTransferFileName(entry.name); file && IsJournal(file->kind)) {
                journalKeys_.insert(file->key);
            }
            if (entry.name == SortLockName && entry.isRegular) {
                sortRunning_ = sortRunning_ || platform::NameLock::IsHeld(PathOf(entry));
            }
            entries_.push_back(std::move(entry));
        }
    }

    // A running transfer's files are not reported. A journal stands for its whole unfinished
    // transfer, temporary files included.
    void CheckTransferFile(const fs::path& storeFolder, const Entry& entry,
                           const TransferFile& file) {
        if (TransferRunning(storeFolder, file.key)) {
            return;
        }
        if (file.kind == TransferFileKind::Cut) {
            CheckCutRecord(entry);
            return;
        }
        if (IsJournal(file.kind)) {
            auto steps = ReadJournal(PathOf(entry), JournalIgnoresCase());
            if (!steps && steps.error().kind == Reason::Malformed) {
                Add(FindingKind::Malformed, entry.name, steps.error().detail);
                return;
            }
            std::string image = steps && steps.value() ? steps.value()->own : "an image";
            const bool undo = file.kind == TransferFileKind::Undo;
            Add(FindingKind::TransferUnfinished, entry.name,
                undo ? "the transfer of " + image +
                           " failed and was interrupted while what it wrote was removed"
                     : "the transfer of " + image +
                           " was interrupted while its files were being put in place",
                undo ? Remedy::FixOrTransferFinishesRemovingIt : Remedy::FixOrTransferCompletesIt);
            return;
        }
        if (journalKeys_.contains(file.key)) {
            return;
        }
        // An interrupted run kept for the next transfer: reported once, by its record.
        if (const InterruptedRun* run = InterruptedRunOf(storeFolder, file)) {
            if (file.kind == TransferFileKind::Resume) {
                Add(FindingKind::Resumable, entry.name,
                    "an interrupted transfer of " + run->image + ": " +
                        std::to_string(run->wholeFiles) + " of " + std::to_string(run->fileCount) +
                        " parts (" + std::to_string(run->keptBytes) + " of " +
                        std::to_string(run->imageSize) + " bytes) are on the device, taking " +
                        std::to_string(run->roomTaken) + " bytes",
                    Remedy::TransferContinuesOrDiscardRemovesIt);
            }
            return;
        }
        Add(FindingKind::TransferLeftover, entry.name,
            file.kind == TransferFileKind::Lock
                ? "the lock file of a transfer that was interrupted"
                : "a temporary file of a transfer that was interrupted; it is no image",
            Remedy::FixRemovesIt);
    }

    // An undo's record of an image that lost a file: the image's status reports it while it is in
    // the store; a record of an image that is gone tells nothing any more.
    void CheckCutRecord(const Entry& entry) {
        auto record = ReadCutRecord(PathOf(entry));
        if (!record) {
            if (record.error().kind == Reason::Malformed) {
                Add(FindingKind::Malformed, entry.name, record.error().detail);
            }
            return;
        }
        const bool ignoreCase = JournalIgnoresCase();
        const std::string image = NameKey(record.value().image, ignoreCase);
        const bool imageThere = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return IsImageFileName(e.name) && NameKey(e.name, ignoreCase) == image;
        });
        if (!imageThere) {
            Add(FindingKind::TransferLeftover, entry.name,
                "the record of an incomplete image, " + record.value().image +
                    ", that is no longer in the store",
                Remedy::FixRemovesIt);
        }
    }

    // The interrupted run that a record or stored file of a transfer belongs to, if it is one to
    // go on from (see InterruptedRuns); the store is read for them once.
    const InterruptedRun* InterruptedRunOf(const fs::path& storeFolder, const TransferFile& file) {
        if (file.kind != TransferFileKind::Resume &&
            (file.kind != TransferFileKind::Temp || file.position < 1 ||
             file.position > MaxStoredFiles)) {
            return nullptr;
        }
        if (!interrupted_) {
            interrupted_.emplace();
            if (auto entries = platform::ReadFolder(storeFolder)) {
                *interrupted_ = InterruptedRuns(storeFolder, entries.value(), partSize_);
            }
        }
        for (const InterruptedRun& run : *interrupted_) {
            if (run.run == file.run && ChainKey(run.image) == file.key) {
                return &run;
            }
        }
        return nullptr;
    }

    // How the store takes letter case, for the names its journals may hold: probed once, when
    // the first journal is read.
    bool JournalIgnoresCase() {
        if (!journalCase_) {
            journalCase_ = StoreIgnoresCase(storeFolder_);
        }
        return *journalCase_;
    }

    void CheckTempFolder(const Entry& entry) {
        std::error_code ec;
        if (!fs::is_empty(PathOf(entry), ec) || ec) {
            Add(FindingKind::TempFolder, entry.name,
                "a temporary folder of an interrupted sort still holds files",
                Remedy::FixOrSortMovesThemBack);
            CheckSortRecord(entry);
        }
    }

    // The record of the sort that left the folder: one that is not a sort's is reported, and the
    // chains it shows cut are, as what no repair can make whole.
    void CheckSortRecord(const Entry& entry) {
        const fs::path folder = PathOf(entry);
        auto names = platform::ReadFolder(folder);
        if (!names) {
            return;
        }
        std::unordered_set<std::string> inFolder;
        for (const auto& name : names.value()) {
            inFolder.insert(name.name);
        }
        // The recovery reads the record under its own name only, and so does check.
        if (!inFolder.contains(std::string(SortJournalName))) {
            return;
        }
        auto record = ReadSortJournal(folder, ignoreCase_);
        if (!record) {
            if (record.error().kind == Reason::Malformed) {
                Add(FindingKind::Malformed, entry.name + "/" + std::string(SortJournalName),
                    record.error().detail);
            }
            return;
        }
        if (!record.value() || record.value()->unfinished) {
            return;
        }
        for (const CutChain& chain : CutChainsIn(storeFolder_, folder, inFolder, *record.value())) {
            std::string missing;
            for (const auto& name : chain.missing) {
                missing += (missing.empty() ? "" : ", ") + name;
            }
            Add(FindingKind::Gap, chain.image,
                "lost " + missing +
                    " when the device was removed during a sort, so it can never be whole",
                Remedy::FixRemovesIt);
        }
    }

    void Add(FindingKind kind, std::string file, std::string text, Remedy remedy = Remedy::None) {
        findings_.push_back({kind, std::move(file), std::move(text), remedy});
    }

    // The path of an entry of the store folder read last.
    fs::path PathOf(const Entry& entry) const {
        return platform::JoinPath(storeFolder_, entry.name);
    }

    std::uint64_t partSize_;
    bool leftoversOnly_;
    bool ignoreCase_;
    bool sortRunning_ = false;
    fs::path storeFolder_;
    std::vector<Entry> entries_;
    std::unordered_set<std::string> journalKeys_;
    std::optional<bool> journalCase_;
    std::optional<std::vector<InterruptedRun>> interrupted_;
    std::vector<Finding> findings_;
};

}  // namespace

const char* KindName(FindingKind kind) {
    switch (kind) {
        case FindingKind::Gap:
            return "gap";
        case FindingKind::ShortPart:
            return "short-part";
        case FindingKind::Oversize:
            return "oversize";
        case FindingKind::OutsideChain:
            return "outside-chain";
        case FindingKind::NotAFile:
            return "not-a-file";
        case FindingKind::Unreadable:
            return "unreadable";
        case FindingKind::Stranded:
            return "stranded";
        case FindingKind::Orphan:
            return "orphan";
        case FindingKind::CaseMismatch:
            return "case-mismatch";
        case FindingKind::TempFolder:
            return "temp-folder";
        case FindingKind::SortLeftover:
            return "sort-leftover";
        case FindingKind::TransferLeftover:
            return "transfer-leftover";
        case FindingKind::TransferUnfinished:
            return "transfer-unfinished";
        case FindingKind::StoreNotAFolder:
            return "store-not-a-folder";
        case FindingKind::StoreUnreadable:
            return "store-unreadable";
        case FindingKind::Resumable:
            return "resumable";
        case FindingKind::Malformed:
            return "malformed";
    }
    return "unknown";
}

std::vector<Finding> CheckStore(const std::filesystem::path& storeFolder, std::uint64_t partSize) {
    return CheckStore(storeFolder, partSize, StoreIgnoresCase(storeFolder));
}

std::vector<Finding> CheckStore(const std::filesystem::path& storeFolder, std::uint64_t partSize,
                                bool ignoreCase) {
    return Checker(partSize, false, ignoreCase).Run(storeFolder);
}

std::vector<Finding> FindLeftoversIn(const std::filesystem::path& storeFolder,
                                     std::vector<platform::FolderEntry>&& entries,
                                     const std::vector<std::string>& unattached,
                                     std::uint64_t partSize) {
    return Checker(partSize, true).RunLeftoversOn(storeFolder, std::move(entries), unattached);
}

std::vector<Finding> FindLeftovers(const std::filesystem::path& storeFolder,
                                   std::uint64_t partSize) {
    // A store that is no folder or cannot be read is the listing's error to report.
    auto findings = Checker(partSize, true).Run(storeFolder);
    std::erase_if(findings, [](const Finding& f) {
        return f.kind == FindingKind::StoreNotAFolder || f.kind == FindingKind::StoreUnreadable;
    });
    return findings;
}

}  // namespace tessaly::store
