#include "store/internal/writeback.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace tessaly::store {

namespace {

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr std::align_val_t kAlignment{platform::File::DirectAlignment};

struct AlignedDelete {
    void operator()(std::byte* p) const { ::operator delete(p, kAlignment); }
};
using AlignedBuffer = std::unique_ptr<std::byte, AlignedDelete>;

AlignedBuffer AllocateAligned(std::size_t size) {
    return AlignedBuffer(static_cast<std::byte*>(::operator new(size, kAlignment, std::nothrow)));
}

}  // namespace

// Two aligned buffers: the caller fills one while a thread of its own writes the other.
class BoundedWriteback::DirectWrites {
  public:
    explicit DirectWrites(platform::File& file) : file_(file) {
        buffers_[0] = AllocateAligned(DirectBuffer);
        buffers_[1] = AllocateAligned(DirectBuffer);
    }

    ~DirectWrites() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    bool Allocated() const { return buffers_[0] && buffers_[1]; }

    std::span<std::byte> Room(std::size_t size) {
        if (fill_ + size > length_) {
            return {};
        }
        return {buffers_[current_].get() + fill_, size};
    }

    Status Add(std::span<const std::byte> block) {
        while (!block.empty()) {
            std::byte* at = buffers_[current_].get() + fill_;
            const std::size_t n = std::min(block.size(), length_ - fill_);
            if (block.data() != at) {
                std::memmove(at, block.data(), n);
            }
            fill_ += n;
            block = block.subspan(n);
            if (fill_ == length_) {
                if (auto handed = HandOver(fill_); !handed) {
                    return handed;
                }
            }
        }
        return Ok{};
    }

    // Writes what is gathered: its aligned part directly, the rest through the cache.
    Status Drain() {
        const std::size_t aligned = fill_ - fill_ % platform::File::DirectAlignment;
        const std::size_t tail = fill_ - aligned;
        if (aligned > 0) {
            const std::size_t last = current_;
            fill_ = aligned;
            if (auto handed = HandOver(aligned); !handed) {
                return handed;
            }
            if (tail > 0) {
                std::memcpy(buffers_[current_].get(), buffers_[last].get() + aligned, tail);
            }
            fill_ = tail;
        }
        if (auto idle = WaitIdle(); !idle) {
            return idle;
        }
        if (tail > 0) {
            if (auto cached = file_.WriteThroughCache(); !cached) {
                return cached;
            }
            if (auto put = file_.WriteAll({buffers_[current_].get(), tail}); !put) {
                return put;
            }
            fill_ = 0;
        }
        return Ok{};
    }

    std::uint64_t Taken() const {
        std::lock_guard lock(mutex_);
        return taken_;
    }

    // After Drain and a flush of the file: every byte written is on the device, the tail that
    // went through the cache too.
    void MarkTaken(std::uint64_t taken) {
        std::lock_guard lock(mutex_);
        taken_ = taken;
    }

