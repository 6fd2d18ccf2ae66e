#pragma once

#include <cstdint>

#include "platform/file.h"
#include "platform/result.h"

namespace tessaly::store {

// Keeps the data of a file being written from piling up in the page cache: every window of
// written bytes is pushed to the device at once, and the writer waits for the window InFlight
// windows back. So no more than InFlight windows are ever waiting for the device, which keeps it
// busy, and progress follows what the device has really taken.
class BoundedWriteback {
  public:
    static constexpr std::uint64_t Window = 32ULL * 1024 * 1024;
    static constexpr std::uint64_t InFlight = 4;

    // Call after every write with the file's total bytes written so far.
    Status Wrote(platform::File& file, std::uint64_t written);

  private:
    std::uint64_t started_ = 0;  // bytes whose writeback has been started
    std::uint64_t waited_ = 0;   // bytes known to be on the device
};

}  // namespace tessaly::store
