#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "store/join.h"
#include "store/split_writer.h"
#include "support/temp_dir.h"
#include "writer_fixture.h"

// The real part size: one byte more than a stored file holds makes a chain of two. Writing it
// stores 4 GiB, so the suite writes it once and every test reads what that one transfer left.
namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test_support::RecordingObserver;
using test_support::Report;

class RealSizeChainTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        fs::create_directories(Store());
        // A sparse source, marked at the edges of the stored files, so a misplaced byte shows.
        test::MakeSparseFile(Source(), PartSize + 1);
        test::MarkByte(Source(), 0, 'A');
        test::MarkByte(Source(), PartSize - 1, 'B');
        test::MarkByte(Source(), PartSize, 'C');

        WriteRequest write;
        write.source = Source();
        write.storeFolder = Store();
        observer_ = new RecordingObserver();
        written_ = new WriteResult(WriteImage(write, *observer_));
    }

    static void TearDownTestSuite() {
        delete written_;
        delete observer_;
        delete dir_;
    }

    static fs::path Store() { return *dir_ / "_iso"; }
    static fs::path Source() { return *dir_ / "big.iso"; }

    static test::TempDir* dir_;
    static RecordingObserver* observer_;
    static WriteResult* written_;
};

test::TempDir* RealSizeChainTest::dir_ = nullptr;
RecordingObserver* RealSizeChainTest::observer_ = nullptr;
WriteResult* RealSizeChainTest::written_ = nullptr;

TEST_F(RealSizeChainTest, TheWriterStoresAFullPartAndOneByte) {
    ASSERT_EQ(written_->Outcome(), WriteOutcome::Complete) << written_->error->Message();
    EXPECT_EQ(written_->storedFiles, (std::vector<std::string>{"big.iso", "big.is1"}));
    EXPECT_EQ(test::FolderNames(Store()), (std::set<std::string>{"big.iso", "big.is1"}));
    EXPECT_EQ(fs::file_size(Store() / "big.iso"), PartSize);
    EXPECT_EQ(fs::file_size(Store() / "big.is1"), 1u);
    // A report for every block of 128 KiB (32761), never going back; the whole first stored file
    // is reported (once flushed) before the second one begins.
    std::uint64_t last = 0;
    int progress = 0;
    int begun = 0;
    for (const Report& report : observer_->reports) {
        if (report.kind == Report::Progress) {
            EXPECT_GE(report.bytes, last);
            last = report.bytes;
            ++progress;
        } else if (report.kind == Report::Begun && begun++ == 1) {
            EXPECT_EQ(last, PartSize);
        }
    }
    EXPECT_EQ(begun, 2);
    EXPECT_GE(progress, 32761);
    EXPECT_EQ(observer_->reports.end()[-2].bytes, PartSize + 1);  // the last before Done
}

TEST_F(RealSizeChainTest, TheJoinGivesBackTheSourceByteForByte) {
    ASSERT_EQ(written_->Outcome(), WriteOutcome::Complete) << written_->error->Message();
    JoinRequest join;
    join.storeFolder = Store();
    join.image = "big.iso";
    join.target = *dir_ / "joined.iso";
    JoinObserver observer;
    auto result = JoinImage(join, observer);

    ASSERT_EQ(result.outcome, JoinOutcome::Complete) << result.error->Message();
    EXPECT_EQ(result.fileCount, 2);
    EXPECT_EQ(result.imageSize, PartSize);
    EXPECT_EQ(result.imageTotal, PartSize + 1);
    EXPECT_EQ(fs::file_size(join.target), PartSize + 1);
    EXPECT_EQ(test::Digest(join.target), test::Digest(Source()));
    fs::remove(join.target);
}

}  // namespace
}  // namespace tessaly::store
