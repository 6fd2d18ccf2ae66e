#include "store/join.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/file.h"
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

// The joined file grows under this name beside the target, so an unfinished join never looks
// like a complete image and never replaces an earlier file.
fs::path PartialPathOf(const fs::path& target) {
    const std::uint64_t hash = NameHash(platform::Utf8FromPath(target.filename()));
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return target.parent_path() / (std::string(".tessaly-partial-") + hex);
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
        (void)target_.Close();
        if (result_.outcome != JoinOutcome::Complete && partialCreated_) {
            std::error_code ec;
            fs::remove(partial_, ec);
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
        partial_ = PartialPathOf(request_.target);
        if (!Measure() || !CheckTargetIsNotStored() || !CreatePartial()) {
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
                result_.error =
                    MakeError(request_.image, "is no image of the store", Reason::NoImage);
                return false;
            case ChainOpenEnd::Incomplete:
                result_.outcome = JoinOutcome::Incomplete;
                result_.error =
                    MakeError(request_.image,
                              "is not complete, so it was not copied: " + opened.info.Problem(),
                              Reason::Incomplete);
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

    bool CreatePartial() {
        // A leftover of an earlier run is unlinked, never truncated: it might be a link.
        std::error_code ec;
        fs::remove(partial_, ec);
        auto created = platform::File::CreateWrite(partial_);
        if (!created) {
            FailTarget(created.error());
            return false;
        }
        partialCreated_ = true;
        target_ = std::move(created.value());
        return true;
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
        if (auto closed = target_.Close(); !closed) {
            FailTarget(closed.error());
            return;
        }
        // One step that replaces: MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows.
        if (auto moved = platform::ReplaceName(partial_, request_.target); !moved) {
            Fail(moved.error());
            return;
        }
        partialCreated_ = false;
        if (auto synced = platform::SyncFolder(FolderOf(request_.target)); !synced) {
            Fail(synced.error());
            return;
        }
        result_.outcome = JoinOutcome::Complete;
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
    platform::File target_;
    BoundedWriteback writeback_;
};

}  // namespace

JoinResult JoinImage(const JoinRequest& request, JoinObserver& observer) {
    return Joiner(request, observer).Run();
}

}  // namespace tessaly::store
