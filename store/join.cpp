#include "store/join.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "store/image_status.h"
#include "store/internal/block_copy.h"
#include "store/internal/chain_identity.h"
#include "store/internal/open_chain.h"
#include "store/internal/writeback.h"
#include "store/measure.h"
#include "store/naming.h"
#include "store/reason.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

// The joined file grows under a name of its own beside the target, so an unfinished join never
// looks like a complete image, never replaces an earlier file, and never shares its file with
// another join of the same target: the hash of the target's name, so a person sees which files
// belong together, and a random part, the file created exclusively.
constexpr std::string_view kPartialPrefix = ".tessaly-partial-";

// The prefix and the hash of the target's name: what the partial files of one target begin with.
std::string PartialStemOf(const fs::path& target) {
    const std::uint64_t hash = NameHash(platform::Utf8FromPath(target.filename()));
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(kPartialPrefix) + hex;
}

fs::path PartialPathOf(const fs::path& target, std::uint32_t run) {
    char hex[10];
    std::snprintf(hex, sizeof hex, "-%08lx", static_cast<unsigned long>(run));
    return target.parent_path() / (PartialStemOf(target) + hex);
}

bool IsHex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A partial file of this target: its stem, then a run's random part; or the stem alone, as
// earlier versions named it.
bool IsPartialOf(std::string_view name, const std::string& stem) {
    if (!name.starts_with(stem)) {
        return false;
    }
    const std::string_view run = name.substr(stem.size());
    return run.empty() || (run.size() == 9 && run[0] == '-' && IsHex(run.substr(1)));
}

// Partial names tried before the join gives up: another file has each only by a very rare chance.
constexpr int kPartialAttempts = 8;

// What holds a name at one moment, to know it again later: its identity, and its size and
// modification time for a file system that may number one file anew (FUSE).
struct NameHolder {
    bool exists = false;
    std::optional<platform::FileIdentity> identity;
    std::uintmax_t size = 0;
    fs::file_time_type time{};
};

NameHolder HolderOf(const fs::path& path) {
    NameHolder holder;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) {
        return holder;
    }
    holder.exists = true;
    holder.identity = platform::IdentityOf(path);
    holder.size = fs::file_size(path, ec);
    holder.time = fs::last_write_time(path, ec);
    return holder;
}

bool SameHolder(const NameHolder& before, const NameHolder& now) {
    if (!before.exists || !now.exists) {
        return false;
    }
    if (before.identity && before.identity == now.identity) {
        return true;
    }
    return before.size == now.size && before.time == now.time;
}

