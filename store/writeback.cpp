/*
 * Starts write-back of each stretch once at least Window bytes have gathered, then waits for the
 * stretch before it, so that the data not yet flushed stays bounded.
 */
#include "writeback.h"

namespace tessaly::store {

Status BoundedWriteback::Wrote(platform::File& file, std::uint64_t written) {
    if (written - started_ < Window) {
        return Ok{};
    }
    if (auto started = file.StartFlush(started_, written - started_); !started) {
        return started;
    }
    if (started_ > waited_) {
        if (auto waited = file.WaitFlush(waited_, started_ - waited_); !waited) {
            return waited;
        }
        waited_ = started_;
    }
    started_ = written;
    return Ok{};
}

}  // namespace tessaly::store
