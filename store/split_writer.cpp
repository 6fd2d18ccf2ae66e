#include "store/split_writer.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "store/internal/block_copy.h"
#include "store/internal/chain_identity.h"
#include "store/internal/chain_plan.h"
#include "store/internal/commit.h"
#include "store/internal/digest_aside.h"
#include "store/internal/store_lock.h"
#include "store/letter_case.h"
#include "store/listing.h"
#include "store/reason.h"
#include "store/transfer_names.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

template <class Item, class Text>
std::string Joined(const std::vector<Item>& items, Text text) {
    std::string joined;
    for (const auto& item : items) {
        joined += (joined.empty() ? "" : "; ") + text(item);
    }
    return joined;
}

// The one end that a run's outcome, what it wrote and where its undo ended come to. A commit that
// the undo left to recovery is a failure: only a failed step of the commit leaves it so.
RunEnd EndOf(WriteOutcome outcome, bool wroteFiles, UndoEnd undo) {
    switch (undo) {
        case UndoEnd::LeftToPlace:
            return RunEnd::FailedLeftToPlace;
        case UndoEnd::LeftToConfirm:
            return RunEnd::FailedLeftToConfirm;
        case UndoEnd::LeftToUndo:
            return RunEnd::FailedLeftToUndo;
        case UndoEnd::Undone:
            break;
    }
    switch (outcome) {
        case WriteOutcome::Complete:
            return RunEnd::Stored;
        case WriteOutcome::Refused:
            return RunEnd::Refused;
        case WriteOutcome::Stopped:
            return wroteFiles ? RunEnd::StoppedUndone : RunEnd::StoppedBeforeWriting;
        case WriteOutcome::Failed:
            break;
    }
    return wroteFiles ? RunEnd::FailedUndone : RunEnd::FailedBeforeWriting;
}

class Writer {
  public:
    Writer(const WriteRequest& request, WriteObserver& observer)
        : request_(request), observer_(observer) {}

    WriteResult Run() {
        try {
            Execute();
        } catch (const std::bad_alloc&) {
            Fail(MakeError(SourceText(), "there is not enough memory to go on",
                           ErrorKind::NoMemory));
        }
        if (outcome_ != WriteOutcome::Complete) {
            // Closed before the undo removes them: a system that keeps the name of an open file
            // until it is closed would keep the temporary files.
            kept_.clear();
            try {
                Undo();
            } catch (const std::bad_alloc&) {
                result_.notRemoved.push_back(
                    MakeError(platform::Utf8FromPath(request_.storeFolder),
                              "there was not enough memory to remove what this run wrote",
                              ErrorKind::NoMemory));
            }
        }
        result_.end = EndOf(outcome_, wroteFiles_, undoEnd_);
        kept_.clear();
        source_ = {};
        lock_.Release();
        storeLock_.reset();
        observer_.Done();
        return std::move(result_);
    }

  private:
    using Block = std::array<std::byte, BlockSize>;

    void Execute() {
        if (StopRequested()) {
            outcome_ = WriteOutcome::Stopped;
            return;
        }
        name_ = FileName(SourceText());
        buffer_ = std::make_unique<Block>();
        if (request_.digest != nullptr) {
            digestAside_.emplace(*request_.digest);
        }
        auto source = platform::File::OpenRead(request_.source);
        if (!source) {
            Fail(source.error());
            return;
        }
        source_ = std::move(source.value());
        auto stamp = source_.Stamp();
        if (!stamp) {
            Fail(stamp.error());
            return;
        }
        stamp_ = stamp.value();
        result_.imageSize = stamp_.size;
        if (result_.imageSize > MaxImageSize(request_.partSize)) {
            Refuse(TooLargeDetail(request_.partSize), Reason::TooLarge);
            return;
        }
        count_ = PartCount(result_.imageSize, request_.partSize);
        observer_.Measured(result_.imageSize, count_);
        if (!TakeLock()) {
            return;
        }
        // How the store takes letter case decides which names its journals may hold.
        ignoreCase_ = StoreIgnoresCase(request_.storeFolder);
        if (!CompleteOrRemoveLeftovers()) {
            return;
        }
        if (!CheckSourceIsNotStored() || !CheckNothingStranded()) {
            return;
        }
        if (auto plan = Plan(); !plan) {
            Refuse(plan.error());
            return;
        }
        if (!CheckVolumeTakesName()) {
            return;
        }
        if (!WriteTemps() || !CheckSourceUnchanged() || !CheckDigest()) {
            return;
        }
        // Planned again: only this run writes the name, but a person may have changed the store
        // while the image was being written.
        auto plan = Plan();
        if (!plan) {
            Fail(plan.error());
            return;
        }
        Commit(plan.value());
    }

