#include "store/internal/block_copy.h"

#include <algorithm>

#include "store/naming.h"

namespace tessaly::store {

CopyResult CopyBlocks(const BlockCopy& copy, std::uint64_t length,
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
        // block is written and the next one read; without, where the write-back takes it from.
        std::span<std::byte> block;
        if (copy.digest != nullptr) {
            block = copy.digest->Buffer(size);
        } else if (auto room = copy.writeback.Room(copy.target, size); !room.empty()) {
            block = room;
        } else {
            block = copy.buffer.first(size);
        }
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
