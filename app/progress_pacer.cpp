/*
 * Filters reports by value first and by clock second. A refused report changes no state, so the
 * wait runs from the last one sent.
 */
#include "app/progress_pacer.h"

#include <utility>

namespace tessaly::app {

ProgressPacer::ProgressPacer(std::chrono::milliseconds least, Clock now)
    : least_(least), now_(std::move(now)) {}

bool ProgressPacer::Offer(const ProgressValues& values) {
    if (sentAny_ && values == last_) {
        return false;
    }
    const auto now = now_();
    const bool full = values.total == kBarFull || values.file == kBarFull;
    // With 40 ms, a report 39 ms after the last is dropped and one at 40 ms passes.
    if (sentAny_ && !full && now - lastSent_ < least_) {
        return false;
    }
    sentAny_ = true;
    last_ = values;
    lastSent_ = now;
    return true;
}

void ProgressPacer::Forget() {
    sentAny_ = false;
}

}  // namespace tessaly::app
