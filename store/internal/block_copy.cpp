#include "store/internal/block_copy.h"

#include <algorithm>

#include "store/naming.h"

namespace tessaly::store {

CopyResult CopyBlocks(const BlockCopy& copy, std::uint64_t length, std::uint64_t targetBefore,
                      const std::function<void(std::uint64_t copied)>& afterBlock) {
    const std::size_t blockSize = std::min(BlockSize, copy.buffer.size());
    std::uint64_t copied = 0;
    while (copied < length) {
        if (copy.stop != nullptr && copy.stop->load()) {
            return {CopyEnd::Stopped, std::nullopt};
        }
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, length - copied));
        // With a digest the block is read into one of its buffers, which it takes while the
        // block is written and the next one read.
        const std::span<std::byte> block =
            copy.digest != nullptr ? copy.digest->Buffer(size) : copy.buffer.first(size);
        auto got = copy.source.Read(block);
        if (!got) {
            return {CopyEnd::ReadFailed, got.error()};
        }
        if (got.value() != size) {
            return {CopyEnd::SourceEnded, std::nullopt};
        }
        if (copy.digest != nullptr) {
            copy.digest->HandOver(size);
        }
        if (auto put = copy.target.WriteAll(block); !put) {
            return {CopyEnd::WriteFailed, put.error()};
        }
        copied += size;
        if (auto flushed = copy.writeback.Wrote(copy.target, targetBefore + copied); !flushed) {
            return {CopyEnd::WriteFailed, flushed.error()};
        }
        if (afterBlock) {
            afterBlock(copied);
        }
    }
    return {CopyEnd::Copied, std::nullopt};
}

}  // namespace tessaly::store
