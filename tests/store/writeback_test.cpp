// The write-back of a file being written: every byte in place by either route (past the cache in
// aligned buffers, or through it), and on the cached route an amount in flight that follows the
// device's pace.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/file.h"
#include "store/internal/writeback.h"
#include "support/slow_device.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using Route = BoundedWriteback::Route;

constexpr std::uint64_t MiB = 1ULL << 20;

std::byte PatternAt(std::uint64_t offset) {
    return static_cast<std::byte>((offset * 131 + offset / 4093) & 0xff);
}

// Writes `size` bytes of the pattern in blocks of `block` bytes as the copy loop does: into the
// write-back's room when it offers one, else from a buffer of its own.
Status WritePattern(BoundedWriteback& writeback, platform::File& file, std::uint64_t size,
                    std::size_t block) {
    std::vector<std::byte> own(block);
    for (std::uint64_t at = 0; at < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block, size - at));
        std::span<std::byte> room = writeback.Room(file, n);
        if (room.empty()) {
            room = std::span<std::byte>(own).first(n);
        }
        for (std::size_t i = 0; i < n; ++i) {
            room[i] = PatternAt(at + i);
        }
        if (auto put = writeback.Write(file, room); !put) {
            return put;
        }
        at += n;
    }
    return Ok{};
}

bool HoldsPattern(const fs::path& path, std::uint64_t size) {
    if (fs::file_size(path) != size) {
        return false;
    }
    std::vector<char> data(size);
    std::ifstream in(path, std::ios::binary);
    if (!in.read(data.data(), static_cast<std::streamsize>(size))) {
        return size == 0;
    }
    for (std::uint64_t i = 0; i < size; ++i) {
        if (static_cast<std::byte>(data[i]) != PatternAt(i)) {
            return false;
        }
    }
    return true;
}

TEST(WritebackTest, EveryByteLandsInPlaceByEitherRoute) {
    test::TempDir dir;
    const bool direct = test::TakesDirectWrites(dir.path());
    // Around the alignment of direct writes and the lengths of their buffers; blocks of the copy
    // loop, and odd ones that leave the room of a buffer short.
    const std::uint64_t sizes[] = {0,       1,       4095,    4096,           4097,
                                   MiB - 1, MiB + 1, 5 * MiB, 9 * MiB + 12345};
    for (const Route route : {Route::DirectWhereTaken, Route::ThroughCache}) {
        for (const std::size_t block : {std::size_t{131072}, std::size_t{1000}}) {
            for (const std::uint64_t size : sizes) {
                SCOPED_TRACE(testing::Message()
                             << (route == Route::ThroughCache ? "through the cache" : "direct")
                             << ", blocks of " << block << ", " << size << " bytes");
                const fs::path path = dir / "file";
                fs::remove(path);
                auto created = platform::File::CreateNew(path);
                ASSERT_TRUE(created) << created.error().Message();
                platform::File file = std::move(created.value());
                BoundedWriteback writeback(route);
                ASSERT_TRUE(WritePattern(writeback, file, size, block));
                std::vector<std::uint64_t> taken;
                auto finished =
                    writeback.Finish(file, [&](std::uint64_t bytes) { taken.push_back(bytes); });
                ASSERT_TRUE(finished) << finished.error().Message();
                ASSERT_TRUE(file.Close());

                EXPECT_EQ(writeback.Direct(),
                          route == Route::DirectWhereTaken && direct && size > 0);
                EXPECT_EQ(writeback.Written(), size);
                EXPECT_EQ(writeback.Taken(), size);
                if (size > 0) {
                    ASSERT_FALSE(taken.empty());
                    EXPECT_EQ(taken.back(), size);
                }
                EXPECT_TRUE(HoldsPattern(path, size));
            }
        }
    }
}

// Written through the cache onto a device of the given pace, in blocks of the copy loop: the
// largest amount written but not yet known to be taken, the largest limit in force, and the
// largest excess of the amount in flight over the limit in force when a write returned. The limit
// follows the pace as it is measured, so it may fall again late in the file (a loaded machine
// slows the simulated device); what must hold is the limit of the moment.
struct InFlight {
    std::uint64_t most = 0;
    std::uint64_t largestLimit = 0;
    std::uint64_t over = 0;
};

InFlight WriteOnto(const fs::path& path, std::uint64_t bytesPerSecond, std::uint64_t size) {
    test::SlowDevice device(bytesPerSecond, 0, 0, /*fat=*/true);
    auto created = platform::File::CreateNew(path);
    EXPECT_TRUE(created);
    platform::File file = std::move(created.value());
    BoundedWriteback writeback;
    std::vector<std::byte> block(131072);
    InFlight seen;
    for (std::uint64_t at = 0; at < size; at += block.size()) {
        EXPECT_TRUE(writeback.Write(file, block));
        const std::uint64_t inFlight = writeback.Written() - writeback.Taken();
        seen.most = std::max(seen.most, inFlight);
        seen.largestLimit = std::max(seen.largestLimit, writeback.Limit());
        if (inFlight > writeback.Limit()) {
            seen.over = std::max(seen.over, inFlight - writeback.Limit());
        }
    }
    EXPECT_FALSE(writeback.Direct());
    EXPECT_TRUE(writeback.Finish(file, {}));
    return seen;
}

// A device of 30 MiB/s keeps the least limit, 32 MiB; one of 200 MiB/s gets about a second of its
// time in flight once its pace is known (half a second of waiting), and never more than that.
TEST(WritebackTest, TheCachedRouteKeepsAboutASecondOfTheDeviceInFlight) {
    test::TempDir dir;
    const InFlight slow = WriteOnto(dir / "slow", 30 * MiB, 48 * MiB);
    EXPECT_EQ(slow.largestLimit, BoundedWriteback::MinLimit);
    EXPECT_EQ(slow.over, 0u);
    EXPECT_LE(slow.most, BoundedWriteback::MinLimit);

    const InFlight fast = WriteOnto(dir / "fast", 200 * MiB, 192 * MiB);
    // Well above the least limit, not the device's full pace: the device is simulated by sleeping
    // writes, which a loaded machine (tests beside it) slows down; it once gave less than 120 MiB.
    EXPECT_GE(fast.largestLimit, 64 * MiB);
    EXPECT_LE(fast.largestLimit, 200 * MiB);
    EXPECT_GT(fast.most, BoundedWriteback::MinLimit + 131072);
    EXPECT_EQ(fast.over, 0u);
}

}  // namespace
}  // namespace tessaly::store