    // The store shared with other transfers and deletions, never with a sort or a repair; then
    // one writer per name (and per names that share chain files) on this machine.
    bool TakeLock() {
        auto store = LockStore(request_.storeFolder, StoreWork::Transfer, request_.stop);
        if (!store) {
            if (StopRequested()) {
                outcome_ = WriteOutcome::Stopped;
            } else if (store.error().kind == ErrorKind::Busy) {
                // Said of the store, which a sort or a repair holds, not of the source.
                Refuse(store.error());
            } else {
                Fail(store.error());
            }
            return false;
        }
        storeLock_ = std::move(store.value());
        key_ = ChainKey(name_);
        auto lock = platform::NameLock::Acquire(StorePath(LockFileName(key_)));
        if (!lock) {
            if (lock.error().kind == ErrorKind::Busy) {
                Refuse(
                    "another transfer is storing this image, or one whose stored files share its "
                    "names, on this device; try again when it has ended",
                    ErrorKind::Busy);
            } else if (lock.error().kind == ErrorKind::NotAFile ||
                       lock.error().kind == ErrorKind::IsAFolder) {
                Fail(lock.error());
            } else {
                Fail(MakeError(platform::Utf8FromPath(request_.storeFolder), lock.error().code));
            }
            return false;
        }
        lock_ = std::move(lock.value());
        return true;
    }

    // What killed runs of this name left: no run of the name is alive now. A run killed while its
    // files were being put in place is completed first; the temporary files of runs killed before
    // go.
    bool CompleteOrRemoveLeftovers() {
        for (const auto& completion :
             CompleteInterruptedCommits(request_.storeFolder, key_, ignoreCase_)) {
            if (completion.error) {
                // The completion's own error with what it was about: its path named once, its
                // system error and kind kept.
                Error why = *completion.error;
                why.detail = "an earlier transfer of " +
                             (completion.image.empty() ? name_ : completion.image) +
                             " was interrupted while its files were put in place, and it cannot "
                             "be completed" +
                             (why.detail.empty() ? std::string() : ": " + why.detail);
                Fail(why);
                return false;
            }
        }
        auto entries = platform::ReadFolder(request_.storeFolder);
        if (!entries) {
            return true;  // planning reads the folder again and reports it
        }
        for (const auto& entry : entries.value()) {
            auto parsed = ParseTransferFileName(entry.name);
            if (parsed && parsed->key == key_ &&
                (parsed->kind == TransferFileKind::Temp ||
                 parsed->kind == TransferFileKind::Aside)) {
                (void)platform::RemoveName(StorePath(entry.name));
            }
        }
        return true;
    }

    Result<ChainPlan> Plan() const {
        auto entries = platform::ReadFolder(request_.storeFolder);
        if (!entries) {
            return entries.error();
        }
        return PlanChain(entries.value(), name_, count_, ignoreCase_);
    }

    // A source reached under one of the chain's names (picked from the store, or a hard link)
    // would be replaced by its own copy: refused before anything is written.
    bool CheckSourceIsNotStored() {
        auto identity = source_.Identity();
        if (!identity) {
            Fail(identity.error());
            return false;
        }
        if (auto stored = ChainFileThatIs(request_.storeFolder, ChainNames(name_, count_),
                                          identity.value())) {
            Refuse("the source is the stored file " + platform::Utf8FromPath(*stored) +
                       " that the transfer would replace",
                   Reason::SameFile);
            return false;
        }
        return true;
    }

    // Files of the name that an interrupted sort left in its temporary folder would come back
    // beside the new chain and break it, or lengthen it into one that looks whole with the
    // earlier image's end: they go back into the store first, and a transfer then replaces them
    // along with the rest of the earlier image.
    bool CheckNothingStranded() {
        auto away = StrandedFilesOf(request_.storeFolder, FileStem(name_));
        if (away.empty()) {
            return true;
        }
        std::string names;
        for (const auto& file : away) {
            names += (names.empty() ? "" : ", ") + file;
        }
        // The remedy goes with the reason (RemedyOf).
        Refuse("an interrupted sort left files of this name in the store's temporary folder (" +
                   names + "); they must be back in the store before it can be stored",
               Reason::Stranded);
        return false;
    }

