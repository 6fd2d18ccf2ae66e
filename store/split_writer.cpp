#include "store/split_writer.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <system_error>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "store/internal/block_copy.h"
#include "store/internal/chain_identity.h"
#include "store/internal/chain_plan.h"
#include "store/internal/commit.h"
#include "store/internal/digest_aside.h"
#include "store/internal/resume_record.h"
#include "store/internal/store_lock.h"
#include "store/letter_case.h"
#include "store/listing.h"
#include "store/naming.h"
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
RunEnd EndOf(WriteOutcome outcome, bool wroteFiles, UndoEnd undo, bool keptForResume) {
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
    if (keptForResume) {
        return RunEnd::FailedKeptForResume;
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
        if (outcome_ != WriteOutcome::Complete && KeepForResume()) {
            kept_.clear();
        } else if (outcome_ != WriteOutcome::Complete) {
            // Closed before the undo removes them: a system that keeps the name of an open file
            // until it is closed would keep the temporary files.
            kept_.clear();
            try {
                RemoveRecord();
                Undo();
            } catch (const std::bad_alloc&) {
                result_.notRemoved.push_back(
                    MakeError(platform::Utf8FromPath(request_.storeFolder),
                              "there was not enough memory to remove what this run wrote",
                              ErrorKind::NoMemory));
            }
        }
        result_.end = EndOf(outcome_, wroteFiles_, undoEnd_, result_.keptBytes > 0);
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
        // Every block goes to the digest of its range of the record; with a digest asked for, to
        // that digest too.
        digestAside_.emplace(request_.digest);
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
        if (!(resume_ ? ContinueInterrupted() : BeginRecord())) {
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
        std::set<std::uint32_t> keptRuns;
        if (!FindInterruptedRun(entries.value(), keptRuns)) {
            return false;
        }
        for (const auto& entry : entries.value()) {
            auto parsed = ParseTransferFileName(entry.name);
            if (!parsed || parsed->key != key_) {
                continue;
            }
            // A kept run keeps its record and its stored files; its probe or aside go.
            const bool ofKeptRun = keptRuns.contains(parsed->run) &&
                                   (parsed->kind == TransferFileKind::Resume ||
                                    (parsed->kind == TransferFileKind::Temp &&
                                     parsed->position >= 1 && parsed->position <= MaxStoredFiles));
            if (!ofKeptRun && (parsed->kind == TransferFileKind::Temp ||
                               parsed->kind == TransferFileKind::Aside ||
                               parsed->kind == TransferFileKind::Resume)) {
                (void)platform::RemoveName(StorePath(entry.name));
            }
        }
        return true;
    }

    // The records of interrupted runs of the key. The one of this very image, of the same source,
    // is continued (its run number taken over), unless a restart is asked for; one of another
    // source refuses the transfer until a restart is asked for. A run of another image that
    // shares the key is left for that image. Every other run's files go as leftovers.
    bool FindInterruptedRun(const std::vector<platform::FolderEntry>& entries,
                            std::set<std::uint32_t>& keptRuns) {
        for (const auto& entry : entries) {
            auto parsed = ParseTransferFileName(entry.name);
            if (!parsed || parsed->key != key_ || parsed->kind != TransferFileKind::Resume) {
                continue;
            }
            auto record = ReadResumeRecord(StorePath(entry.name));
            if (!record || record.value().ranges.empty() || record.value().committing) {
                continue;  // no record of ours, or nothing to go on from: its run's leftovers
            }
            const std::string& image = record.value().image;
            const bool sameImage =
                image == name_ || (ignoreCase_ && LowerAZ(image) == LowerAZ(name_));
            if (!sameImage) {
                keptRuns.insert(parsed->run);
                continue;
            }
            if (resume_ || request_.resume == Resume::Restart || image != name_ ||
                record.value().partSize != request_.partSize) {
                continue;
            }
            auto identity = IdentityOfSource(source_);
            if (!identity) {
                Fail(identity.error());
                return false;
            }
            if (identity.value() != record.value().source) {
                const KeptPrefix kept = PrefixOf(record.value());
                Refuse("an interrupted transfer of " + name_ + " is on the device (" +
                           std::to_string(kept.bytes) + " bytes in " + entry.name +
                           " and its files), but of another file, or of this one before it "
                           "changed: its size, time or first and last MiB differ",
                       Reason::Resume);
                return false;
            }
            resume_ = std::move(record.value());
            run_ = parsed->run;
            keptRuns.insert(parsed->run);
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

    // A new record for this run, before its first byte is written. An image of one range has
    // nothing to continue from before it is whole, and goes without: a device filled to the byte
    // takes it.
    bool BeginRecord() {
        if (count_ == 1 && result_.imageSize <= request_.checkpointLength) {
            return true;
        }
        auto identity = IdentityOfSource(source_);
        if (!identity) {
            Fail(identity.error());
            return false;
        }
        ResumeRecord record{name_, request_.partSize, std::move(identity.value()), {}};
        auto log = ResumeLog::Begin(RecordPath(), record);
        if (!log) {
            Error error = log.error();
            error.path = platform::Utf8FromPath(StorePath(name_));
            Fail(std::move(error));
            return false;
        }
        wroteFiles_ = true;
        log_ = std::move(log.value());
        return true;
    }

    // Goes on from the interrupted run: each range it recorded is read from the source and kept
    // when its digest is the record's and its stored file holds it, no longer than the file is to
    // be; from the first range that is not, everything is written again, a file of which nothing
    // is kept from its first byte. The record is cut back to the ranges kept. Nothing kept is
    // ever cut short: no file system is asked to shrink a file (some FAT drivers get it wrong).
    bool ContinueInterrupted() {
        const ResumeRecord& record = *resume_;
        const std::vector<std::string> chain = ChainNames(name_, count_);
        std::vector<KeptRange> kept;
        std::vector<std::uint64_t> covered(static_cast<std::size_t>(count_) + 1, 0);
        for (const KeptRange& range : record.ranges) {
            if (StopRequested()) {
                outcome_ = WriteOutcome::Stopped;
                return false;
            }
            const fs::path temp = TempPath(range.position, chain);
            auto size = platform::File::MeasureStored(temp);
            if (!size || size.value() < range.offset + range.length ||
                size.value() > FileLength(range.position)) {
                break;
            }
            auto same = SourceRangeIs(range);
            if (!same) {
                Fail(same.error());
                return false;
            }
            if (!same.value()) {
                break;
            }
            kept.push_back(range);
            covered[static_cast<std::size_t>(range.position)] += range.length;
        }
        keptFiles_ = 0;
        while (keptFiles_ < count_ &&
               covered[static_cast<std::size_t>(keptFiles_) + 1] == FileLength(keptFiles_ + 1)) {
            ++keptFiles_;
        }
        partialKept_ = keptFiles_ < count_ ? covered[static_cast<std::size_t>(keptFiles_) + 1] : 0;
        keptBytes_ = static_cast<std::uint64_t>(keptFiles_) * request_.partSize + partialKept_;
        recordedBytes_ = keptBytes_;
        // Files beyond what is kept go.
        for (int position = 1; position <= count_; ++position) {
            const fs::path temp = TempPath(position, chain);
            if (position <= keptFiles_) {
                temps_.push_back(temp);
                if (request_.keepForVerify) {
                    auto opened = platform::File::OpenStored(temp);
                    if (!opened) {
                        Fail(opened.error());
                        return false;
                    }
                    kept_.push_back(std::move(opened.value()));
                }
            } else if (position > keptFiles_ + 1 || partialKept_ == 0) {
                (void)platform::RemoveName(temp);
            }
        }
        ResumeRecord continued = record;
        continued.ranges = std::move(kept);
        auto log = ResumeLog::Continue(RecordPath(), continued);
        if (!log) {
            Fail(log.error());
            return false;
        }
        log_ = std::move(log.value());
        wroteFiles_ = true;
        if (auto moved = source_.SeekTo(keptBytes_); !moved) {
            Fail(moved.error());
            return false;
        }
        result_.continuedFrom = keptBytes_;
        result_.continuedFiles = keptFiles_;
        // Nothing kept is no continuation, whatever the record said.
        if (keptBytes_ > 0) {
            observer_.Continued(keptBytes_, keptFiles_, partialKept_);
            observer_.Progress(keptBytes_);
        }
        return true;
    }

    // Whether the source's next range.length bytes have the range's digest; they go to the
    // digest asked for as well, which is put back as it was when they do not.
    Result<bool> SourceRangeIs(const KeptRange& range) {
        auto digest = platform::Digest::Begin(platform::DigestAlgorithm::Sha256);
        if (!digest) {
            return digest.error();
        }
        std::optional<platform::Digest> before;
        if (request_.digest != nullptr) {
            auto copy = request_.digest->Copy();
            if (!copy) {
                return copy.error();
            }
            before = std::move(copy.value());
        }
        std::uint64_t left = range.length;
        while (left > 0) {
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, BlockSize));
            auto got = source_.Read(std::span<std::byte>(buffer_->data(), size));
            if (!got) {
                return got.error();
            }
            const auto block = std::span<const std::byte>(buffer_->data(), got.value());
            digest.value().Update(block);
            if (request_.digest != nullptr) {
                request_.digest->Update(block);
            }
            if (got.value() < size) {
                break;
            }
            left -= size;
        }
        auto hex = digest.value().Finish();
        if (!hex) {
            return hex.error();
        }
        const bool same = left == 0 && hex.value() == range.digest;
        if (!same && before) {
            *request_.digest = std::move(*before);
        }
        return same;
    }

    bool WriteTemps() {
        const std::vector<std::string> chain = ChainNames(name_, count_);
        for (int position = keptFiles_ + 1; position <= count_; ++position) {
            if (StopRequested()) {
                outcome_ = WriteOutcome::Stopped;
                return false;
            }
            observer_.FileBegun(position);
            const std::string& stored = chain[static_cast<std::size_t>(position - 1)];
            const std::uint64_t from = position == keptFiles_ + 1 ? partialKept_ : 0;
            if (!WriteTemp(position, TempPath(position, chain), StorePath(stored), from)) {
                return false;
            }
        }
        return true;
    }

    // Errors of the temporary file are named by the stored file it stands for: that is the name
    // a person knows, and the temporary file does not outlive the failure. The file is written
    // from `from` on (a kept start of it is on the device), a range at a time: each is flushed,
    // then recorded.
    bool WriteTemp(int position, const fs::path& path, const fs::path& stored, std::uint64_t from) {
        const std::uint64_t partLength = FileLength(position);
        const std::uint64_t offset = static_cast<std::uint64_t>(position - 1) * request_.partSize;
        const auto failWriting = [&](Error error) {
            error.path = platform::Utf8FromPath(stored);
            writeFailed_ = true;
            Fail(std::move(error));
        };
        auto created =
            from == 0 ? platform::File::CreateNew(path) : platform::File::OpenStoredWrite(path);
        if (!created) {
            failWriting(created.error());
            return false;
        }
        temps_.push_back(path);
        wroteFiles_ = true;
        platform::File target = std::move(created.value());
        if (from > 0) {
            // The kept start is written over from its end on. Measured again on the file that is
            // written: one that another program cut short or made longer since it was checked no
            // longer holds what was kept.
            auto size = target.Size();
            if (!size) {
                failWriting(size.error());
                return false;
            }
            if (size.value() < from || size.value() > partLength) {
                failWriting(MakeError(platform::Utf8FromPath(stored),
                                      "its kept start changed on the device since it was "
                                      "checked: it holds " +
                                          std::to_string(size.value()) + " bytes, not " +
                                          std::to_string(from) + " to " +
                                          std::to_string(partLength),
                                      Reason::Malformed));
                return false;
            }
            if (auto moved = target.SeekTo(from); !moved) {
                failWriting(moved.error());
                return false;
            }
        }

        BoundedWriteback writeback(BoundedWriteback::Route::DirectWhereTaken, from);
        bool entryDurable = from > 0;  // a file kept from before was found on the device
        std::uint64_t done = from;
        while (done < partLength || partLength == 0) {
            // Ranges end at multiples of CheckpointLength and at the file's end.
            const std::uint64_t end = std::min(
                partLength, (done / request_.checkpointLength + 1) * request_.checkpointLength);
            auto rangeDigest = platform::Digest::Begin(platform::DigestAlgorithm::Sha256);
            if (!rangeDigest) {
                Fail(rangeDigest.error());
                return false;
            }
            digestAside_->SetRangeDigest(&rangeDigest.value());
            const auto copied = CopyBlocks(
                {source_, target, writeback, std::span<std::byte>(*buffer_), request_.stop,
                 &*digestAside_},
                end - done, [&](std::uint64_t) { observer_.Progress(offset + writeback.Taken()); });
            digestAside_->Drain();
            digestAside_->SetRangeDigest(nullptr);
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
            const Status flushed =
                end == partLength
                    ? writeback.Finish(
                          target, [&](std::uint64_t taken) { observer_.Progress(offset + taken); })
                    : writeback.Checkpoint(target);
            if (!flushed) {
                failWriting(flushed.error());
                return false;
            }
            if (end > done) {
                auto hex = rangeDigest.value().Finish();
                if (!hex) {
                    Fail(hex.error());
                    return false;
                }
                if (log_.IsOpen()) {
                    // The file's entry must be on the device before its first range is recorded:
                    // a record of ranges of a file that an unplug lost keeps nothing.
                    if (!entryDurable) {
                        if (auto synced = platform::SyncFolder(request_.storeFolder); !synced) {
                            failWriting(synced.error());
                            return false;
                        }
                        entryDurable = true;
                    }
                    if (auto added = log_.Add({position, done, end - done, hex.value()}); !added) {
                        failWriting(added.error());
                        return false;
                    }
                    recordedBytes_ = offset + end;
                }
            }
            done = end;
            if (partLength == 0) {
                break;
            }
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
        // From here on the run's files are the commit's: a kill leaves them to its recovery, or
        // as leftovers, never to be gone on from.
        if (log_.IsOpen()) {
            if (auto marked = log_.MarkCommitting(); !marked) {
                writeFailed_ = true;
                Fail(marked.error());
                return;
            }
        }
        if (auto taken = TakeCommit(request_.storeFolder, commit_, request_.commitHook); !taken) {
            Fail(taken.error());
            return;
        }
        // Only once the image is in place: on FAT the record's entries, made before the image's
        // files, then stay free before them rather than let a renamed part in ahead of its image.
        // A kill before this leaves a record whose files are gone, which check calls a leftover.
        RemoveRecord();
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

    // A run that failed writing to the device (an I/O error, a full or pulled device) keeps what
    // it flushed and recorded, for the next transfer of the source to continue from. A stop, or
    // a failure of the source or of the commit, removes everything as before.
    bool KeepForResume() {
        if (outcome_ != WriteOutcome::Failed || !writeFailed_ || !log_.IsOpen() ||
            recordedBytes_ == 0) {
            return false;
        }
        log_.Close();
        result_.keptBytes = recordedBytes_;
        return true;
    }

    void RemoveRecord() {
        if (!log_.IsOpen()) {
            return;
        }
        log_.Close();
        if (auto removed = platform::RemoveName(RecordPath()); !removed) {
            result_.notRemoved.push_back(removed.error());
        }
    }

    fs::path RecordPath() const { return StorePath(ResumeRecordName(key_, run_)); }

    fs::path TempPath(int position, const std::vector<std::string>& chain) const {
        return StorePath(
            TempFileName(key_, run_, position, chain[static_cast<std::size_t>(position - 1)]));
    }

    // The bytes of the stored file at the position.
    std::uint64_t FileLength(int position) const {
        return StoredFileLength(result_.imageSize, request_.partSize, position);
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
    std::vector<fs::path> temps_;         // by position
    std::uint32_t run_ = NewRunNumber();  // or the interrupted run's that this one continues
    std::optional<ResumeRecord> resume_;  // the interrupted run's record, when continued
    ResumeLog log_;                       // this run's record, while it writes
    int keptFiles_ = 0;                   // whole stored files kept from the interrupted run
    std::uint64_t partialKept_ = 0;       // and the bytes kept of the next one
    std::uint64_t keptBytes_ = 0;
    std::uint64_t recordedBytes_ = 0;  // of the image, flushed and in the record
    bool writeFailed_ = false;         // the device failed a write or a flush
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
        case RunEnd::FailedKeptForResume:
        case RunEnd::FailedLeftToPlace:
        case RunEnd::FailedLeftToConfirm:
        case RunEnd::FailedLeftToUndo:
            return WriteOutcome::Failed;
    }
    return WriteOutcome::Failed;
}

LeftBehind LeftOnDevice(const WriteResult& result) {
    if (result.end == RunEnd::FailedKeptForResume) {
        return {"the " + std::to_string(result.keptBytes) +
                    " bytes it flushed stay on the device, to continue from",
                Remedy::TransferContinuesOrDiscardRemovesIt};
    }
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
