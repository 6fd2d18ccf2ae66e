#include "store/internal/digest_aside.h"

#include "store/naming.h"

namespace tessaly::store {

DigestAside::DigestAside(platform::Digest& digest) : digest_(digest) {
    for (auto& buffer : buffers_) {
        buffer.resize(BlockSize);
    }
    thread_ = std::thread([this] { Run(); });
}

DigestAside::~DigestAside() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::span<std::byte> DigestAside::Buffer(std::size_t size) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_ < kBuffers; });
    return std::span<std::byte>(buffers_[next_]).first(size);
}

void DigestAside::HandOver(std::size_t size) {
    {
        std::lock_guard lock(mutex_);
        sizes_[next_] = size;
        next_ = (next_ + 1) % kBuffers;
        ++waiting_;
    }
    changed_.notify_all();
}

void DigestAside::Drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_ == 0; });
}

void DigestAside::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return waiting_ > 0 || ending_; });
        if (waiting_ == 0) {
            return;  // ending, with every block digested
        }
        const std::span<const std::byte> block =
            std::span<const std::byte>(buffers_[first_]).first(sizes_[first_]);
        lock.unlock();
        digest_.Update(block);
        lock.lock();
        first_ = (first_ + 1) % kBuffers;
        --waiting_;
        changed_.notify_all();
    }
}

}  // namespace tessaly::store
