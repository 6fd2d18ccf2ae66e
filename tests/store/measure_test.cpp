#include "store/measure.h"

#include "store/naming.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

using test::TempDir;

TEST(FileSizeOfTest, MeasuresFilesAndRefusesWhatCannotBeOpened) {
    TempDir dir;
    test::WritePatternFile(dir / "a.iso", 12345);
    test::MakeSparseFile(dir / "big.iso", PartSize + 1);
    std::filesystem::create_directory(dir / "Backup.iso");

    ASSERT_TRUE(FileSizeOf(dir / "a.iso"));
    EXPECT_EQ(FileSizeOf(dir / "a.iso").value(), 12345u);
    EXPECT_EQ(FileSizeOf(dir / "big.iso").value(), PartSize + 1);

    auto missing = FileSizeOf(dir / "missing.iso");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
    EXPECT_NE(missing.error().Message().find("missing.iso"), std::string::npos);

    auto folder = FileSizeOf(dir / "Backup.iso");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, std::errc::is_a_directory);
}

TEST(PartsTotalSizeTest, SumsMeasurablePartFilesOfTheStemIgnoringCase) {
    TempDir dir;
    test::WritePatternFile(dir / "Movie.iso", 100);
    test::WritePatternFile(dir / "Movie.is1", 10);
    test::WritePatternFile(dir / "MOVIE.is2", 20);  // case differs: still counted
    test::WritePatternFile(dir / "movie.isz", 40);  // outside the chain, counted all the same
    test::WritePatternFile(dir / "movie.is10", 80);
    test::WritePatternFile(dir / "movie.nfo", 1000);  // not a part file name
    test::WritePatternFile(dir / "movie.ISO", 2000);  // an image, never a part
    test::WritePatternFile(dir / "movie2.is1", 3000);
    std::filesystem::create_directory(dir / "movie.is3");  // cannot be measured: not counted

    EXPECT_EQ(PartsTotalSize(dir.path(), "Movie.iso"), 10u + 20u + 40u + 80u);
    EXPECT_EQ(PartsTotalSize(dir.path(), "other.iso"), 0u);
    EXPECT_EQ(PartsTotalSize(dir / "no-such-folder", "Movie.iso"), 0u);
}

TEST(StemEntriesTotalSizeTest, SumsEveryMeasurableEntryOfTheStemButImages) {
    TempDir dir;
    test::WritePatternFile(dir / "Movie.iso", 100);
    test::WritePatternFile(dir / "MOVIE.is1", 10);
    test::WritePatternFile(dir / "movie.nfo", 1000);  // any extension but .iso counts
    test::WritePatternFile(dir / "movie.ISO", 2000);  // an image, never counted
    test::WritePatternFile(dir / "movie2.is1", 3000);
    std::filesystem::create_directory(dir / "movie.is2");  // cannot be measured: not counted

    EXPECT_EQ(StemEntriesTotalSize(dir.path(), "Movie.iso"), 10u + 1000u);
    EXPECT_EQ(StemEntriesTotalSize(dir.path(), "other.iso"), 0u);
    EXPECT_EQ(StemEntriesTotalSize(dir / "no-such-folder", "Movie.iso"), 0u);
}

}  // namespace
}  // namespace tessaly::store
