#include "split_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "paths.h"
#include "temp_dir.h"
#include "writer_fixture.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test::FolderNames;
using test::TempDir;
using namespace test_support;

TEST_F(SplitWriterTest, WritesChainsOfOneTwoAndTwentyFourFiles) {
    struct Case {
        std::uint64_t size;
        std::vector<std::string> names;
    };
    std::vector<std::string> all24;
    for (int k = 0; k != PartIndexEnd; k = NextPartIndex(k)) {
        all24.push_back(PartName("Film.iso", k));
    }
    const Case cases[] = {
        {1, {"Film.iso"}},
        {kSmallPart, {"Film.iso"}},
        {kSmallPart + 1, {"Film.iso", "Film.is1"}},
        {2 * kSmallPart - 100, {"Film.iso", "Film.is1"}},
        {MaxImageSize(kSmallPart), all24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        fs::remove_all(store);
        fs::create_directories(store);
        observer.reports.clear();
        auto source = dir / "pc" / "Film.iso";
        test::WritePatternFile(source, c.size);

        auto result = Write(source);
        ASSERT_EQ(result.outcome, WriteOutcome::Complete) << result.error->Message();
        EXPECT_EQ(result.storedFiles, c.names);
        EXPECT_EQ(FolderNames(store), std::set<std::string>(c.names.begin(), c.names.end()));
        // Every file but the last is exactly one part; each holds its slice of the image.
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            auto size = fs::file_size(store / c.names[i]);
            EXPECT_EQ(size, i + 1 < c.names.size() ? kSmallPart : c.size - offset) << c.names[i];
            EXPECT_TRUE(test::HoldsPattern(store / c.names[i], offset)) << c.names[i];
            offset += size;
        }
        EXPECT_EQ(offset, c.size);
        // Reports: one file begun per stored file counting from 1, one progress per block,
        // done last, both bars full at the end.
        EXPECT_EQ(observer.Count(Report::Begun), static_cast<int>(c.names.size()));
        EXPECT_EQ(observer.Count(Report::Progress),
                  static_cast<int>((c.size + BlockSize - 1) / BlockSize));
        ASSERT_EQ(observer.reports.back().kind, Report::Done);
        const auto& last = observer.reports[observer.reports.size() - 2];
        EXPECT_EQ(last.kind, Report::Progress);
        EXPECT_EQ(last.a, 10000);
        EXPECT_EQ(last.b, 10000);
    }
}

TEST_F(SplitWriterTest, EmptySourceIsOneEmptyFileWithoutProgress) {
    auto source = dir / "pc" / "empty.iso";
    test::WriteText(source, "");
    auto result = Write(source);
    ASSERT_EQ(result.outcome, WriteOutcome::Complete);
    EXPECT_EQ(FolderNames(store), std::set<std::string>{"empty.iso"});
    EXPECT_EQ(fs::file_size(store / "empty.iso"), 0u);
    ASSERT_EQ(observer.reports.size(), 2u);
    EXPECT_EQ(observer.reports[0].kind, Report::Begun);
    EXPECT_EQ(observer.reports[0].a, 1);
    EXPECT_EQ(observer.reports[1].kind, Report::Done);
}

TEST_F(SplitWriterTest, RefusesAnImageLargerThanTwentyFourPartsBeforeWriting) {
    auto source = dir / "pc" / "huge.iso";
    test::MakeSparseFile(source, MaxImageSize(kSmallPart) + 1);
    auto result = Write(source);
    EXPECT_EQ(result.outcome, WriteOutcome::Refused);
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->Message().find("too large"), std::string::npos);
    EXPECT_TRUE(FolderNames(store).empty());
    ASSERT_EQ(observer.reports.size(), 1u);
    EXPECT_EQ(observer.reports[0].kind, Report::Done);
}

TEST_F(SplitWriterTest, StopBeforeTheFirstFileCreatesNothing) {
    auto source = dir / "pc" / "a.iso";
    test::WritePatternFile(source, 3 * BlockSize);
    stop = true;
    auto result = Write(source);
    EXPECT_EQ(result.outcome, WriteOutcome::Stopped);
    EXPECT_TRUE(FolderNames(store).empty());
    ASSERT_EQ(observer.reports.size(), 1u);
    EXPECT_EQ(observer.reports[0].kind, Report::Done);
}