fs::path FolderOf(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

class Joiner {
  public:
    Joiner(const JoinRequest& request, JoinObserver& observer)
        : request_(request), observer_(observer), buffer_(std::make_unique<Block>()) {}

    JoinResult Run() {
        Execute();
        if (result_.outcome == JoinOutcome::Complete && request_.keepOpen) {
            result_.joined = std::move(target_);
            result_.storedFiles = std::move(sources_);
        }
        (void)target_.Close();
        if (result_.outcome != JoinOutcome::Complete && partialCreated_) {
            if (auto removed = platform::RemoveName(partial_); !removed) {
                result_.partialLeft = removed.error();
            }
        }
        return std::move(result_);
    }

  private:
    using Block = std::array<std::byte, BlockSize>;

    void Execute() {
        if (request_.partSize == 0 || request_.target.filename().empty()) {
            Fail(MakeError(platform::Utf8FromPath(request_.target),
                           "no part size or no target file name"));
            return;
        }
        if (!Measure() || !CheckTargetIsNotStored()) {
            return;
        }
        // The file that has the target's name now is the one the caller means to replace.
        replaced_ = HolderOf(request_.target);
        RemoveLeftovers();
        if (!CreatePartial()) {
            return;
        }
        observer_.Measured(result_.fileCount, result_.imageTotal);
        for (int counter = 1; counter <= result_.fileCount; ++counter) {
            observer_.FileBegun(counter, result_.fileCount);
            if (!CopyStoredFile(sources_[static_cast<std::size_t>(counter - 1)])) {
                return;
            }
        }
        Finish();
    }

    // Only an image that the status rule calls complete is joined, so no copy-back can look whole
    // while bytes are missing; its files are opened before the first byte is copied.
    bool Measure() {
        OpenedChain opened =
            OpenCompleteChain(request_.storeFolder, request_.image, request_.partSize);
        switch (opened.end) {
            case ChainOpenEnd::Opened:
                break;
            case ChainOpenEnd::Failed:
                Fail(*opened.error);
                return false;
            case ChainOpenEnd::NotInStore:
                result_.outcome = JoinOutcome::Incomplete;
                result_.error = NoImageToJoin(request_.image);
                return false;
            case ChainOpenEnd::Incomplete:
                result_.outcome = JoinOutcome::Incomplete;
                result_.error = IncompleteImageNotJoined(request_.image, opened.info);
                return false;
            case ChainOpenEnd::Changed:
                Fail(MakeError(request_.image,
                               "changed while it was being read (another program or window is "
                               "storing or deleting it); nothing was copied, try again",
                               Reason::ChangedSource));
                return false;
        }
        chain_ = opened.info.chain;
        sources_ = std::move(opened.files);
        result_.imageSize = opened.info.files.front().size.value_or(0);
        result_.imageTotal = opened.info.size.value_or(0);
        result_.fileCount = static_cast<int>(chain_.size());
        return true;
    }

    // Writing the target must not truncate a stored file that the join is about to read, however
    // the two paths are spelled (links, bind mounts, the store folder itself).
    bool CheckTargetIsNotStored() {
        auto target = platform::IdentityOf(request_.target);
        if (!target) {
            return true;
        }
        if (auto stored = ChainFileThatIs(request_.storeFolder, chain_, *target)) {
            result_.outcome = JoinOutcome::Refused;
            result_.error =
                MakeError(platform::Utf8FromPath(request_.target),
                          "the target is the stored file " + platform::Utf8FromPath(*stored) +
                              " that the copy-back reads",
                          Reason::SameFile);
            return false;
        }
        return true;
    }

    // What killed joins of this target left: partial files that no join holds any more (each
    // holds its own, see CreatePartial). One that cannot be removed stays, as it did before.
    void RemoveLeftovers() {
        auto entries = platform::ReadFolder(FolderOf(request_.target));
        if (!entries) {
            return;
        }
        const std::string stem = PartialStemOf(request_.target);
        for (const platform::FolderEntry& entry : entries.value()) {
            if (IsPartialOf(entry.name, stem)) {
                (void)platform::RemoveUnused(
                    platform::JoinPath(FolderOf(request_.target), entry.name));
            }
        }
    }

    // The partial file is created exclusively and held as in use while it is open, so that
    // another join's RemoveLeftovers leaves it; one removed between its creation and the hold
    // is given up for another name.
    bool CreatePartial() {
        std::random_device random;
        for (int attempt = 1;; ++attempt) {
            partial_ = PartialPathOf(request_.target, static_cast<std::uint32_t>(random()));
            auto created = platform::File::CreateNewReadWrite(partial_);
            if (!created) {
                if (created.error().kind != ErrorKind::Exists || attempt == kPartialAttempts) {
                    FailTarget(created.error());
                    return false;
                }
                continue;
            }
            platform::File file = std::move(created.value());
            auto held = file.LockInUse();
            // A file system without locks has no RemoveUnused either: the file is safe unheld.
            const bool taken = !held && held.error().kind == ErrorKind::Busy;
            const auto identity = file.Identity();
            if (!taken && identity && platform::IdentityOf(partial_) == identity.value()) {
                partialCreated_ = true;
                target_ = std::move(file);
                return true;
            }
            if (attempt == kPartialAttempts) {
                FailTarget(MakeError(platform::Utf8FromPath(partial_),
                                     "another program removed the partial copy as it was made",
                                     ErrorKind::Other));
                return false;
            }
        }
    }

    // Copies exactly the size the stored file has when it is opened: a file that ends early is a
    // failure, and bytes that appear beyond that size are not taken.
    bool CopyStoredFile(platform::File& source) {
        auto size = source.Size();
        if (!size) {
            Fail(size.error());
            return false;
        }
        if (size.value() == 0) {
            // An empty file still reports its block, once the stop flag has been tested.
            if (StopRequested()) {
                result_.outcome = JoinOutcome::Stopped;
                return false;
            }
            observer_.Block(writeback_.Taken());
        }
        const std::uint64_t before = result_.targetSize;
        const auto copied =
            CopyBlocks({source, target_, writeback_, std::span<std::byte>(*buffer_), request_.stop},
                       size.value(), [&](std::uint64_t done) {
                           result_.targetSize = before + done;
                           observer_.Block(writeback_.Taken());
                       });
        switch (copied.end) {
            case CopyEnd::Copied:
                break;
            case CopyEnd::Stopped:
                result_.outcome = JoinOutcome::Stopped;
                return false;
            case CopyEnd::ReadFailed:
                Fail(*copied.error);
                return false;
            case CopyEnd::SourceEnded:
                Fail(MakeError(platform::Utf8FromPath(source.Path()),
                               "the file ended before its measured size; it may have been "
                               "changed while it was being copied",
                               Reason::ShortSource));
                return false;
            case CopyEnd::WriteFailed:
                FailTarget(*copied.error);
                return false;
        }
        if (request_.keepOpen) {
            return true;  // read again by the verification
        }
        if (auto closed = source.Close(); !closed) {
            Fail(closed.error());
            return false;
        }
        return true;
    }

    // The joined file counts only once it is on the device under its own name.
    void Finish() {
        if (auto finished = writeback_.Finish(
                target_, [&](std::uint64_t taken) { observer_.Block(taken); },
                [&] { observer_.Waiting(); });
            !finished) {
            FailTarget(finished.error());
            return;
        }
        auto size = target_.Size();
        if (!size) {
            FailTarget(size.error());
            return;
        }
        if (size.value() != result_.targetSize) {
            Fail(MakeError(platform::Utf8FromPath(partial_),
                           "holds " + std::to_string(size.value()) + " bytes instead of " +
                               std::to_string(result_.targetSize),
                           ErrorKind::Io));
            return;
        }
        if (request_.keepOpen) {
            // Read back from its start, through the cache the verification drops.
            if (auto cached = target_.WriteThroughCache(); !cached) {
                FailTarget(cached.error());
                return;
            }
        } else if (auto closed = target_.Close(); !closed) {
            FailTarget(closed.error());
            return;
        }
        if (!TakeTargetName()) {
            return;
        }
        partialCreated_ = false;
        if (auto synced = platform::SyncFolder(FolderOf(request_.target)); !synced) {
            Fail(synced.error());
            return;
        }
        result_.outcome = JoinOutcome::Complete;
    }

    // Gives the joined file the target's name. It replaces only the file that had the name when
    // the join began, the one the caller chose to replace; a file that another program put there
    // meanwhile (another copy-back of the same image, a download) is left as it is.
    bool TakeTargetName() {
        const NameHolder now = HolderOf(request_.target);
        if (now.exists && !SameHolder(replaced_, now)) {
            FailTargetTaken();
            return false;
        }
        if (now.exists) {
            // One step that replaces: MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows.
            if (auto moved = platform::ReplaceName(partial_, request_.target); !moved) {
                Fail(moved.error());
                return false;
            }
            return true;
        }
        if (auto moved = platform::RenameNew(partial_, request_.target); !moved) {
            if (HolderOf(request_.target).exists) {
                FailTargetTaken();
            } else {
                Fail(moved.error());
            }
            return false;
        }
        return true;
    }

    void FailTargetTaken() {
        Fail(MakeError(platform::Utf8FromPath(request_.target),
                       "another program put a file of this name there while the image was "
                       "being copied; that file was left as it is",
                       ErrorKind::Exists));
    }

    fs::path StoredPath(const std::string& name) const {
        return platform::JoinPath(request_.storeFolder, name);
    }

    bool StopRequested() const {
        return request_.stop != nullptr && request_.stop->load(std::memory_order_relaxed);
    }

    void Fail(Error error) {
        result_.outcome = JoinOutcome::Failed;
        result_.error = std::move(error);
    }

    // The target grows under its partial name; the person knows it by its own.
    void FailTarget(Error error) {
        error.path = platform::Utf8FromPath(request_.target);
        Fail(std::move(error));
    }

    const JoinRequest& request_;
    JoinObserver& observer_;
    std::unique_ptr<Block> buffer_;
    JoinResult result_;
    std::vector<std::string> chain_;       // the stored files in chain order
    std::vector<platform::File> sources_;  // the same, open
    fs::path partial_;
    bool partialCreated_ = false;
    NameHolder replaced_;  // what had the target's name when the join began
    platform::File target_;
    BoundedWriteback writeback_;
};

}  // namespace

JoinResult JoinImage(const JoinRequest& request, JoinObserver& observer) {
    return Joiner(request, observer).Run();
}

Error NoImageToJoin(const std::string& image) {
    return MakeError(image, "is no image of the store", Reason::NoImage);
}

Error IncompleteImageNotJoined(const std::string& image, const ImageInfo& info) {
    return MakeError(image, "is not complete, so it was not copied: " + info.Problem(),
                     Reason::Incomplete);
}

}  // namespace tessaly::store