    // A name that the volume refuses (FAT takes no ":", and some of its drivers nothing beyond
    // ASCII) would show only at the final rename, once the whole image is written. The volume is
    // asked instead, before anything is written: a temporary file that carries the name's
    // characters (see NameProbeFileName) is made and removed at once; a kill between the two
    // leaves a temporary file that check reports and the next run removes. Where even a file of
    // our own ASCII name cannot be made, the store, not the name, is at fault: the copy then
    // meets that and says it. A name too long to carry is left to the final rename.
    bool CheckVolumeTakesName() {
        const auto probeName = NameProbeFileName(key_, run_, name_);
        if (!probeName) {
            return true;
        }
        const fs::path probe = StorePath(*probeName);
        auto made = platform::File::CreateNew(probe);
        if (made) {
            (void)made.value().Close();
            (void)platform::RemoveName(probe);
            return true;
        }
        if (made.error().kind == ErrorKind::Exists) {
            return true;  // the volume holds a file of that name already
        }
        const fs::path control = StorePath(TempFileName(key_, run_, 1, name_));
        auto plain = platform::File::CreateNew(control);
        if (!plain) {
            return true;
        }
        (void)plain.value().Close();
        (void)platform::RemoveName(control);
        Error refused = made.error();
        refused.path = SourceText();
        refused.detail = "the device's volume refuses the name " + name_;
        Refuse(std::move(refused));
        return false;
    }

    bool WriteTemps() {
        std::uint64_t remaining = result_.imageSize;
        std::uint64_t offset = 0;
        const std::vector<std::string> chain = ChainNames(name_, count_);
        for (int position = 1; position <= count_; ++position) {
            if (StopRequested()) {
                outcome_ = WriteOutcome::Stopped;
                return false;
            }
            observer_.FileBegun(position);
            std::uint64_t partLength = std::min(remaining, request_.partSize);
            const std::string& stored = chain[static_cast<std::size_t>(position - 1)];
            auto temp = TempFileName(key_, run_, position, stored);
            if (!WriteTemp(StorePath(temp), StorePath(stored), offset, partLength)) {
                return false;
            }
            remaining -= partLength;
            offset += partLength;
        }
        return true;
    }

    // Errors of the temporary file are named by the stored file it stands for: that is the name
    // a person knows, and the temporary file does not outlive the failure.
    bool WriteTemp(const fs::path& path, const fs::path& stored, std::uint64_t offset,
                   std::uint64_t partLength) {
        const auto failWriting = [&](Error error) {
            error.path = platform::Utf8FromPath(stored);
            Fail(std::move(error));
        };
        auto created = platform::File::CreateNew(path);
        if (!created) {
            failWriting(created.error());
            return false;
        }
        temps_.push_back(path);
        wroteFiles_ = true;
        platform::File target = std::move(created.value());

        BoundedWriteback writeback;
        const auto copied = CopyBlocks(
            {source_, target, writeback, std::span<std::byte>(*buffer_), request_.stop,
             digestAside_ ? &*digestAside_ : nullptr},
            partLength, [&](std::uint64_t) { observer_.Progress(offset + writeback.Taken()); });
        switch (copied.end) {
            case CopyEnd::Copied:
                break;
            case CopyEnd::Stopped:
                outcome_ = WriteOutcome::Stopped;
                return false;
            case CopyEnd::ReadFailed:
                Fail(*copied.error);
                return false;
            case CopyEnd::SourceEnded:
                Fail(MakeError(SourceText(),
                               "changed while being copied: it ended before its "
                               "measured size of " +
                                   std::to_string(result_.imageSize) + " bytes",
                               Reason::ShortSource));
                return false;
            case CopyEnd::WriteFailed:
                failWriting(*copied.error);
                return false;
        }
        if (auto finished = writeback.Finish(
                target, [&](std::uint64_t taken) { observer_.Progress(offset + taken); });
            !finished) {
            failWriting(finished.error());
            return false;
        }
        if (request_.keepForVerify) {
            // Opened from the written file itself, before its descriptor closes.
            auto kept = target.ReopenRead(stored);
            if (!kept) {
                Fail(kept.error());
                return false;
            }
            kept_.push_back(std::move(kept.value()));
        }
        if (auto closed = target.Close(); !closed) {
            failWriting(closed.error());
            return false;
        }
        return true;
    }

