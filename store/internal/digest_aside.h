#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/digest.h"

// A digest taken on a thread of its own while a copy goes on: the copy hands each block over as
// it is read, and the digest takes the blocks in the order handed over. A block is either read
// into one of a few buffers of this object, or lent: read where the copy writes it from (the
// write-back's own buffer), so that it is not copied once more. The copy waits only when the
// memory it is about to read into still waits for the digest.
namespace tessaly::store {

class DigestAside {
  public:
    // `digest` takes every block handed over; it may be none when only ranges are digested.
    explicit DigestAside(platform::Digest* digest);
    // Waits until every block handed over is digested.
    ~DigestAside();
    DigestAside(const DigestAside&) = delete;
    DigestAside& operator=(const DigestAside&) = delete;

    // A buffer of this object to read the next block of at most BlockSize bytes into.
    std::span<std::byte> Buffer(std::size_t size);
    // The first `size` bytes of the buffer Buffer gave last go to the digest; the buffer is read
    // only from now on, until the digest has taken it.
    void HandOver(std::size_t size);
    // The caller's block goes to the digest in turn. The caller leaves it unchanged, and alive,
    // until Reclaim of memory that holds it (or Drain) has returned.
    void Lend(std::span<const std::byte> block);
    // Waits until the digest needs nothing of this memory any more.
    void Reclaim(std::span<const std::byte> memory);
    // Waits until every block handed over is digested.
    void Drain();
    // Where the blocks handed over from now on go as well (none: nowhere else), so that a range of
    // the copy has a digest of its own. Call only once drained.
    void SetRangeDigest(platform::Digest* range);

  private:
    void Enqueue(std::span<const std::byte> block);
    // Whether a block still to be digested, or being digested, lies in the memory; with the lock.
    bool Needs(std::span<const std::byte> memory) const;
    void Run();

    static constexpr std::size_t kBuffers = 4;
    platform::Digest* digest_;
    platform::Digest* range_ = nullptr;
    std::vector<std::byte> buffers_[kBuffers];
    std::size_t next_ = 0;  // the buffer Buffer gives
    // Blocks handed over in order; the first is the one being digested.
    std::deque<std::span<const std::byte>> pending_;
    bool ending_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace tessaly::store
