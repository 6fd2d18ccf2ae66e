// Transfers on a real FAT32 volume: the directory order a transfer leaves, a replacement, and a
// run killed part-way.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/image_status.h"
#include "store/library.h"
#include "store/naming.h"
#include "store/split_writer.h"
#include "support/fat32_volume.h"
#include "support/temp_dir.h"
#include "writer_fixture.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

class Fat32TransferTest : public ::testing::Test {
  protected:
    WriteResult Write(const fs::path& source, RecordingObserver& observer) {
        WriteRequest request{source, store, kSmallPart, &stop};
        return WriteImage(request, observer);
    }

    WriteResult Write(const fs::path& source) {
        RecordingObserver observer;
        return Write(source, observer);
    }

    std::vector<std::string> Chain(const std::string& name, int files) {
        std::vector<std::string> names;
        for (int i = 0, k = 0; i < files; ++i, k = NextPartIndex(k)) {
            names.push_back(PartName(name, k));
        }
        return names;
    }

    test::TempDir pc;
    fs::path store;
    std::atomic<bool> stop{false};
};

TEST_F(Fat32TransferTest, EachImageIsFollowedByItsPartsInChainOrder) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    store = volume->root() / "_iso";
    fs::create_directory(store);
    test::WriteText(store / "readme.txt", "first entry");

    // A short name, a name of 100 characters, then the short one replaced by a shorter chain.
    const std::string longName = std::string(96, 'L') + ".iso";
    test::WritePatternFile(pc / "x.iso", 2 * kSmallPart + 1, 1);
    test::WritePatternFile(pc / longName, kSmallPart + 1, 2);
    ASSERT_EQ(Write(pc / "x.iso").outcome, WriteOutcome::Complete);
    ASSERT_EQ(Write(pc / longName).outcome, WriteOutcome::Complete);
    test::WritePatternFile(pc / "x.iso", kSmallPart + 1, 3);
    ASSERT_EQ(Write(pc / "x.iso").outcome, WriteOutcome::Complete);

    std::vector<std::string> expected = {"readme.txt"};
    for (const auto& [name, files] :
         std::vector<std::pair<std::string, int>>{{"x.iso", 2}, {longName, 2}}) {
        auto chain = Chain(name, files);
        expected.insert(expected.end(), chain.begin(), chain.end());
    }
    // Other entries may sit between images where the folder had gaps; each chain keeps its order.
    auto withoutGaps = [&](std::vector<std::string> order) {
        std::erase_if(order, [&](const std::string& n) {
            return std::find(expected.begin(), expected.end(), n) == expected.end();
        });
        return order;
    };
    auto seen = test::FolderOrder(store);
    EXPECT_EQ(withoutGaps(seen), expected);
    EXPECT_EQ(seen.size(), expected.size()) << "a temporary or lock file stayed";
    EXPECT_TRUE(test::HoldsPattern(store / "x.iso", 0, 3));
    EXPECT_TRUE(test::HoldsPattern(store / "x.is1", kSmallPart, 3));

    std::string why;
    ASSERT_TRUE(volume->Unmount(why)) << why;
    EXPECT_EQ(test::ImageFolderOrder(volume->image(), "_iso"), expected);
}

TEST_F(Fat32TransferTest, AKilledReplacementLeavesTheEarlierImageAndReportedLeftovers) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    store = volume->root() / "_iso";
    fs::create_directory(store);
    test::WritePatternFile(pc / "m.iso", 2 * kSmallPart + 1, 1);
    ASSERT_EQ(Write(pc / "m.iso").outcome, WriteOutcome::Complete);

    test::WritePatternFile(pc / "m.iso", 3 * kSmallPart, 2);
    pid_t child = ::fork();
    if (child == 0) {
        RecordingObserver observer;
        observer.onReport = [&](const std::vector<Report>& reports) {
            if (observer.Count(Report::Begun) == 2 && reports.back().kind == Report::Progress) {
                ::raise(SIGKILL);  // after the first block of the second stored file
            }
        };
        Write(pc / "m.iso", observer);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto images = ListStore(store);
    ASSERT_TRUE(images.ok());
    ASSERT_EQ(images.value().size(), 1u);
    auto info = DescribeImage(images.value()[0], store, kSmallPart);
    EXPECT_EQ(info.status, ImageStatus::Complete);
    EXPECT_EQ(info.files.size(), 3u);
    EXPECT_TRUE(test::HoldsPattern(store / "m.iso", 0, 1));
    EXPECT_TRUE(test::HoldsPattern(store / "m.is2", 2 * kSmallPart, 1));
    auto findings = CheckStore(store, kSmallPart);
    ASSERT_EQ(findings.size(), 4u);  // two temporary files, the name's and the store's locks
    for (const auto& finding : findings) {
        EXPECT_EQ(finding.kind, FindingKind::TransferLeftover) << finding.file;
    }

    // The next transfer of the name clears them and replaces the image.
    ASSERT_EQ(Write(pc / "m.iso").outcome, WriteOutcome::Complete);
    EXPECT_TRUE(CheckStore(store, kSmallPart).empty());
    EXPECT_EQ(test::FolderOrder(store), Chain("m.iso", 3));
    for (int i = 0, k = 0; i < 3; ++i, k = NextPartIndex(k)) {
        EXPECT_TRUE(test::HoldsPattern(store / PartName("m.iso", k), i * kSmallPart, 2));
    }
}

}  // namespace
}  // namespace tessaly::store
