#pragma once

#include <cstdint>
#include <functional>

#include "platform/file.h"
#include "platform/result.h"

namespace tessaly::store {

// Keeps the data of a file being written from piling up in the page cache, and tells how much of
// it the device has really taken. Every window of written bytes is pushed to the device at once,
// and the writer waits for the window InFlight windows back: so InFlight windows keep the device
// busy, and no more than InFlight + 1 windows (40 MiB) are ever written but not yet taken. On a
// slow device of 30 MiB/s a window is taken about every quarter of a second, so progress counted
// from Taken() moves at least that often and lags the device by at most those 40 MiB.
class BoundedWriteback {
  public:
    static constexpr std::uint64_t Window = 8ULL * 1024 * 1024;
    static constexpr std::uint64_t InFlight = 4;

    // Call after every write with the file's total bytes written so far.
    Status Wrote(platform::File& file, std::uint64_t written);

    // Call once every byte is written: waits for the windows still in flight one after the other,
    // calling onTaken after each, then flushes the file with its metadata. The last call of
    // onTaken, with `written` (none for an empty file), comes only after that flush.
    Status Finish(platform::File& file, std::uint64_t written,
                  const std::function<void(std::uint64_t taken)>& onTaken);

    // The bytes from the file's start that the device is known to have taken.
    std::uint64_t Taken() const { return waited_; }

  private:
    std::uint64_t started_ = 0;  // bytes whose writeback has been started
    std::uint64_t waited_ = 0;   // bytes known to be on the device
};

}  // namespace tessaly::store
