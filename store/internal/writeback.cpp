#include "store/internal/writeback.h"

#include <algorithm>

namespace tessaly::store {

Status BoundedWriteback::Wrote(platform::File& file, std::uint64_t written) {
    if (written - started_ < Window) {
        return Ok{};
    }
    if (auto started = file.StartFlush(started_, written - started_); !started) {
        return started;
    }
    started_ = written;
    if (started_ - waited_ > InFlight * Window) {
        std::uint64_t upTo = started_ - InFlight * Window;
        if (auto waited = file.WaitFlush(waited_, upTo - waited_); !waited) {
            return waited;
        }
        waited_ = upTo;
    }
    return Ok{};
}

Status BoundedWriteback::Finish(platform::File& file, std::uint64_t written,
                                const std::function<void(std::uint64_t taken)>& onTaken) {
    if (written > started_) {
        if (auto started = file.StartFlush(started_, written - started_); !started) {
            return started;
        }
        started_ = written;
    }
    // Window by window, so that a slow device still shows progress while the tail goes out.
    while (written - waited_ > Window) {
        const std::uint64_t upTo = waited_ + Window;
        if (auto waited = file.WaitFlush(waited_, upTo - waited_); !waited) {
            return waited;
        }
        waited_ = upTo;
        if (onTaken) {
            onTaken(waited_);
        }
    }
    if (auto synced = file.Sync(); !synced) {
        return synced;
    }
    waited_ = std::max(waited_, written);
    if (onTaken && written > 0) {
        onTaken(waited_);
    }
    return Ok{};
}

}  // namespace tessaly::store
