/*
 * Checks the progress line both as pure text computed from counts and elapsed time, and as bytes
 * written to a stream. The stream tests draw into a temporary file and read it back once the line
 * object is gone, so whatever its destructor writes counts too. One of them replaces the clock,
 * which makes redraw timing exact without sleeping.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/progress.h"

namespace tessaly::cli {
namespace {

using namespace std::chrono_literals;

// The flush and rewind are required between writing and reading the same stream. `c` stays an int
// so that a 0xFF byte is not taken for EOF.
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
    // Percent rounds down: 1 GiB of 1 TiB gives 0%. Its remaining 1023 GiB at 1 GiB/s take 1023 s,
    // hence 17:03. At 100 ms no speed is shown yet, and an empty total counts as 100%.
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
        // The clock captures `now` by reference, so each `now +=` below moves the line's time.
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
    // Fourteen calls leave four redraws.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 4) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("\rput a.iso [1/2]  0%"), std::string::npos) << text;
    EXPECT_NE(text.find("\rput a.iso [1/2]  50%"), std::string::npos) << text;
    EXPECT_NE(text.find("\rput a.iso [2/2]  50%"), std::string::npos) << text;
    // The tenth update reaches 100 of 1000 only 100 ms after Begin, too soon to be drawn.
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
    // Even Finish must add no newline here.
    EXPECT_EQ(ReadStream(out), "");
    std::fclose(out);
}

}  // namespace
}  // namespace tessaly::cli
