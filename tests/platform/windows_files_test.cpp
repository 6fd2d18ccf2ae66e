// What the platform layer promises on Windows beyond what every platform does.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/volumes.h"
#include "support/temp_dir.h"

namespace tessaly::platform {
namespace {

namespace fs = std::filesystem;

// Two separate checks: each listed root is compared with what Windows itself says of it, then a
// folder known to exist is looked up in the list.
TEST(WindowsDrivesTest, FixedLettersFromBToZEachWithItsBackslash) {
    const auto roots = FixedDriveRoots();
    for (const auto& root : roots) {
        // An assertion, as substr(1) below throws on an empty string.
        ASSERT_EQ(root.size(), 3u) << root;
        EXPECT_GE(root[0], 'B') << root;
        EXPECT_LE(root[0], 'Z') << root;
        EXPECT_EQ(root.substr(1), ":\\") << root;
        // The checks above leave only plain ASCII such as "C:\", so the narrow call is enough.
        EXPECT_EQ(::GetDriveTypeA(root.c_str()), static_cast<UINT>(DRIVE_FIXED)) << root;
    }
    // The temporary folder lies on a fixed drive, which the list names.
    test::TempDir dir;
    const std::string own = Utf8FromPath(dir.path().root_path());
    EXPECT_EQ(DriveTypeOf(dir.path()), DriveType::Fixed);
    EXPECT_NE(std::find(roots.begin(), roots.end(), own), roots.end()) << own;
}

TEST(WindowsFilesTest, AFileBeingWrittenKeepsOtherWritersOutButNotReaders) {
    test::TempDir dir;
    const fs::path path = dir / "a.iso";
    auto writer = File::CreateNew(path);
    ASSERT_TRUE(writer.ok()) << writer.error().Message();
    const std::vector<std::byte> data(10, std::byte{7});
    ASSERT_TRUE(writer.value().WriteAll(data).ok());

    // The first writer is still open here, and the exact error code shows that its handle is the
    // obstacle, not the mere existence of the file.
    auto second = File::CreateWrite(path);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code.value(), ERROR_SHARING_VIOLATION);

    // Opened before the writer closes but measured after, so a handle taken during the write must
    // still see all 10 bytes.
    auto reader = File::OpenRead(path);
    ASSERT_TRUE(reader.ok()) << reader.error().Message();
    ASSERT_TRUE(writer.value().Close().ok());
    auto size = reader.value().Size();
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size.value(), 10u);
}

TEST(WindowsPathsTest, FileNamesEndAtBackslashSlashOrDriveColon) {
    EXPECT_TRUE(IsPathSeparator('\\'));
    EXPECT_TRUE(IsPathSeparator('/'));
    EXPECT_TRUE(IsPathSeparator(':'));
    EXPECT_EQ(JoinPath("E:\\", "a.iso").native(), L"E:\\a.iso");
    // Two trailing backslashes shrink to one, while the single one of a drive root above is
    // neither doubled nor lost.
    EXPECT_EQ(JoinPath("E:\\_iso\\\\", "a.iso").native(), L"E:\\_iso\\a.iso");
    // Text that is not UTF-8 becomes U+FFFD instead of an exception.
    EXPECT_EQ(PathFromUtf8("bad\xFF.iso").native(), L"bad\uFFFD.iso");
}

}  // namespace
}  // namespace tessaly::platform
