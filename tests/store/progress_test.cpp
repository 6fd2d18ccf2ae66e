// Progress follows what the device has taken, not what the page cache holds: checked on the
// reports themselves against a device slower than the cache, in bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "store/join.h"
#include "store/split_writer.h"
#include "store/transfer_names.h"
#include "support/slow_device.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1ULL << 20;
// A slow USB device takes 30 MiB a second: the shown bytes may lag it by at most about a second
// and a third, and move at least once for every second's worth it takes. Between two reports the
// writer waits for the device at most as long as it takes for 1.5 MiB, 50 ms: the window, which
// copies back on its own thread of events and handles them at every report, stays responsive.
constexpr std::uint64_t kSlowDeviceSecond = 30 * MiB;
constexpr std::uint64_t kMostLag = 40 * MiB;
constexpr std::uint64_t kMostBetweenReports = 3 * MiB / 2;
constexpr std::uint64_t kDeviceSpeed = kSlowDeviceSecond;
constexpr std::uint64_t kPart = 16 * MiB;  // a whole number of blocks
constexpr std::uint64_t kImage = 2 * kPart + 8 * MiB + 12345;

// One progress report: the bytes shown, what the device had taken, what was written.
struct Seen {
    std::uint64_t shown;
    std::uint64_t taken;
    std::uint64_t written;
};

// The bytes of the image's files in the folder, or (records) those of the record of what the
// transfer flushed, which the device takes too; the record is only ever appended to.
std::uint64_t BytesIn(const fs::path& folder, bool records = false) {
    std::uint64_t sum = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto file = store::ParseTransferFileName(entry.path().filename().string());
        const bool record = file && file->kind == store::TransferFileKind::Resume;
        if (entry.is_regular_file() && record == records) {
            sum += entry.file_size();
        }
    }
    return sum;
}

void ExpectFollowsTheDevice(const std::vector<Seen>& seen, std::uint64_t total) {
    ASSERT_FALSE(seen.empty());
    std::uint64_t before = 0;
    std::uint64_t takenBefore = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Seen& s = seen[i];
        SCOPED_TRACE(testing::Message() << "report " << i << ": shown " << s.shown << ", taken "
                                        << s.taken << ", written " << s.written);
        EXPECT_LE(s.shown, s.taken);               // never ahead of the device
        EXPECT_LE(s.written - s.shown, kMostLag);  // never far behind what was written
        EXPECT_GE(s.shown, before);
        EXPECT_LE(s.taken - before, kSlowDeviceSecond);         // moves for every second's worth
        EXPECT_LE(s.taken - takenBefore, kMostBetweenReports);  // short waits only
        before = s.shown;
        takenBefore = s.taken;
    }
    // Every byte is shown, and only once it is flushed.
    EXPECT_EQ(seen.back().shown, total);
    EXPECT_EQ(seen.back().taken, total);
}

// Each copy runs on a device whose volume takes direct writes (ext4 here) and on one of FAT,
// whose writes go through the cache.
class ProgressTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        fs::create_directories(store);
        fs::create_directories(pc);
        test::MakeSparseFile(pc / "big.iso", kImage);
    }

    WriteResult Write(WriteObserver& observer) {
        WriteRequest request;
        request.source = pc / "big.iso";
        request.storeFolder = store;
        request.partSize = kPart;
        return WriteImage(request, observer);
    }

    test::TempDir dir;
    fs::path store = dir / "dev" / "_iso";
    fs::path pc = dir / "pc";
};

class ProgressOf : public WriteObserver {
  public:
    explicit ProgressOf(std::function<void(std::uint64_t)> report) : report_(std::move(report)) {}
    void Progress(std::uint64_t imageBytes) override { report_(imageBytes); }

  private:
    std::function<void(std::uint64_t)> report_;
};

TEST_P(ProgressTest, ATransferShowsWhatTheDeviceHasTaken) {
    test::SlowDevice device(kDeviceSpeed, 0, 0, GetParam());
    std::vector<Seen> seen;
    ProgressOf observer([&](std::uint64_t shown) {
        seen.push_back({shown, device.Taken() - BytesIn(store, true), BytesIn(store)});
    });
    auto result = Write(observer);
    ASSERT_EQ(result.Outcome(), WriteOutcome::Complete) << result.error->Message();
    ExpectFollowsTheDevice(seen, kImage);
    EXPECT_GE(device.FullFlushes(), 3);  // each stored file flushed
    EXPECT_EQ(device.DirectWrites() > 0, !GetParam() && test::TakesDirectWrites(store));
}

TEST_P(ProgressTest, ACopyBackShowsWhatTheDeviceHasTaken) {
    {
        WriteObserver quiet;
        auto stored = Write(quiet);
        ASSERT_EQ(stored.Outcome(), WriteOutcome::Complete) << stored.error->Message();
    }
    fs::create_directories(dir / "back");

    struct Observer : JoinObserver {
        std::function<void(std::uint64_t)> report;
        std::function<void()> waiting;
        void Block(std::uint64_t targetSize) override { report(targetSize); }
        void Waiting() override { waiting(); }
    } observer;
    // The final flush takes a fifth of a second, as a file system's records can.
    test::SlowDevice device(kDeviceSpeed, 200, 0, GetParam());
    std::vector<Seen> seen;
    std::vector<std::size_t> reportsWhileWaiting;
    observer.waiting = [&] { reportsWhileWaiting.push_back(seen.size()); };
    observer.report = [&](std::uint64_t shown) {
        seen.push_back({shown, device.Taken(), BytesIn(dir / "back")});
    };
    JoinRequest request;
    request.storeFolder = store;
    request.image = "big.iso";
    request.target = dir / "back" / "big.iso";
    request.partSize = kPart;
    auto result = JoinImage(request, observer);
    ASSERT_EQ(result.outcome, JoinOutcome::Complete) << result.error->Message();
    ExpectFollowsTheDevice(seen, kImage);
    EXPECT_EQ(device.DirectWrites() > 0, !GetParam() && test::TakesDirectWrites(dir / "back"));
    // The caller was called back while the final flush lasted: after every report but the last.
    ASSERT_FALSE(reportsWhileWaiting.empty());
    for (std::size_t reports : reportsWhileWaiting) {
        EXPECT_EQ(reports, seen.size() - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, ProgressTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Fat" : "TakingDirectWrites";
                         });

}  // namespace
}  // namespace tessaly::store
