/*
 * Feeds blocks to up to two digests on a worker thread while the caller goes on. HandOver and Lend
 * both queue a view of the memory, not a copy, and Run takes the views from the front. A view
 * leaves the queue only once digested, so Reclaim and Drain need only look at the queue.
 */
#include "store/internal/digest_aside.h"

#include <functional>

#include "store/naming.h"

namespace tessaly::store {

DigestAside::DigestAside(platform::Digest* digest) : digest_(digest) {
    for (auto& buffer : buffers_) {
        buffer.resize(BlockSize);
    }
    thread_ = std::thread([this] { Run(); });
}

DigestAside::~DigestAside() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or the worker could miss it between testing its condition and going
        // to sleep.
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::span<std::byte> DigestAside::Buffer(std::size_t size) {
    // With four buffers handed over and none digested, the fifth call waits here for the first.
    Reclaim(buffers_[next_]);
    return std::span<std::byte>(buffers_[next_]).first(size);
}

void DigestAside::HandOver(std::size_t size) {
    Enqueue(std::span<const std::byte>(buffers_[next_]).first(size));
    next_ = (next_ + 1) % kBuffers;
}

void DigestAside::Lend(std::span<const std::byte> block) {
    Enqueue(block);
}

void DigestAside::Enqueue(std::span<const std::byte> block) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(block);
    }
    changed_.notify_all();
}

bool DigestAside::Needs(std::span<const std::byte> memory) const {
    const std::less<const std::byte*> before;
    for (const auto& block : pending_) {
        // Half-open ranges overlap: a block that starts where the memory ends does not count.
        // std::less orders pointers into unrelated arrays, which a plain < need not.
        if (before(block.data(), memory.data() + memory.size()) &&
            before(memory.data(), block.data() + block.size())) {
            return true;
        }
    }
    return false;
}

void DigestAside::Reclaim(std::span<const std::byte> memory) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !Needs(memory); });
}

void DigestAside::Drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_.empty(); });
}

void DigestAside::SetRangeDigest(platform::Digest* range) {
    std::lock_guard lock(mutex_);
    range_ = range;
}

void DigestAside::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !pending_.empty() || ending_; });
        if (pending_.empty()) {
            return;  // ending, with every block digested
        }
        // The first block stays pending, so its memory is not reclaimed, until it is digested.
        const std::span<const std::byte> block = pending_.front();
        // Read when the block is taken, not when it was queued, hence the drain before
        // SetRangeDigest.
        platform::Digest* const range = range_;
        lock.unlock();
        if (digest_ != nullptr) {
            digest_->Update(block);
        }
        if (range != nullptr) {
            range->Update(block);
        }
        lock.lock();
        pending_.pop_front();
        changed_.notify_all();
    }
}

}  // namespace tessaly::store
