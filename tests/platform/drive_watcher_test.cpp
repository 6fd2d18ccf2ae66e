#include "platform/drive_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/fat32_volume.h"

namespace tessaly::platform {
namespace {

bool WaitFor(const std::atomic<int>& count) {
    for (int i = 0; i < 500 && count.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return count.load() > 0;
}

// A real mount and unmount (fusefat) while the watcher lives each reach its callback, on a thread
// of its own; after the watcher is gone nothing reaches it any more.
TEST(DriveWatcherTest, ReportsMountsAndUnmountsUntilItIsGone) {
    std::atomic<int> reports{0};
    std::atomic<bool> onCallerThread{false};
    const std::thread::id caller = std::this_thread::get_id();
    auto watcher = WatchDrives([&] {
        onCallerThread = onCallerThread || std::this_thread::get_id() == caller;
        ++reports;
    });
    ASSERT_NE(watcher, nullptr);

    TESSALY_MOUNT_FAT32(volume, 64 << 20);
    EXPECT_TRUE(WaitFor(reports)) << "no report of the mount";
    reports = 0;
    std::string why;
    ASSERT_TRUE(volume->Unmount(why)) << why;
    EXPECT_TRUE(WaitFor(reports)) << "no report of the unmount";
    EXPECT_FALSE(onCallerThread);

    watcher.reset();
    reports = 0;
    TESSALY_MOUNT_FAT32(again, 64 << 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(reports.load(), 0);
}

}  // namespace
}  // namespace tessaly::platform
