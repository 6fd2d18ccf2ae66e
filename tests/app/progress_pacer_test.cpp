/*
 * Runs scripted sequences of progress reports through a ProgressPacer and checks for each offer
 * whether it is sent. The pacer reads its time from a lambda over a local time point, so the test
 * sets the time itself and never waits. Each case gets a fresh pacer, and its offers must run in
 * order, because an expected answer depends on what was sent before it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/progress_pacer.h"

namespace tessaly::app {
namespace {

using std::chrono::milliseconds;

// One report offered at a time on the fake clock, and whether it is sent.
struct Offer {
    // Counted from the start of the case, not from the previous offer.
    int atMs;
    ProgressValues values;
    bool sent;
};

// Sent on change, at most one every 40 ms, a full bar always; Forget lets the next one through.
TEST(ProgressPacerTest, SendsChangesAtMostEveryLeastAndAlwaysAFullBar) {
    struct Case {
        const char* label;
        milliseconds least;
        std::vector<Offer> offers;
        // The default -1 equals no index, so a case that leaves it out never forgets.
        int forgetBefore = -1;  // Forget() before the offer of this index
    };
    // In the case timed from the last report sent, the offer at 60 passes because 60 - 0 is at
    // least 40; counted from the unsent offer at 30 it would be held back. A full bar skips the
    // wait but not the check for a change: the repeat at 3 ms is not sent.
    const Case cases[] = {
        {"the first report is sent at once",
         ProgressPacer::kLeastBetweenReports,
         {{0, {0, 0}, true}}},
        {"the same values twice: the second is folded away, however late",
         ProgressPacer::kLeastBetweenReports,
         {{0, {10, 20}, true}, {500, {10, 20}, false}}},
        {"a change within 40 ms waits, at 40 ms it is sent",
         ProgressPacer::kLeastBetweenReports,
         {{0, {10, 20}, true}, {39, {11, 21}, false}, {40, {12, 22}, true}}},
        {"the time counts from the last report sent, not the last offered",
         ProgressPacer::kLeastBetweenReports,
         {{0, {1, 1}, true}, {30, {2, 2}, false}, {60, {3, 3}, true}, {90, {4, 4}, false}}},
        {"a full bar is sent at once, either bar",
         ProgressPacer::kLeastBetweenReports,
         {{0, {5000, 9999}, true},
          {1, {5000, kBarFull}, true},
          {2, {kBarFull, kBarFull}, true},
          {3, {kBarFull, kBarFull}, false}}},
        {"a full run bar alone is sent at once",
         ProgressPacer::kLeastBetweenReports,
         {{0, {9999, 0}, true}, {1, {kBarFull, 0}, true}}},
        {"only one value of the two changes: still a change",
         ProgressPacer::kLeastBetweenReports,
         {{0, {7, 7}, true}, {100, {7, 8}, true}, {200, {8, 8}, true}}},
        {"forgotten: the next image's first report is sent at once, even unchanged",
         ProgressPacer::kLeastBetweenReports,
         {{0, {3, 3}, true}, {10, {3, 3}, true}, {20, {4, 4}, false}},
         1},
        {"no least time: every change is sent, repeats are not",
         milliseconds(0),
         {{0, {1, 1}, true}, {0, {2, 2}, true}, {0, {2, 2}, false}, {0, {3, 3}, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::chrono::steady_clock::time_point now{};
        // Captured by reference, so the pacer sees each later change of now.
        ProgressPacer pacer(c.least, [&now] { return now; });
        for (std::size_t i = 0; i < c.offers.size(); ++i) {
            const Offer& offer = c.offers[i];
            if (static_cast<int>(i) == c.forgetBefore) {
                pacer.Forget();
            }
            now = std::chrono::steady_clock::time_point{} + milliseconds(offer.atMs);
            EXPECT_EQ(pacer.Offer(offer.values), offer.sent)
                << "offer " << i << " at " << offer.atMs << " ms";
        }
    }
}

}  // namespace
}  // namespace tessaly::app
