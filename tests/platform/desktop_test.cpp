// The desktop calls where no desktop service is faked: on Windows (and under Wine) the real
// calls; on Linux whatever the machine offers. tests/desktop covers them against faked services.
#include <gtest/gtest.h>

#include <string>

#include "platform/desktop.h"
#include "support/temp_dir.h"

namespace tessaly::test {
namespace {

// Held, or not held with the reason: never silently neither.
TEST(DesktopTest, SleepBlockIsHeldOrSaysWhyNot) {
    platform::SleepBlock block("Testing");
    EXPECT_EQ(block.Held(), block.Failure().empty()) << block.Failure();
#ifdef _WIN32
    EXPECT_TRUE(block.Held()) << "SetThreadExecutionState: " << block.Failure();
#endif
    // A second block beside the first, released in either order.
    {
        platform::SleepBlock inner("Testing again");
        EXPECT_EQ(inner.Held(), block.Held());
    }
}

// A folder that is no device's mount point (or drive root) is refused before anything is asked
// of the system, and the message names it.
TEST(DesktopTest, EjectRefusesWhatIsNoDevice) {
    TempDir dir;
    const auto folder = dir / "folder";
    std::filesystem::create_directories(folder);
    for (const auto& path : {folder, dir / "missing"}) {
        SCOPED_TRACE(path.string());
        const platform::EjectResult result = platform::EjectDevice(path);
        EXPECT_EQ(result.outcome, platform::EjectOutcome::NotADevice);
        EXPECT_FALSE(result.Safe());
        EXPECT_NE(result.message.find(path.filename().string()), std::string::npos)
            << result.message;
    }
}

}  // namespace
}  // namespace tessaly::test