  private:
    // Gives the current buffer to the thread once it is idle, and goes on with the other.
    Status HandOver(std::size_t length) {
        if (auto idle = WaitIdle(); !idle) {
            return idle;
        }
        {
            std::lock_guard lock(mutex_);
            job_ = std::span<const std::byte>(buffers_[current_].get(), length);
        }
        if (!thread_.joinable() && !alone_) {
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                alone_ = true;  // no thread to be had: each buffer is written in turn
            }
        }
        if (alone_) {
            std::unique_lock lock(mutex_);
            WriteHandedJob(lock);
        } else {
            changed_.notify_all();
        }
        current_ ^= 1;
        fill_ = 0;
        return Ok{};
    }

    // Once the thread is idle: its error, or the length of the next buffer, about 30 ms of the
    // device's time by its last write (between MinLength and DirectBuffer), so that a wait for the
    // device stays short on a slow one and writes stay large on a fast one.
    Status WaitIdle() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return job_.empty(); });
        if (error_) {
            return *error_;
        }
        if (lastNs_ > 0) {
            const double perSecond =
                static_cast<double>(lastBytes_) * 1e9 / static_cast<double>(lastNs_);
            const auto fits = static_cast<std::size_t>(perSecond * 0.030) / kMinLength * kMinLength;
            length_ = std::clamp(fits, kMinLength, DirectBuffer);
        }
        return Ok{};
    }

    // A direct write the file system refused as such (EINVAL: a file-size limit cuts the write
    // short of an aligned length, or the volume takes no direct writes after all) goes on through
    // the cache from where it stopped, and so do the later ones.
    Status WriteJob(std::span<const std::byte> job, std::uint64_t at) {
        if (!cached_) {
            auto put = file_.WriteAll(job);
            if (put || put.error().kind != ErrorKind::Invalid) {
                return put;
            }
            auto size = file_.Size();
            if (!size) {
                return size.error();
            }
            if (size.value() < at || size.value() > at + job.size()) {
                return put;
            }
            if (auto back = file_.WriteThroughCache(); !back) {
                return back;
            }
            cached_ = true;
            job = job.subspan(static_cast<std::size_t>(size.value() - at));
        }
        return file_.WriteAll(job);
    }

    // Writes the job handed over and marks the writer idle; called with the lock held.
    void WriteHandedJob(std::unique_lock<std::mutex>& lock) {
        const auto job = job_;
        const std::uint64_t at = taken_;
        const bool failed = error_.has_value();
        lock.unlock();
        // After a failure nothing more is written: the caller hears of it at its next step.
        const auto start = NowNs();
        Status put = failed ? Status(Ok{}) : WriteJob(job, at);
        const auto took = NowNs() - start;
        lock.lock();
        if (!put) {
            error_ = put.error();
        } else if (!failed) {
            taken_ += job.size();
            lastBytes_ = job.size();
            lastNs_ = std::max<std::int64_t>(took, 1);
        }
        job_ = {};
        changed_.notify_all();
    }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return quit_ || !job_.empty(); });
            if (job_.empty()) {
                return;
            }
            WriteHandedJob(lock);
        }
    }

    static constexpr std::size_t kMinLength = 1024 * 1024;

    platform::File& file_;
    AlignedBuffer buffers_[2];
    std::size_t current_ = 0;          // the buffer being filled
    std::size_t fill_ = 0;             // its bytes
    std::size_t length_ = kMinLength;  // the bytes it is written at
    bool cached_ = false;              // the thread's: direct writes were refused
    bool alone_ = false;               // no thread could be started

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::span<const std::byte> job_;  // the buffer being written; empty when the thread is idle
    std::optional<Error> error_;
    std::uint64_t taken_ = 0;
    std::uint64_t lastBytes_ = 0;  // the last write's length and time
    std::int64_t lastNs_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

BoundedWriteback::BoundedWriteback(Route route, std::uint64_t startAt)
    : route_(startAt == 0 ? route : Route::ThroughCache),
      written_(startAt),
      started_(startAt),
      waited_(startAt) {}

BoundedWriteback::~BoundedWriteback() = default;

void BoundedWriteback::Decide(platform::File& file) {
    if (decided_) {
        return;
    }
    decided_ = true;
    if (route_ != Route::DirectWhereTaken || written_ != 0) {
        return;
    }
    if (!file.WriteDirect()) {
        return;
    }
    auto direct = std::make_unique<DirectWrites>(file);
    if (!direct->Allocated()) {
        (void)file.WriteThroughCache();  // nothing written yet: the cached route serves as well
        return;
    }
    direct_ = std::move(direct);
    wentDirect_ = true;
}

std::span<std::byte> BoundedWriteback::Room(platform::File& file, std::size_t size) {
    Decide(file);
    return direct_ ? direct_->Room(size) : std::span<std::byte>();
}

Status BoundedWriteback::Write(platform::File& file, std::span<const std::byte> block) {
    Decide(file);
    if (direct_) {
        written_ += block.size();
        return direct_->Add(block);
    }
    if (auto put = file.WriteAll(block); !put) {
        return put;
    }
    written_ += block.size();
    return WroteCached(file);
}

