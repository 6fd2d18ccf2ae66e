#include "split_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "writer_fixture.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using namespace test_support;

// One stored file above the part size with the real constant, from a sparse source.
TEST_F(SplitWriterTest, RealPartSizePlusOneGivesTwoFiles) {
    auto source = dir / "pc" / "big.iso";
    test::MakeSparseFile(source, PartSize + 1);
    auto result = Write(source, PartSize);
    ASSERT_EQ(result.outcome, WriteOutcome::Complete) << result.error->Message();
    EXPECT_EQ(result.storedFiles, (std::vector<std::string>{"big.iso", "big.is1"}));
    EXPECT_EQ(fs::file_size(store / "big.iso"), PartSize);
    EXPECT_EQ(fs::file_size(store / "big.is1"), 1u);
    EXPECT_EQ(observer.Count(Report::Progress), 32761);
}

}  // namespace
}  // namespace tessaly::store
