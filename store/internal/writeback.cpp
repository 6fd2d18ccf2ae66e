#include "store/internal/writeback.h"

#include <algorithm>
#include <chrono>
#include <future>

namespace tessaly::store {

Status BoundedWriteback::WaitForSlice(platform::File& file, std::uint64_t written) {
    const std::uint64_t upTo = std::min(waited_ + Slice, written);
    if (upTo > started_) {
        if (auto started = file.StartFlush(started_, written - started_); !started) {
            return started;
        }
        started_ = written;
    }
    if (auto waited = file.WaitFlush(waited_, upTo - waited_); !waited) {
        return waited;
    }
    waited_ = upTo;
    return Ok{};
}

Status BoundedWriteback::Wrote(platform::File& file, std::uint64_t written) {
    if (written - started_ >= Window) {
        if (auto started = file.StartFlush(started_, written - started_); !started) {
            return started;
        }
        started_ = written;
    }
    while (written - waited_ > Limit) {
        if (auto waited = WaitForSlice(file, written); !waited) {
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

Status BoundedWriteback::Finish(platform::File& file, std::uint64_t written,
                                const std::function<void(std::uint64_t taken)>& onTaken,
                                const std::function<void()>& whileFlushing) {
    // A slice at a time, so that progress goes on while the tail goes out to a slow device.
    while (written - waited_ > Slice) {
        if (auto waited = WaitForSlice(file, written); !waited) {
            return waited;
        }
        if (onTaken) {
            onTaken(waited_);
        }
    }
    if (auto synced = SyncWhile(file, whileFlushing); !synced) {
        return synced;
    }
    waited_ = std::max(waited_, written);
    if (onTaken && written > 0) {
        onTaken(waited_);
    }
    return Ok{};
}

}  // namespace tessaly::store
