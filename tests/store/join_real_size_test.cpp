#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "join.h"
#include "split_writer.h"
#include "temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

class QuietWriteObserver : public WriteObserver {
  public:
    void FileBegun(int) override {}
    void Progress(int, int) override {}
    void Done() override {}
};

// Marks bytes at the edges of the stored files in an otherwise sparse source, so a byte that
// lands in the wrong place shows in the digest.
void MarkByte(const fs::path& path, std::uint64_t offset, char value) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(value);
}

// The real part size: one byte more than a stored file holds makes a chain of two.
TEST(JoinRealSizeTest, RoundTripOfPartSizePlusOne) {
    test::TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directory(store);
    fs::path source = dir / "big.iso";
    test::MakeSparseFile(source, PartSize + 1);
    MarkByte(source, 0, 'A');
    MarkByte(source, PartSize - 1, 'B');
    MarkByte(source, PartSize, 'C');

    WriteRequest write;
    write.source = source;
    write.storeFolder = store;
    write.grandTotal = PartSize + 1;
    QuietWriteObserver quiet;
    auto written = WriteImage(write, quiet);
    ASSERT_EQ(written.outcome, WriteOutcome::Complete) << written.error->Message();

    JoinRequest join;
    join.storeFolder = store;
    join.image = "big.iso";
    join.target = dir / "joined.iso";
    JoinObserver observer;
    auto result = JoinImage(join, observer);

    ASSERT_EQ(result.outcome, JoinOutcome::Complete) << result.error->Message();
    EXPECT_EQ(result.fileCount, 2);
    EXPECT_EQ(result.imageSize, PartSize);
    EXPECT_EQ(result.imageTotal, PartSize + 1);
    EXPECT_EQ(fs::file_size(dir / "joined.iso"), PartSize + 1);
    EXPECT_EQ(test::Digest(dir / "joined.iso"), test::Digest(source));
}

}  // namespace
}  // namespace tessaly::store
