#pragma once

#include <cstdint>
#include <functional>

#include "platform/file.h"
#include "platform/result.h"

namespace tessaly::store {

// Keeps the data of a file being written from piling up in the page cache, and tells how much of
// it the device has really taken. Written bytes are pushed to the device a Window at a time, so
// the device always has work; once more than Limit bytes are written but not known to be taken,
// the writer waits for the oldest Slice. A wait therefore lasts about as long as the device takes
// for one slice (a thirtieth of a second on a slow device of 30 MiB/s), progress counted from
// Taken() moves a slice at a time, and it lags the device by at most Limit + Slice (33 MiB).
class BoundedWriteback {
  public:
    static constexpr std::uint64_t Window = 8ULL * 1024 * 1024;
    static constexpr std::uint64_t Slice = 1ULL * 1024 * 1024;
    static constexpr std::uint64_t Limit = 4 * Window;

    // Call after every write with the file's total bytes written so far.
    Status Wrote(platform::File& file, std::uint64_t written);

    // Call once every byte is written: waits for what is still in flight a slice at a time,
    // calling onTaken after each, then flushes the file with its metadata. The last call of
    // onTaken, with `written` (none for an empty file), comes only after that flush.
    // While that flush lasts, whileFlushing (when set) is called about every 20 ms on the
    // calling thread, as the flush runs on a thread of its own.
    Status Finish(platform::File& file, std::uint64_t written,
                  const std::function<void(std::uint64_t taken)>& onTaken,
                  const std::function<void()>& whileFlushing = {});

    // The bytes from the file's start that the device is known to have taken.
    std::uint64_t Taken() const { return waited_; }

  private:
    Status WaitForSlice(platform::File& file, std::uint64_t written);

    std::uint64_t started_ = 0;  // bytes whose writeback has been started
    std::uint64_t waited_ = 0;   // bytes known to be on the device
};

}  // namespace tessaly::store