    // A source that grew while it was copied would be stored without its new end.
    bool CheckSourceUnchanged() {
        auto size = source_.Size();
        if (!size) {
            Fail(size.error());
            return false;
        }
        std::byte more{};
        auto got = source_.Read(std::span<std::byte>(&more, 1));
        if (!got) {
            Fail(got.error());
            return false;
        }
        if (size.value() != result_.imageSize || got.value() != 0) {
            Fail(MakeError(
                SourceText(),
                "changed while being copied: it held " + std::to_string(result_.imageSize) +
                    " bytes when the copy began and holds " + std::to_string(size.value()) + " now",
                Reason::ChangedSource));
            return false;
        }
        // Rewritten in place, its size kept (as a download finishing does): the copy holds some
        // blocks of each version. Its times say so, read on the descriptor the copy read.
        auto stamp = source_.Stamp();
        if (!stamp) {
            Fail(stamp.error());
            return false;
        }
        if (stamp.value() != stamp_) {
            Fail(MakeError(SourceText(),
                           "changed while being copied: it was written to, or its name was "
                           "given to another file, after the copy began",
                           Reason::ChangedSource));
            return false;
        }
        return true;
    }

    // The digest of what was copied, finished before anything is put in place: a copy that is
    // not the checked source is never committed.
    bool CheckDigest() {
        if (request_.digest == nullptr) {
            return true;
        }
        if (digestAside_) {
            digestAside_->Drain();
        }
        auto hex = request_.digest->Finish();
        if (!hex) {
            Fail(hex.error());
            return false;
        }
        result_.digest = std::move(hex.value());
        if (!request_.expectedDigest.empty() && result_.digest != request_.expectedDigest) {
            Fail(MakeError(SourceText(),
                           "changed while being copied: what was copied has the " +
                               std::string(platform::AlgorithmTitle(request_.digest->Algorithm())) +
                               " " + result_.digest + ", not the " + request_.expectedDigest +
                               " it had when it was checked",
                           Reason::ChangedSource));
            return false;
        }
        return true;
    }

    // Every file is written and flushed. The steps that put them in place are written down first;
    // from then on a kill leaves work that the next transfer of the name, or check --fix,
    // completes. When more than the own name changes, the earlier image's own file is first moved
    // aside, so the earlier image never looks whole with new or missing parts. Every step, and
    // what recovery does from it: commit_table.h.
    void Commit(const ChainPlan& plan) {
        CommitSteps& steps = commit_.steps;
        steps.own = plan.names[0];
        steps.ownTemp = platform::Utf8FromPath(temps_[0].filename());
        for (int p = count_ - 1; p >= 1; --p) {
            steps.parts.emplace_back(
                platform::Utf8FromPath(temps_[static_cast<std::size_t>(p)].filename()),
                plan.names[static_cast<std::size_t>(p)]);
        }
        steps.stale = plan.stale;
        const bool ownFirst =
            !plan.earlierOwn.empty() && (count_ > 1 || !plan.stale.empty() ||
                                         plan.earlierOwn != std::vector<std::string>{name_});
        if (ownFirst) {
            steps.earlierOwn = plan.earlierOwn.front();
            steps.aside = TempFileName(key_, run_, AsidePosition, steps.earlierOwn);
            steps.earlierFiles = plan.earlierFiles;
        }
        commit_.cutRecords = plan.cutRecords;
        commit_.ignoreCase = ignoreCase_;
        // Only a commit that changes entries of the store needs its steps written down: one that
        // only adds names leaves, if killed, new parts without their own file (orphans that the
        // next transfer of the name replaces) and no image that looks whole. A store filled to the
        // byte still takes such a commit.
        if (TouchesEntries(plan)) {
            commit_.journal = StorePath(TempFileName(key_, run_, JournalPosition, ""));
            commit_.undoJournal = StorePath(TempFileName(key_, run_, UndoPosition, ""));
        }
        if (auto taken = TakeCommit(request_.storeFolder, commit_, request_.commitHook); !taken) {
            Fail(taken.error());
            return;
        }
        result_.notRemoved = commit_.state.notRemoved;
        temps_.clear();
        outcome_ = WriteOutcome::Complete;
        result_.storedFiles = plan.names;
        if (request_.keepForVerify) {
            result_.written = std::make_shared<WrittenImage>(
                WrittenImage{std::move(source_), stamp_, std::move(kept_)});
        }
    }

    bool TouchesEntries(const ChainPlan& plan) const {
        if (!plan.earlierOwn.empty() || !plan.stale.empty()) {
            return true;
        }
        std::error_code ec;
        return std::any_of(plan.names.begin(), plan.names.end(), [&](const std::string& name) {
            return fs::exists(fs::symlink_status(StorePath(name), ec));
        });
    }

