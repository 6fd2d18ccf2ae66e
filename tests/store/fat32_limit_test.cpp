#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "store/naming.h"
#include "store/split_writer.h"
#include "support/fat32_volume.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

// FAT32 holds no file of 4 GiB or more. An image one byte above the part size must become a full
// first file and a one-byte second file, and a real FAT32 file system must accept both. fusefat
// cannot write past 2 GiB, so the stored files are written to a local folder and copied into a
// FAT32 image with mtools, which implements the file system's own size limit.
TEST(Fat32LimitTest, PartSizePlusOneFitsAsTwoStoredFiles) {
    for (const char* tool : {"mkfs.vfat", "mcopy", "mdir"}) {
        if (test::FindProgram(tool).empty()) {
            if (test::FixturesRequired()) {
                FAIL() << tool << " is required under CI=true (packages dosfstools, mtools)";
            }
            GTEST_SKIP() << tool << " is not installed (packages dosfstools, mtools)";
        }
    }
    test::TempDir dir;
    auto source = dir / "Big.iso";
    test::MakeSparseFile(source, PartSize + 1);
    auto store = dir / "_iso";
    fs::create_directory(store);

    std::atomic<bool> stop{false};
    WriteRequest request;
    request.source = source;
    request.storeFolder = store;
    request.stop = &stop;
    WriteObserver observer;
    auto result = WriteImage(request, observer);
    ASSERT_EQ(result.Outcome(), WriteOutcome::Complete) << result.error->Message();
    ASSERT_EQ(result.storedFiles, (std::vector<std::string>{"Big.iso", "Big.is1"}));

    auto image = dir / "fat32.img";
    test::MakeSparseFile(image, 4700ULL * 1024 * 1024);
    std::string output;
    ASSERT_EQ(
        test::RunProgram({test::FindProgram("mkfs.vfat"), "-F", "32", "-s", "64", image.string()},
                         &output),
        0)
        << output;
    ASSERT_EQ(test::RunProgram(
                  {test::FindProgram("mcopy"), "-i", image.string(), "-s", store.string(), "::"},
                  &output),
              0)
        << output;
    EXPECT_EQ(output.find("too big"), std::string::npos) << output;
    ASSERT_EQ(
        test::RunProgram({test::FindProgram("mdir"), "-i", image.string(), "::_iso"}, &output), 0)
        << output;
    EXPECT_NE(output.find("4293918720"), std::string::npos) << output;
    EXPECT_NE(output.find("Big.is1"), std::string::npos) << output;
    // Both files together hold the whole image.
    EXPECT_NE(output.find("4 293 918 721 bytes"), std::string::npos) << output;
}

}  // namespace
}  // namespace tessaly::store