TEST_F(SplitWriterTest, StopMidImageRemovesTheFilesOfThisImageOnly) {
    // An image written earlier stays; the one stopped in its second stored file leaves nothing.
    test::WriteText(store / "earlier.iso", "kept");
    auto source = dir / "pc" / "b.iso";
    test::WritePatternFile(source, 3 * kSmallPart);
    observer.onReport = [&](const std::vector<Report>& reports) {
        if (reports.back().kind == Report::Progress && observer.Count(Report::Progress) == 3) {
            stop = true;  // during the second stored file
        }
    };
    auto result = Write(source);
    EXPECT_EQ(result.outcome, WriteOutcome::Stopped);
    EXPECT_EQ(FolderNames(store), std::set<std::string>{"earlier.iso"});
    EXPECT_EQ(observer.Count(Report::Progress), 3);  // no block after the stop
    EXPECT_EQ(observer.Count(Report::Begun), 2);
    EXPECT_EQ(observer.reports.back().kind, Report::Done);
    EXPECT_TRUE(test::HoldsPattern(source, 0));  // the source is untouched
}

TEST_F(SplitWriterTest, StopFromAnotherThreadEndsWithinABlock) {
    auto source = dir / "pc" / "c.iso";
    test::WritePatternFile(source, 20 * kSmallPart);
    std::atomic<int> progress{0};
    observer.onReport = [&](const std::vector<Report>& reports) {
        if (reports.back().kind == Report::Progress) {
            progress.fetch_add(1);
            while (progress.load() == 5 && !stop.load()) {
                std::this_thread::yield();  // wait for the other thread's stop
            }
        }
    };
    WriteResult result;
    std::thread worker([&] { result = Write(source, kSmallPart * 20); });
    while (progress.load() < 5) {
        std::this_thread::yield();
    }
    stop = true;
    worker.join();
    EXPECT_EQ(result.outcome, WriteOutcome::Stopped);
    EXPECT_EQ(progress.load(), 5);
    EXPECT_TRUE(FolderNames(store).empty());
}

TEST_F(SplitWriterTest, FailuresNameTheFileAndLeaveNoPartialImage) {
    auto source = dir / "pc" / "d.iso";
    test::WritePatternFile(source, 3 * kSmallPart);

    // A missing source: nothing is created.
    auto missing = Write(dir / "pc" / "missing.iso", kSmallPart, 0, 1);
    EXPECT_EQ(missing.outcome, WriteOutcome::Failed);
    ASSERT_TRUE(missing.error);
    EXPECT_NE(missing.error->Message().find("missing.iso"), std::string::npos);
    EXPECT_TRUE(FolderNames(store).empty());
    EXPECT_EQ(observer.reports.back().kind, Report::Done);

    // A folder holds the name of the second stored file: refused before anything is written.
    fs::create_directory(store / "d.is1");
    auto blocked = Write(source);
    EXPECT_EQ(blocked.outcome, WriteOutcome::Refused);
    ASSERT_TRUE(blocked.error);
    EXPECT_NE(blocked.error->Message().find("d.is1"), std::string::npos);
    EXPECT_FALSE(blocked.wroteFiles);
    EXPECT_EQ(FolderNames(store), std::set<std::string>{"d.is1"});
    fs::remove(store / "d.is1");

    // A store folder that does not exist.
    fs::remove_all(store);
    auto noStore = Write(source);
    EXPECT_EQ(noStore.outcome, WriteOutcome::Failed);
    EXPECT_FALSE(fs::exists(store));
}

TEST_F(SplitWriterTest, RefusesASourceThatIsOneOfItsOwnStoredFiles) {
    // Picked from the store itself, or reaching a chain name through a hard link.
    auto inStore = store / "e.iso";
    test::WritePatternFile(inStore, 3 * kSmallPart, 7);
    auto result = Write(inStore);
    EXPECT_EQ(result.outcome, WriteOutcome::Refused);
    EXPECT_EQ(fs::file_size(inStore), 3 * kSmallPart);
    EXPECT_TRUE(test::HoldsPattern(inStore, 0, 7));

    auto source = dir / "pc" / "f.iso";
    test::WritePatternFile(source, 3 * kSmallPart, 8);
    fs::create_hard_link(source, store / "f.is2");
    auto linked = Write(source);
    EXPECT_EQ(linked.outcome, WriteOutcome::Refused);
    EXPECT_FALSE(fs::exists(store / "f.iso"));
    EXPECT_TRUE(test::HoldsPattern(source, 0, 8));
    EXPECT_EQ(fs::file_size(source), 3 * kSmallPart);
}

