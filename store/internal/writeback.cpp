#include "store/internal/writeback.h"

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

}  // namespace tessaly::store
