#pragma once

#include <chrono>
#include <functional>

#include "app/gauge.h"

namespace tessaly::app {

// Decides which of a worker's progress reports reach the window. Painting the bars more often
// than the eye follows only takes time from the copy, so a report is sent when its values
// differ from the last ones sent, and then at most once every `least`; a full bar is always
// sent, so that no run ends short of its last value.
class ProgressPacer {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kLeastBetweenReports{40};

    explicit ProgressPacer(std::chrono::milliseconds least = kLeastBetweenReports,
                           Clock now = &std::chrono::steady_clock::now);

    // True when these values are to be sent now; they then count as the last ones sent.
    bool Offer(const ProgressValues& values);
    // The next values are sent whatever the time: a new image's bar begins.
    void Forget();

  private:
    std::chrono::milliseconds least_;
    Clock now_;
    bool sentAny_ = false;
    ProgressValues last_;
    std::chrono::steady_clock::time_point lastSent_;
};

}  // namespace tessaly::app
