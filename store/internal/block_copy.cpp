#include "store/internal/block_copy.h"

#include <algorithm>

#include "store/naming.h"

namespace tessaly::store {

namespace {

// Blocks lent to the digest lie in the write-back's buffers, which the write-back reuses for its
// tail and frees once the file is written: the digest is done with them before the copy returns.
// Blocks that follow one another in the same buffer are lent as one run of up to a MiB: the
// digest thread is then woken once a MiB instead of once a block, which on a fast disk was a
// wake-up and a wait for every 128 KiB, and as much system time as the copy itself.
class LentBlocks {
  public:
    explicit LentBlocks(DigestAside* digest) : digest_(digest) {}
    ~LentBlocks() {
        if (lent_) {
            digest_->Drain();
        }
    }
    LentBlocks(const LentBlocks&) = delete;
    LentBlocks& operator=(const LentBlocks&) = delete;

    // The write-back's room is read into next. What is gathered goes to the digest first unless
    // the room follows it, and the room is free of the digest before it is read into.
    void Prepare(std::span<const std::byte> room) {
        if (run_.empty() || run_.data() + run_.size() != room.data()) {
            Flush();
        }
        digest_->Reclaim(room);
    }
    // The block read into the room joins the run; a run of kRun bytes goes to the digest.
    void Lend(std::span<const std::byte> block) {
        run_ = run_.empty() ? block
                            : std::span<const std::byte>(run_.data(), run_.size() + block.size());
        if (run_.size() >= kRun) {
            Flush();
        }
    }
    // What is gathered goes to the digest: before a block of the copy's own goes to it, so that
    // the digest takes the blocks in order, and at the end.
    void Flush() {
        if (!run_.empty()) {
            digest_->Lend(run_);
            lent_ = true;
            run_ = {};
        }
    }

  private:
    static constexpr std::size_t kRun = 1024 * 1024;
    DigestAside* digest_;
    std::span<const std::byte> run_;  // read, not yet lent
    bool lent_ = false;
};

}  // namespace

CopyResult CopyBlocks(const BlockCopy& copy, std::uint64_t length,
                      const std::function<void(std::uint64_t copied)>& afterBlock) {
    const std::size_t blockSize = std::min(BlockSize, copy.buffer.size());
    LentBlocks lent(copy.digest);
    std::uint64_t copied = 0;
    while (copied < length) {
        if (copy.stop != nullptr && copy.stop->load()) {
            return {CopyEnd::Stopped, std::nullopt};
        }
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, length - copied));
        // The block is read where the write-back takes it from, when it has such a place, and
        // otherwise into the copy's buffer. With a digest, a block read into the write-back's
        // place is lent to the digest, which takes it while it is written and the next one read;
        // any other block is read into one of the digest's buffers.
        std::span<std::byte> block = copy.writeback.Room(copy.target, size);
        const bool lend = copy.digest != nullptr && !block.empty();
        if (lend) {
            lent.Prepare(block);
        } else if (copy.digest != nullptr) {
            lent.Flush();
            block = copy.digest->Buffer(size);
        } else if (block.empty()) {
            block = copy.buffer.first(size);
        }
        auto got = copy.source.Read(block);
        if (!got) {
            return {CopyEnd::ReadFailed, got.error()};
        }
        if (got.value() != size) {
            return {CopyEnd::SourceEnded, std::nullopt};
        }
        if (lend) {
            lent.Lend(block);
        } else if (copy.digest != nullptr) {
            copy.digest->HandOver(size);
        }
        if (auto put = copy.writeback.Write(copy.target, block); !put) {
            return {CopyEnd::WriteFailed, put.error()};
        }
        copied += size;
        if (afterBlock) {
            afterBlock(copied);
        }
    }
    if (copy.digest != nullptr) {
        lent.Flush();
    }
    return {CopyEnd::Copied, std::nullopt};
}

}  // namespace tessaly::store
