#include "split_writer.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <system_error>

#include "chain_plan.h"
#include "file.h"
#include "paths.h"
#include "transfer_names.h"
#include "writeback.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

int ProgressValue(std::uint64_t done, std::uint64_t total) {
    if (total == 0) {
        return 0;
    }
    std::uint64_t value = (10000 * done) / total;
    return static_cast<int>(std::min<std::uint64_t>(value, 10000));
}

std::string UpperAZ(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

template <class Item, class Text>
std::string Joined(const std::vector<Item>& items, Text text) {
    std::string joined;
    for (const auto& item : items) {
        joined += (joined.empty() ? "" : "; ") + text(item);
    }
    return joined;
}

class Writer {
  public:
    Writer(const WriteRequest& request, WriteObserver& observer)
        : request_(request), observer_(observer) {}

    WriteResult Run() {
        try {
            Execute();
        } catch (const std::bad_alloc&) {
            Fail(MakeError(SourceText(), "there is not enough memory to go on"));
        }
        if (result_.outcome != WriteOutcome::Complete) {
            try {
                Undo();
            } catch (const std::bad_alloc&) {
                result_.notRemoved.push_back(
                    MakeError(platform::Utf8FromPath(request_.storeFolder),
                              "there was not enough memory to remove what this run wrote"));
            }
        }
        source_ = {};
        lock_.Release();
        observer_.Done();
        return std::move(result_);
    }

  private:
    using Block = std::array<std::byte, BlockSize>;

    void Execute() {
        if (StopRequested()) {
            result_.outcome = WriteOutcome::Stopped;
            return;
        }
        name_ = FileName(SourceText());
        buffer_ = std::make_unique<Block>();
        auto source = platform::File::OpenRead(request_.source);
        if (!source) {
            Fail(source.error());
            return;
        }
        source_ = std::move(source.value());
        auto size = source_.Size();
        if (!size) {
            Fail(size.error());
            return;
        }
        result_.imageSize = size.value();
        if (result_.imageSize > MaxImageSize(request_.partSize)) {
            Refuse(TooLargeDetail(request_.partSize));
            return;
        }
        count_ = PartCount(result_.imageSize, request_.partSize);
        if (!TakeLock()) {
            return;
        }
        RemoveLeftovers();
        ignoreCase_ = FolderIgnoresCase();
        if (!CheckSourceIsNotStored()) {
            return;
        }
        if (auto plan = Plan(); !plan) {
            Refuse(plan.error());
            return;
        }
        if (!WriteTemps() || !CheckSourceUnchanged()) {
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

    // One writer per name (and per names that share chain files) on this machine.
    bool TakeLock() {
        key_ = ChainKey(name_);
        auto lock = platform::NameLock::Acquire(StorePath(LockFileName(key_)));
        if (!lock) {
            if (lock.error().code == std::errc::device_or_resource_busy) {
                Refuse(
                    "another transfer is storing this image, or one whose stored files share its "
                    "names, on this device; try again when it has ended");
            } else {
                Fail(MakeError(platform::Utf8FromPath(request_.storeFolder), lock.error().code));
            }
            return false;
        }
        lock_ = std::move(lock.value());
        return true;
    }

    // Temporary files of this name's runs that were killed: no run of the name is alive now.
    void RemoveLeftovers() {
        auto entries = ReadFolderEntries(request_.storeFolder);
        if (!entries) {
            return;  // planning reads the folder again and reports it
        }
        for (const auto& entry : entries.value()) {
            auto parsed = ParseTransferFileName(entry.name);
            if (parsed && parsed->kind == TransferFileKind::Temp && parsed->key == key_) {
                (void)platform::RemoveName(StorePath(entry.name));
            }
        }
    }

    // FAT reaches a file by any spelling of A to Z; a test folder on Linux does not.
    bool FolderIgnoresCase() const {
        std::string name = LockFileName(key_);
        auto exact = platform::IdentityOf(StorePath(name));
        auto upper = platform::IdentityOf(StorePath(UpperAZ(name)));
        return exact && upper && *exact == *upper;
    }

    Result<ChainPlan> Plan() const {
        auto entries = ReadFolderEntries(request_.storeFolder);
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
        for (int i = 0, k = 0; i < count_; ++i, k = NextPartIndex(k)) {
            auto path = StorePath(PartName(name_, k));
            if (platform::IdentityOf(path) == identity.value()) {
                Refuse("the source is the stored file " + platform::Utf8FromPath(path) +
                       " that the transfer would replace");
                return false;
            }
        }
        return true;
    }

    bool WriteTemps() {
        std::uint64_t remaining = result_.imageSize;
        std::uint64_t offset = 0;
        for (int position = 1, k = 0; position <= count_; ++position, k = NextPartIndex(k)) {
            if (StopRequested()) {
                result_.outcome = WriteOutcome::Stopped;
                return false;
            }
            observer_.FileBegun(position);
            std::uint64_t partLength = std::min(remaining, request_.partSize);
            auto temp = TempFileName(key_, run_, position, PartName(name_, k));
            if (!WriteTemp(StorePath(temp), offset, partLength)) {
                return false;
            }
            remaining -= partLength;
            offset += partLength;
        }
        return true;
    }

    bool WriteTemp(const fs::path& path, std::uint64_t offset, std::uint64_t partLength) {
        auto created = platform::File::CreateNew(path);
        if (!created) {
            Fail(created.error());
            return false;
        }
        temps_.push_back(path);
        result_.wroteFiles = true;
        platform::File target = std::move(created.value());

        std::uint64_t written = 0;
        BoundedWriteback writeback;
        while (written < partLength) {
            if (StopRequested()) {
                result_.outcome = WriteOutcome::Stopped;
                return false;
            }
            std::size_t length =
                static_cast<std::size_t>(std::min<std::uint64_t>(BlockSize, partLength - written));
            std::span<std::byte> block(buffer_->data(), length);
            auto got = source_.Read(block);
            if (!got) {
                Fail(got.error());
                return false;
            }
            if (got.value() != length) {
                Fail(MakeError(SourceText(), "changed while being copied: it ended before its "
                                             "measured size of " +
                                                 std::to_string(result_.imageSize) + " bytes"));
                return false;
            }
            if (auto put = target.WriteAll(block); !put) {
                Fail(put.error());
                return false;
            }
            written += length;
            if (auto flushed = writeback.Wrote(target, written); !flushed) {
                Fail(flushed.error());
                return false;
            }
            auto values = ProgressOf(request_.bytesBefore, offset + written, request_.grandTotal,
                                     result_.imageSize);
            observer_.Progress(values.total, values.file);
        }
        if (auto synced = target.Sync(); !synced) {
            Fail(synced.error());
            return false;
        }
        if (auto closed = target.Close(); !closed) {
            Fail(closed.error());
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
            Fail(MakeError(SourceText(), "changed while being copied: it held " +
                                             std::to_string(result_.imageSize) +
                                             " bytes when the copy began and holds " +
                                             std::to_string(size.value()) + " now"));
            return false;
        }
        return true;
    }

    // Every file is written and flushed. When more than the own name changes, the earlier image's
    // own file is first moved aside under a temporary name, so the earlier image never looks
    // whole with new or missing parts, and comes back if its stale chain files cannot be removed.
    // Then the stale files go, then the new parts come, and the new own name comes last. Each step
    // is made durable before the next, so a power cut keeps that order too.
    void Commit(const ChainPlan& plan) {
        ownFirst_ = !plan.earlierOwn.empty() &&
                    (count_ > 1 || !plan.stale.empty() ||
                     plan.earlierOwn != std::vector<std::string>{name_});
        if (ownFirst_ && !MoveEarlierOwnAside(plan)) {
            return;
        }
        for (const auto& name : plan.stale) {
            auto removed = platform::RemoveName(StorePath(name));
            if (!removed && removed.error().code != std::errc::no_such_file_or_directory) {
                Fail(removed.error());
                return;
            }
            result_.earlierImageBroken = ownFirst_;
        }
        if ((ownFirst_ || !plan.stale.empty()) && !SyncStore()) {
            return;
        }
        for (int p = count_ - 1; p >= 1; --p) {
            if (!Rename(static_cast<std::size_t>(p), plan.names[static_cast<std::size_t>(p)])) {
                return;
            }
        }
        if (count_ > 1 && !SyncStore()) {
            return;
        }
        // An earlier own file that can no longer come back goes before the new one is named, so
        // the new own file can take its place in the folder, ahead of its parts.
        if (result_.earlierImageBroken) {
            RemoveAsides();
        }
        if (!Rename(0, plan.names[0]) || !SyncStore()) {
            return;
        }
        result_.outcome = WriteOutcome::Complete;
        result_.storedFiles = plan.names;
        RemoveAsides();
    }

    void RemoveAsides() {
        for (const auto& aside : asides_) {
            if (auto removed = platform::RemoveName(aside.second); !removed) {
                result_.notRemoved.push_back(removed.error());
            }
        }
        asides_.clear();
    }

    bool MoveEarlierOwnAside(const ChainPlan& plan) {
        for (const auto& name : plan.earlierOwn) {
            // Position 0 is no stored file's; a second spelling of the name (on a folder that
            // tells letter case apart) takes the numbers after the last position.
            int slot = asides_.empty() ? 0 : MaxStoredFiles + static_cast<int>(asides_.size());
            auto aside = StorePath(TempFileName(key_, run_, slot, name));
            if (auto moved = platform::ReplaceName(StorePath(name), aside); !moved) {
                Fail(moved.error());
                return false;
            }
            asides_.emplace_back(StorePath(name), aside);
        }
        return true;
    }

    bool Rename(std::size_t position, const std::string& name) {
        auto path = StorePath(name);
        std::error_code ec;
        if (ownFirst_ && fs::exists(fs::symlink_status(path, ec))) {
            result_.earlierImageBroken = true;  // one of its parts is replaced now
        }
        if (auto renamed = platform::ReplaceName(temps_[position], path); !renamed) {
            Fail(renamed.error());
            return false;
        }
        temps_[position].clear();
        renamed_.push_back(path);
        return true;
    }

    bool SyncStore() {
        if (auto synced = platform::SyncFolder(request_.storeFolder); !synced) {
            Fail(synced.error());
            return false;
        }
        return true;
    }

    // After a stop or failure: what this run created goes, the new own name first, so no set of
    // names that looks whole is ever left.
    void Undo() {
        for (auto it = renamed_.rbegin(); it != renamed_.rend(); ++it) {
            Remove(*it);
        }
        for (const auto& temp : temps_) {
            if (!temp.empty()) {
                Remove(temp);
            }
        }
        PutEarlierOwnBack();
        if (result_.earlierImageBroken) {
            NoteEarlierFilesLeft();
        }
        result_.storedFiles.clear();
    }

    // While none of its chain files is gone, the earlier image gets its own file back and is whole
    // again. Once one is gone its own file must not return: without its last parts the rest could
    // look whole.
    void PutEarlierOwnBack() {
        for (const auto& [name, aside] : asides_) {
            if (result_.earlierImageBroken) {
                Remove(aside);
            } else if (auto back = platform::ReplaceName(aside, name); !back) {
                result_.notRemoved.push_back(back.error());
                result_.earlierImageBroken = true;
            }
        }
        asides_.clear();
    }

    void Remove(const fs::path& path) {
        auto removed = platform::RemoveName(path);
        if (!removed && removed.error().code != std::errc::no_such_file_or_directory) {
            result_.notRemoved.push_back(removed.error());
        }
    }

    void NoteEarlierFilesLeft() {
        auto entries = ReadFolderEntries(request_.storeFolder);
        if (!entries) {
            return;
        }
        for (const auto& entry : entries.value()) {
            for (int k = 0; k != PartIndexEnd; k = NextPartIndex(k)) {
                if (LowerAZ(entry.name) == LowerAZ(PartName(name_, k))) {
                    result_.earlierFilesLeft.push_back(entry.name);
                    break;
                }
            }
        }
    }

    fs::path StorePath(std::string_view name) const {
        return platform::JoinPath(request_.storeFolder, name);
    }

    std::string SourceText() const { return platform::Utf8FromPath(request_.source); }

    bool StopRequested() const {
        return request_.stop != nullptr && request_.stop->load(std::memory_order_relaxed);
    }

    void Fail(Error error) {
        result_.outcome = WriteOutcome::Failed;
        result_.error = std::move(error);
    }

    void Refuse(std::string detail) { Refuse(MakeError(SourceText(), std::move(detail))); }

    void Refuse(Error error) {
        result_.outcome = WriteOutcome::Refused;
        result_.error = std::move(error);
    }

    const WriteRequest& request_;
    WriteObserver& observer_;
    std::unique_ptr<Block> buffer_;
    WriteResult result_;
    platform::File source_;
    platform::NameLock lock_;
    std::string name_;
    std::string key_;
    int count_ = 0;
    bool ignoreCase_ = false;
    std::vector<fs::path> temps_;    // by position; cleared once renamed
    std::vector<fs::path> renamed_;  // chain names this run has put in place, in that order
    // The earlier image's own file while it is moved aside: its name and where it is now.
    std::vector<std::pair<fs::path, fs::path>> asides_;
    const std::uint32_t run_ = NewRunNumber();
    bool ownFirst_ = false;  // the commit moves the earlier own file aside first
};

}  // namespace

ProgressValues ProgressOf(std::uint64_t bytesBefore, std::uint64_t bytesDone,
                          std::uint64_t grandTotal, std::uint64_t imageSize) {
    return {ProgressValue(bytesBefore + bytesDone, grandTotal),
            ProgressValue(bytesDone, imageSize)};
}

std::string TooLargeDetail(std::uint64_t partSize) {
    return "the image is too large for the device: at most " +
           std::to_string(MaxImageSize(partSize)) + " bytes fit in " +
           std::to_string(MaxStoredFiles) + " stored files";
}

std::string LeftOnDevice(const WriteResult& result) {
    std::string text;
    if (!result.wroteFiles) {
        text = "nothing was written to the device";
    } else if (result.notRemoved.empty()) {
        text = "the files written for it were removed";
    } else {
        text = "these files written for it could not be removed: " +
               Joined(result.notRemoved, [](const Error& e) { return e.Message(); });
    }
    if (result.earlierImageBroken) {
        text += "; the image stored earlier under this name had begun to be replaced and is no "
                "longer whole";
        if (!result.earlierFilesLeft.empty()) {
            text += " (still in the store: " +
                    Joined(result.earlierFilesLeft, [](const std::string& s) { return s; }) + ")";
        }
    }
    return text;
}

WriteResult WriteImage(const WriteRequest& request, WriteObserver& observer) {
    return Writer(request, observer).Run();
}

}  // namespace tessaly::store
