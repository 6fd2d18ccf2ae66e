#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "cli/verify.h"
#include "support/temp_dir.h"

namespace tessaly::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

std::string ReadStream(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

TEST(ProgressText, ShowsPercentBytesSpeedAndTimeLeft) {
    struct Case {
        std::uint64_t done;
        std::uint64_t total;
        std::chrono::milliseconds elapsed;
        const char* expected;
    };
    const Case cases[] = {
        {0, 1000, 0ms, "put a.iso  0%  0 B / 1000 B  --/s  --:-- left"},
        {500, 1000, 100ms, "put a.iso  50%  500 B / 1000 B  --/s  --:-- left"},
        {1 << 20, 4 << 20, 1000ms, "put a.iso  25%  1.0 MiB / 4.0 MiB  1.0 MiB/s  0:03 left"},
        {3ULL << 30, 4ULL << 30, 60000ms,
         "put a.iso  75%  3.0 GiB / 4.0 GiB  51.2 MiB/s  0:20 left"},
        {1ULL << 30, 1ULL << 40, 1000ms, "put a.iso  0%  1.0 GiB / 1.0 TiB  1.0 GiB/s  17:03 left"},
        {10, 10, 2000ms, "put a.iso  100%  10 B / 10 B  5 B/s  0:00 left"},
        {0, 0, 2000ms, "put a.iso  100%  0 B / 0 B  --/s  --:-- left"},
        {103054049280ULL, 103054049280ULL, 1000ms,
         "put a.iso  100%  96.0 GiB / 96.0 GiB  96.0 GiB/s  0:00 left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressLine::Text("put a.iso", c.done, c.total, c.elapsed), c.expected);
    }
    EXPECT_EQ(FormatDuration(3723s), "1:02:03");
}

TEST(ProgressLineTest, RedrawsAFewTimesASecondAndEndsTheLine) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    auto now = std::chrono::steady_clock::time_point{};
    {
        ProgressLine line(out, true, [&] { return now; });
        line.Begin("put a.iso [1/2]", 1000);
        for (int i = 1; i <= 10; ++i) {
            now += 10ms;  // a hundred updates a second: most are folded
            line.Update(static_cast<std::uint64_t>(i) * 10);
        }
        now += 300ms;
        line.Update(500);
        line.Relabel("put a.iso [2/2]");
        line.Finish();
    }
    std::string text = ReadStream(out);
    std::fclose(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 4) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("\rput a.iso [1/2]  0%"), std::string::npos) << text;
    EXPECT_NE(text.find("\rput a.iso [1/2]  50%"), std::string::npos) << text;
    EXPECT_NE(text.find("\rput a.iso [2/2]  50%"), std::string::npos) << text;
    EXPECT_EQ(text.find("10%"), std::string::npos) << text;
}

TEST(ProgressLineTest, SilentWhenNotOnATerminal) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        ProgressLine line(out, false);
        line.Begin("put a.iso", 10);
        line.Update(5);
        line.Finish();
    }
    EXPECT_EQ(ReadStream(out), "");
    std::fclose(out);
}

class CompareCopiesTest : public ::testing::Test {
  protected:
    VerifyResult Compare(const std::vector<std::string>& copies,
                         const std::vector<std::string>& originals) {
        std::vector<fs::path> copyPaths;
        std::vector<fs::path> originalPaths;
        for (const auto& name : copies) {
            copyPaths.push_back(dir_ / name);
        }
        for (const auto& name : originals) {
            originalPaths.push_back(dir_ / name);
        }
        ProgressLine progress(stderr, false);
        return CompareCopies(copyPaths, originalPaths, stop_, progress);
    }

    // Copies bytes [from, from + length) of the file src into a new file.
    void Slice(const std::string& src, const std::string& name, std::uint64_t from,
               std::uint64_t length) {
        std::ifstream in(dir_ / src, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        std::string bytes(length, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(length));
        test::WriteText(dir_ / name, bytes);
    }

    void FlipByte(const std::string& name, std::uint64_t offset) {
        std::fstream file(dir_ / name, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(static_cast<std::streamoff>(offset));
        char c = 0;
        file.get(c);
        file.seekp(static_cast<std::streamoff>(offset));
        file.put(static_cast<char>(c ^ 0x5a));
    }

    TempDir dir_;
    std::atomic<bool> stop_{false};
};

TEST_F(CompareCopiesTest, MatchesSlicesAcrossBlockBoundaries) {
    constexpr std::uint64_t size = 300000;  // two full blocks and a short one
    test::WritePatternFile(dir_ / "source", size);
    Slice("source", "part0", 0, 131072 + 5);
    Slice("source", "part1", 131072 + 5, 7);
    Slice("source", "part2", 131072 + 12, size - 131072 - 12);
    test::WriteText(dir_ / "empty", "");

    EXPECT_EQ(Compare({"part0", "part1", "part2"}, {"source"}).outcome, VerifyOutcome::Match);
    EXPECT_EQ(Compare({"source"}, {"part0", "part1", "part2"}).outcome, VerifyOutcome::Match);
    EXPECT_EQ(Compare({"empty"}, {"empty"}).outcome, VerifyOutcome::Match);
}

TEST_F(CompareCopiesTest, NamesTheCopyThatDiffers) {
    constexpr std::uint64_t size = 300000;
    test::WritePatternFile(dir_ / "source", size);
    Slice("source", "part0", 0, 200000);
    Slice("source", "part1", 200000, size - 200000);
    Slice("source", "short", 0, size - 1);
    test::WritePatternFile(dir_ / "long", size + 1);
    FlipByte("part1", 99999);

    auto flipped = Compare({"part0", "part1"}, {"source"});
    EXPECT_EQ(flipped.outcome, VerifyOutcome::Mismatch);
    ASSERT_TRUE(flipped.error.has_value());
    EXPECT_EQ(flipped.error->path, (dir_ / "part1").string());
    EXPECT_NE(flipped.error->detail.find("byte 99999 "), std::string::npos)
        << flipped.error->detail;

    auto shorter = Compare({"short"}, {"source"});
    EXPECT_EQ(shorter.outcome, VerifyOutcome::Mismatch);
    EXPECT_NE(shorter.error->Message().find("shorter"), std::string::npos);

    auto longer = Compare({"long"}, {"source"});
    EXPECT_EQ(longer.outcome, VerifyOutcome::Mismatch);
    EXPECT_NE(longer.error->Message().find("longer"), std::string::npos);

    auto missing = Compare({"part0", "gone"}, {"source"});
    EXPECT_EQ(missing.outcome, VerifyOutcome::Failed);
    EXPECT_EQ(missing.error->path, (dir_ / "gone").string());

    stop_ = true;
    EXPECT_EQ(Compare({"source"}, {"source"}).outcome, VerifyOutcome::Stopped);
}

}  // namespace
}  // namespace tessaly::cli
