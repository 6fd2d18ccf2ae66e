#include "store/internal/block_copy.h"

#include <algorithm>

#include "store/naming.h"

namespace tessaly::store {

namespace {

// Blocks lent to the digest lie in the write-back's buffers, which the write-back reuses for its
// tail and frees once the file is written: the digest is done with them before the copy returns.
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

    // The write-back's room goes to the digest once read: the memory is free of the digest first.
    void Prepare(std::span<const std::byte> room) { digest_->Reclaim(room); }
    void Lend(std::span<const std::byte> block) {
        digest_->Lend(block);
        lent_ = true;
    }

  private:
    DigestAside* digest_;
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
    return {CopyEnd::Copied, std::nullopt};
}

}  // namespace tessaly::store
