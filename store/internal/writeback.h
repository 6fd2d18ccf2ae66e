#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/file.h"
#include "platform/result.h"

namespace tessaly::store {

// Writes a file from its start to its end, keeps its data from piling up in the system's cache,
// and tells how much of it the device has really taken, by one of two routes:
//
// - Direct, where the file system takes writes past the cache well (File::WriteDirect): blocks
//   gather in one of two aligned buffers of DirectBuffer bytes, and a thread of its own writes a
//   full buffer to the device while the next one fills. Taken() moves when such a write returns,
//   so a buffer at a time. The tail that is not a whole aligned block goes through the cache.
// - Through the cache everywhere else (FAT, exFAT and FUSE volumes, Windows): written bytes are
//   pushed to the device a window at a time, so the device always has work; once more than the
//   in-flight limit is written but not known to be taken, the writer waits for the oldest slice.
//   The limit is about one second of the device's measured pace, and never less than MinLimit;
//   a slice is about a thirtieth of a second of it, and never less than MinSlice. On a slow
//   device of 30 MiB/s that is 32 MiB and 1 MiB: a wait lasts as long as the device takes for
//   one slice, and Taken() lags the device by at most the limit and a slice.
class BoundedWriteback {
  public:
    static constexpr std::uint64_t MinSlice = 1ULL * 1024 * 1024;
    static constexpr std::uint64_t MinLimit = 32ULL * 1024 * 1024;
    static constexpr std::uint64_t MaxLimit = 1024ULL * 1024 * 1024;
    static constexpr std::size_t DirectBuffer = 2 * 1024 * 1024;

    enum class Route { DirectWhereTaken, ThroughCache };

    // A file whose first `startAt` bytes are on the device already, its position there, goes on
    // through the cache.
    explicit BoundedWriteback(Route route = Route::DirectWhereTaken, std::uint64_t startAt = 0);
    // Waits for a direct write still under way.
    ~BoundedWriteback();
    BoundedWriteback(const BoundedWriteback&) = delete;
    BoundedWriteback& operator=(const BoundedWriteback&) = delete;

    // Where the next block of `size` bytes may be read into, so that Write takes it without a
    // copy; empty when there is no such place. Valid until the next call of Write.
    std::span<std::byte> Room(platform::File& file, std::size_t size);
    // Appends a block to the file, every block of the file through the same object.
    Status Write(platform::File& file, std::span<const std::byte> block);

    // Call once every byte is written: waits for what is still in flight, calling onTaken as it
    // goes, then flushes the file with its metadata. The last call of onTaken, with every byte
    // written (none for an empty file), comes only after that flush. While that flush lasts,
    // whileFlushing (when set) is called about every 20 ms on the calling thread, as the flush
    // runs on a thread of its own.
    Status Finish(platform::File& file, const std::function<void(std::uint64_t taken)>& onTaken,
                  const std::function<void()>& whileFlushing = {});

    // Every byte written so far is made durable, as Finish does, and the file goes on: a
    // checkpoint that a later run may continue from.
    Status Checkpoint(platform::File& file);

    // The bytes from the file's start that the device is known to have taken.
    std::uint64_t Taken() const;
    // The bytes written so far.
    std::uint64_t Written() const { return written_; }
    // Whether the file's data goes past the cache (decided by the first Room or Write).
    bool Direct() const { return wentDirect_; }
    // The cached route's present in-flight limit.
    std::uint64_t Limit() const { return limit_; }

  private:
    class DirectWrites;

    void Decide(platform::File& file);
    Status WroteCached(platform::File& file);
    Status WaitForSlice(platform::File& file);
    void Pace(std::uint64_t waitedBefore);

    Route route_;
    bool decided_ = false;
    bool wentDirect_ = false;
    std::unique_ptr<DirectWrites> direct_;
    std::uint64_t written_ = 0;  // bytes written (or gathered to be written) so far
    std::uint64_t started_ = 0;  // cached: bytes whose write-back has been started
    std::uint64_t waited_ = 0;   // cached: bytes known to be on the device
    std::uint64_t limit_ = MinLimit;
    std::uint64_t slice_ = MinSlice;
    std::uint64_t paceBytes_ = 0;  // bytes waited for since paceStart_
    std::int64_t paceStart_ = 0;   // steady clock, in nanoseconds; 0: not started
};

}  // namespace tessaly::store
