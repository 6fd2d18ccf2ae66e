#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/file.h"
#include "platform/result.h"
#include "store/internal/digest_aside.h"
#include "store/internal/writeback.h"

// The one loop that moves image bytes: the writer copies a source into stored files with it, the
// join copies stored files into the joined file.
namespace tessaly::store {

enum class CopyEnd {
    Copied,       // every byte asked for is in the target
    Stopped,      // the stop flag was seen before a block
    ReadFailed,   // the source could not be read (error: the source's)
    SourceEnded,  // the source ended before the length asked for (no error: the caller names it)
    WriteFailed,  // the target could not be written or flushed (error: the target's)
};

struct CopyResult {
    CopyEnd end = CopyEnd::Copied;
    std::optional<Error> error;
};

struct BlockCopy {
    platform::File& source;
    platform::File& target;
    BoundedWriteback& writeback;  // the target's: keeps a bounded amount waiting for the device
    std::span<std::byte> buffer;  // at least one block
    const std::atomic<bool>* stop = nullptr;
    DigestAside* digest = nullptr;  // when set: takes every block read, as it passes
};

// Copies exactly `length` bytes from the source's position to the target's, in blocks of
// BlockSize bytes, testing the stop flag before every block. `targetBefore` is the target's size
// before the copy; after each block, afterBlock (when set) gets the bytes copied so far by this
// call. Nothing is copied beyond `length`, however long the source is.
CopyResult CopyBlocks(const BlockCopy& copy, std::uint64_t length, std::uint64_t targetBefore,
                      const std::function<void(std::uint64_t copied)>& afterBlock);

}  // namespace tessaly::store