std::uint64_t BoundedWriteback::Taken() const {
    return direct_ ? direct_->Taken() : waited_;
}

// The device's pace while the writer waits for it: bytes it took over the time they took, over
// about half a second at a time. The queue does not run dry while the writer is held back, so
// that is the device's own pace.
void BoundedWriteback::Pace(std::uint64_t waitedBefore) {
    const std::int64_t now = NowNs();
    if (paceStart_ == 0) {
        paceStart_ = now;
        paceBytes_ = 0;
        return;
    }
    paceBytes_ += waited_ - waitedBefore;
    const std::int64_t elapsed = now - paceStart_;
    if (elapsed < 500'000'000) {
        return;
    }
    const double perSecond = static_cast<double>(paceBytes_) * 1e9 / static_cast<double>(elapsed);
    constexpr std::uint64_t kMiB = 1024 * 1024;
    limit_ = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(perSecond) / kMiB * kMiB,
                                       MinLimit, MaxLimit);
    slice_ = std::max<std::uint64_t>(MinSlice, limit_ / 32 / kMiB * kMiB);
    paceStart_ = now;
    paceBytes_ = 0;
}

Status BoundedWriteback::WaitForSlice(platform::File& file) {
    const std::uint64_t upTo = std::min(waited_ + slice_, written_);
    if (upTo > started_) {
        if (auto started = file.StartFlush(started_, written_ - started_); !started) {
            return started;
        }
        started_ = written_;
    }
    if (auto waited = file.WaitFlush(waited_, upTo - waited_); !waited) {
        return waited;
    }
    const std::uint64_t before = waited_;
    waited_ = upTo;
    Pace(before);
    return Ok{};
}

Status BoundedWriteback::WroteCached(platform::File& file) {
    if (written_ - started_ >= limit_ / 4) {
        if (auto started = file.StartFlush(started_, written_ - started_); !started) {
            return started;
        }
        started_ = written_;
    }
    while (written_ - waited_ > limit_) {
        if (auto waited = WaitForSlice(file); !waited) {
            return waited;
        }
    }
    return Ok{};
}

namespace {

// The file's full flush, on a thread of its own when the caller has something to do meanwhile.
Status SyncWhile(platform::File& file, const std::function<void()>& whileFlushing) {
    if (!whileFlushing) {
        return file.Sync();
    }
    auto flushed = std::async(std::launch::async, [&file] { return file.Sync(); });
    while (flushed.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        whileFlushing();
    }
    return flushed.get();
}

}  // namespace

Status BoundedWriteback::Finish(platform::File& file,
                                const std::function<void(std::uint64_t taken)>& onTaken,
                                const std::function<void()>& whileFlushing) {
    if (direct_) {
        // At most a buffer is left: its progress comes with the flush.
        if (auto drained = direct_->Drain(); !drained) {
            return drained;
        }
    } else {
        // A slice at a time, so that progress goes on while the tail goes out to a slow device.
        while (written_ - waited_ > slice_) {
            if (auto waited = WaitForSlice(file); !waited) {
                return waited;
            }
            if (onTaken) {
                onTaken(waited_);
            }
        }
    }
    if (auto synced = SyncWhile(file, whileFlushing); !synced) {
        return synced;
    }
    if (direct_) {
        direct_.reset();
    }
    waited_ = written_;
    if (onTaken && written_ > 0) {
        onTaken(written_);
    }
    return Ok{};
}

Status BoundedWriteback::Checkpoint(platform::File& file) {
    if (direct_) {
        if (auto drained = direct_->Drain(); !drained) {
            return drained;
        }
    }
    // What is in flight is at most the in-flight limit, about a second of the device's time.
    if (auto synced = file.Sync(); !synced) {
        return synced;
    }
    if (direct_) {
        direct_->MarkTaken(written_);
    } else {
        started_ = written_;
        waited_ = written_;
    }
    return Ok{};
}

}  // namespace tessaly::store
