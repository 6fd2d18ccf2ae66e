// A put of a chain at the device's own part size, pulled out at every change it makes on the
// device, then plugged back and put again: the second put goes on from what the first one
// recorded as flushed, or starts over when nothing of it can be trusted. Counted at the device,
// it writes exactly the bytes that were missing, and the image it leaves is the source's.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "store/naming.h"
#include "store/transfer_names.h"
#include "support/resume_records.h"
#include "unplug_sweep.h"

namespace tessaly::test {
namespace {

using namespace unplug;

class ResumeSweepTest : public UnplugSweep {};

TEST_F(ResumeSweepTest, APutPulledAtEveryPointGoesOnWithTheMissingBytesOnly) {
    if (!Usable()) {
        GTEST_SKIP() << missing_;
    }
    // The chain: a whole part, flushed and recorded a range at a time, and a short last file.
    const fs::path source = Source(Src::NewChain);
    const std::uint64_t size = fs::file_size(source);
    const std::vector<std::string> put = {"put", device_->root().string(), source.string()};
    auto setup = [&] { Stored("a.iso", Src::Other); };

    std::string why;
    ASSERT_TRUE(device_->Reset(why)) << why;
    setup();
    ASSERT_TRUE(device_->Mount({}, why)) << why;
    const CliRun dry = RunCli(put);
    const auto dryCalls = device_->Calls();
    ASSERT_TRUE(device_->Unmount(why)) << why;
    ASSERT_EQ(dry.exitCode, 0) << dry.out << dry.err;
    ASSERT_EQ(ImageBytesWritten(dryCalls), size);
    const auto points = Points(dryCalls, UnplugPlan::Count::Changes);

    const auto started = Clock::now();
    int continued = 0;
    int startedOver = 0;
    for (const Point& point : points) {
        // In the middle of writing a file, only its data is pending beyond the earlier points.
        for (const Keep keep : {Keep::None, Keep::All}) {
            if ((point.at == 0 || point.write) && keep != Keep::None) {
                continue;
            }
            const std::string where = "unplugged at " + point.what + " | keep " + KeepName(keep);
            SCOPED_TRACE(where);
            ASSERT_TRUE(device_->Reset(why)) << why;
            setup();
            ASSERT_TRUE(device_->Mount({.at = point.at, .keep = keep}, why)) << why;
            CliProcess cut(put);
            ASSERT_TRUE(cut.ExitsWithin(kHung)) << "hung";
            const CliRun first = cut.Wait();
            if (point.at == 0) {
                ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
                ASSERT_TRUE(device_->Unplug(why)) << why;
            } else {
                EXPECT_NE(first.exitCode, 0) << first.out << first.err;
            }
            ASSERT_TRUE(device_->Unmount(why)) << why;

            // What the device kept of the cut run, by its records.
            const Recorded recorded = ReadRecords(Store());
            ASSERT_LE(recorded.records, 1);
            const std::uint64_t kept = recorded.Kept();
            int wholeFiles = 0;
            for (const auto& [position, length] : recorded.lengths) {
                wholeFiles += length == (position == 1 ? store::PartSize : size - store::PartSize);
            }

            ASSERT_TRUE(device_->Mount({}, why)) << why;
            const CliRun again = RunCli(put);
            const std::uint64_t written = ImageBytesWritten(device_->Calls());
            const CliRun check = RunCli({"check", device_->root().string()});
            ASSERT_TRUE(device_->Unmount(why)) << why;

            EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
            const bool said = Contains(again.out, "continuing m.iso: ");
            if (kept > 0) {
                ++continued;
                EXPECT_TRUE(Contains(
                    again.out, "continuing m.iso: " + std::to_string(wholeFiles) + " of 2 parts"))
                    << again.out;
            } else {
                ++startedOver;
                EXPECT_FALSE(said) << again.out;
            }
            EXPECT_EQ(written, size - kept) << "kept " << kept << ": " << again.out;
            EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
            EXPECT_TRUE(SameBytes({Store() / "m.iso", Store() / "m.is1"}, source));
            EXPECT_FALSE(fs::exists(Store() / "m.is2"));
            EXPECT_TRUE(SameBytes({Store() / "a.iso"}, Source(Src::Other)));
            for (const auto& entry : fs::directory_iterator(Store())) {
                EXPECT_FALSE(entry.path().filename().string().starts_with(".~"))
                    << entry.path().filename() << " is left";
            }
            if (HasFailure()) {
                return;  // one point's detail is enough to go on with
            }
        }
    }
    std::printf("continued put: %zu points, %d continued, %d started over, %.1f s\n", points.size(),
                continued, startedOver,
                std::chrono::duration<double>(Clock::now() - started).count());
    // The sweep reached points at which there was something to go on with, and others.
    EXPECT_GT(continued, 0);
    EXPECT_GT(startedOver, 0);
}

}  // namespace
}  // namespace tessaly::test
