#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/digest.h"

// A digest taken on a thread of its own while a copy goes on: the copy reads each block into one
// of a few buffers of this object and hands it over, and the digest takes the blocks in the order
// handed over. The copy waits only when every buffer is still waiting for the digest.
namespace tessaly::store {

class DigestAside {
  public:
    explicit DigestAside(platform::Digest& digest);
    // Waits until every block handed over is digested.
    ~DigestAside();
    DigestAside(const DigestAside&) = delete;
    DigestAside& operator=(const DigestAside&) = delete;

    // The buffer to read the next block of at most BlockSize bytes into.
    std::span<std::byte> Buffer(std::size_t size);
    // The first `size` bytes of the buffer Buffer gave last go to the digest; the buffer is read
    // only from now on, until the digest has taken it.
    void HandOver(std::size_t size);
    // Waits until every block handed over is digested.
    void Drain();

  private:
    void Run();

    static constexpr std::size_t kBuffers = 4;
    platform::Digest& digest_;
    std::vector<std::byte> buffers_[kBuffers];
    std::size_t sizes_[kBuffers] = {};
    std::size_t next_ = 0;     // the buffer Buffer gives
    std::size_t first_ = 0;    // the oldest buffer handed over
    std::size_t waiting_ = 0;  // buffers handed over and not yet digested
    bool ending_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace tessaly::store