TEST_F(SplitWriterTest, CompletedWriteRemovesStaleChainFilesOfALongerImage) {
    for (const char* name : {"g.iso", "g.is1", "g.is2", "g.is3", "g.isa"}) {
        test::WriteText(store / name, "old");
    }
    test::WriteText(store / "g.isz", "outside the chain");
    test::WriteText(store / "G.is5", "other case: another image's file on a case-keeping disk");
    auto source = dir / "pc" / "g.iso";
    test::WritePatternFile(source, kSmallPart + 5);
    auto result = Write(source);
    ASSERT_EQ(result.outcome, WriteOutcome::Complete);
    EXPECT_EQ(FolderNames(store), (std::set<std::string>{"g.iso", "g.is1", "g.isz", "G.is5"}));
    EXPECT_EQ(fs::file_size(store / "g.is1"), 5u);
}

TEST_F(SplitWriterTest, KeepsNonAsciiNames) {
    const std::string name = "Film\xC3\xA9 \xE6\x98\xA0\xE7\x94\xBB.iso";  // "Filmé 映画.iso"
    auto source = dir / "pc" / platform::PathFromUtf8(name);
    test::WritePatternFile(source, kSmallPart + BlockSize);
    auto result = Write(source);
    ASSERT_EQ(result.outcome, WriteOutcome::Complete);
    const std::string part = "Film\xC3\xA9 \xE6\x98\xA0\xE7\x94\xBB.is1";
    EXPECT_EQ(FolderNames(store), (std::set<std::string>{name, part}));
    EXPECT_TRUE(test::HoldsPattern(store / platform::PathFromUtf8(part), kSmallPart));
}

TEST_F(SplitWriterTest, ProgressCountsTheRunAndTheImage) {
    // The second image of a run: the total bar starts above zero and ends full.
    auto source = dir / "pc" / "h.iso";
    test::WritePatternFile(source, 2 * kSmallPart);
    std::uint64_t before = 3 * BlockSize;
    auto result = Write(source, kSmallPart, before, before + 2 * kSmallPart);
    ASSERT_EQ(result.outcome, WriteOutcome::Complete);
    std::vector<ProgressValues> seen;
    for (const auto& r : observer.reports) {
        if (r.kind == Report::Progress) {
            seen.push_back({r.a, r.b});
        }
    }
    const std::vector<ProgressValues> expected = {
        {5714, 2500}, {7142, 5000}, {8571, 7500}, {10000, 10000}};
    EXPECT_EQ(seen, expected);
}

// The run of the worked example: A of 3 000 000 000 bytes, then B of 10 000 000 000 bytes in
// three stored files, checked against the block sequence the writer follows.
TEST(ProgressOfTest, ReproducesTheWorkedExampleOfImageB) {
    const std::uint64_t before = 3000000000ULL;
    const std::uint64_t size = 10000000000ULL;
    const std::uint64_t grand = before + size;
    EXPECT_EQ(ProgressOf(before, BlockSize, grand, size), (ProgressValues{2307, 0}));
    EXPECT_EQ(ProgressOf(before, PartSize, grand, size), (ProgressValues{5610, 4293}));

    int reports = 0;
    ProgressValues last;
    for (std::uint64_t remaining = size, offset = 0; remaining > 0;) {
        std::uint64_t part = std::min(remaining, PartSize);
        for (std::uint64_t written = 0; written < part;) {
            written += std::min<std::uint64_t>(BlockSize, part - written);
            last = ProgressOf(before, offset + written, grand, size);
            ++reports;
        }
        offset += part;
        remaining -= part;
    }
    EXPECT_EQ(reports, 76294);
    EXPECT_EQ(last, (ProgressValues{10000, 10000}));
    EXPECT_EQ(ProgressOf(0, 0, 0, 0), (ProgressValues{0, 0}));
}

}  // namespace
}  // namespace tessaly::store