    // After a stop or failure: see UndoCommit.
    void Undo() {
        result_.storedFiles.clear();
        undoEnd_ = UndoCommit(request_.storeFolder, commit_, temps_, result_.notRemoved,
                              request_.commitHook);
    }

    fs::path StorePath(std::string_view name) const {
        return platform::JoinPath(request_.storeFolder, name);
    }

    std::string SourceText() const { return platform::Utf8FromPath(request_.source); }

    bool StopRequested() const {
        return request_.stop != nullptr && request_.stop->load(std::memory_order_relaxed);
    }

    void Fail(Error error) {
        outcome_ = WriteOutcome::Failed;
        result_.error = std::move(error);
    }

    void Refuse(std::string detail, ErrorKind kind) {
        Refuse(MakeError(SourceText(), std::move(detail), kind));
    }

    void Refuse(std::string detail, Reason reason) {
        Refuse(std::move(detail), KindOfReason(reason));
    }

    void Refuse(Error error) {
        outcome_ = WriteOutcome::Refused;
        result_.error = std::move(error);
    }

    const WriteRequest& request_;
    WriteObserver& observer_;
    std::unique_ptr<Block> buffer_;
    std::optional<DigestAside> digestAside_;  // with a digest asked for: takes the source's blocks
    WriteResult result_;
    // Where the run is, until Run gives result_ its end: only a failed step of the commit leaves
    // the commit to recovery (a stop is not seen once the commit has begun).
    WriteOutcome outcome_ = WriteOutcome::Failed;
    bool wroteFiles_ = false;  // this run created files on the device
    UndoEnd undoEnd_ = UndoEnd::Undone;
    platform::File source_;
    platform::FileStamp stamp_;         // the source when it was opened
    std::vector<platform::File> kept_;  // with keepForVerify: the stored files, for reading
    std::optional<StoreLock> storeLock_;
    platform::NameLock lock_;
    std::string name_;
    std::string key_;
    int count_ = 0;
    bool ignoreCase_ = false;
    std::vector<fs::path> temps_;  // by position
    const std::uint32_t run_ = NewRunNumber();
    CommitRun commit_;
};

}  // namespace

std::string TooLargeDetail(std::uint64_t partSize) {
    return "the image is too large for the device: at most " +
           std::to_string(MaxImageSize(partSize)) + " bytes fit in " +
           std::to_string(MaxStoredFiles) + " stored files";
}

WriteOutcome OutcomeOf(RunEnd end) {
    switch (end) {
        case RunEnd::Stored:
            return WriteOutcome::Complete;
        case RunEnd::Refused:
            return WriteOutcome::Refused;
        case RunEnd::StoppedBeforeWriting:
        case RunEnd::StoppedUndone:
            return WriteOutcome::Stopped;
        case RunEnd::FailedBeforeWriting:
        case RunEnd::FailedUndone:
        case RunEnd::FailedLeftToPlace:
        case RunEnd::FailedLeftToConfirm:
        case RunEnd::FailedLeftToUndo:
            return WriteOutcome::Failed;
    }
    return WriteOutcome::Failed;
}

LeftBehind LeftOnDevice(const WriteResult& result) {
    if (CommitLeftToComplete(result.end)) {
        const std::string stayed = result.notRemoved.empty()
                                       ? std::string()
                                       : " (" + Joined(result.notRemoved, [](const Error& e) {
                                             return e.Message();
                                         }) + ")";
        if (result.end == RunEnd::FailedLeftToConfirm) {
            return {
                "its files are in place, but the device did not confirm the last steps" + stayed,
                Remedy::FixOrTransferCompletesThem};
        }
        return {"it was written whole but not yet put in place" + stayed,
                Remedy::FixOrTransferPutsItInPlace};
    }
    if (result.end == RunEnd::FailedLeftToUndo) {
        // The files that stayed are this run's own temporary ones: the reason says enough.
        const Error& first = result.notRemoved.front();
        return {"what was written for it could not all be removed yet (" +
                    (first.detail.empty() ? first.code.message() : first.detail) +
                    "), and the earlier image stays",
                Remedy::FixOrTransferFinishesRemovingIt};
    }
    if (!WroteFiles(result.end)) {
        return {"nothing was written to the device"};
    }
    if (result.notRemoved.empty()) {
        return {"the files written for it were removed"};
    }
    return {"these files written for it could not be removed: " +
            Joined(result.notRemoved, [](const Error& e) { return e.Message(); })};
}

WriteResult WriteImage(const WriteRequest& request, WriteObserver& observer) {
    return Writer(request, observer).Run();
}

}  // namespace tessaly::store
