#include "store/split_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "store/reason.h"
#include "support/temp_dir.h"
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
    // The chain's names are written out, not built with the naming functions the writer uses.
    std::vector<std::string> all24 = {"Film.iso"};
    for (char c : std::string("123456789abcdefghijklmn")) {
        all24.push_back(std::string("Film.is") + c);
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
        ASSERT_EQ(result.Outcome(), WriteOutcome::Complete) << result.error->Message();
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
        // Reports: the measured size and file count first, one file begun per stored file
        // counting from 1, one progress per block and one more per stored file once it is
        // flushed, done last, every byte counted at the end.
        EXPECT_EQ(observer.imageSize, c.size);
        EXPECT_EQ(observer.files, static_cast<int>(c.names.size()));
        EXPECT_EQ(observer.Count(Report::Begun), static_cast<int>(c.names.size()));
        EXPECT_EQ(observer.Count(Report::Progress),
                  static_cast<int>((c.size + BlockSize - 1) / BlockSize + c.names.size()));
        ASSERT_EQ(observer.reports.back().kind, Report::Done);
        const auto& last = observer.reports[observer.reports.size() - 2];
        EXPECT_EQ(last.kind, Report::Progress);
        EXPECT_EQ(last.bytes, c.size);
    }
}

TEST_F(SplitWriterTest, EmptySourceIsOneEmptyFileWithoutProgress) {
    auto source = dir / "pc" / "empty.iso";
    test::WriteText(source, "");
    auto result = Write(source);
    ASSERT_EQ(result.Outcome(), WriteOutcome::Complete);
    EXPECT_EQ(FolderNames(store), std::set<std::string>{"empty.iso"});
    EXPECT_EQ(fs::file_size(store / "empty.iso"), 0u);
    ASSERT_EQ(observer.reports.size(), 2u);
    EXPECT_EQ(observer.reports[0].kind, Report::Begun);
    EXPECT_EQ(observer.reports[0].counter, 1);
    EXPECT_EQ(observer.reports[1].kind, Report::Done);
}

TEST_F(SplitWriterTest, RefusesAnImageLargerThanTwentyFourPartsBeforeWriting) {
    auto source = dir / "pc" / "huge.iso";
    test::MakeSparseFile(source, MaxImageSize(kSmallPart) + 1);
    auto result = Write(source);
    EXPECT_EQ(result.Outcome(), WriteOutcome::Refused);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, Reason::TooLarge);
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
    EXPECT_EQ(result.Outcome(), WriteOutcome::Stopped);
    EXPECT_TRUE(FolderNames(store).empty());
    ASSERT_EQ(observer.reports.size(), 1u);
    EXPECT_EQ(observer.reports[0].kind, Report::Done);
}

TEST_F(SplitWriterTest, StopMidImageRemovesTheFilesOfThisImageOnly) {
    // An image written earlier stays; the one stopped in its second stored file leaves nothing.
    test::WriteText(store / "earlier.iso", "kept");
    auto source = dir / "pc" / "b.iso";
    test::WritePatternFile(source, 3 * kSmallPart);
    int progressAtStop = 0;
    observer.onReport = [&](const std::vector<Report>& reports) {
        if (reports.back().kind == Report::Progress && observer.Count(Report::Begun) == 2 &&
            !stop) {
            stop = true;  // after the first block of the second stored file
            progressAtStop = observer.Count(Report::Progress);
        }
    };
    auto result = Write(source);
    EXPECT_EQ(result.Outcome(), WriteOutcome::Stopped);
    EXPECT_EQ(FolderNames(store), std::set<std::string>{"earlier.iso"});
    ASSERT_GT(progressAtStop, 0);
    EXPECT_EQ(observer.Count(Report::Progress), progressAtStop);  // no block after the stop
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
    EXPECT_EQ(result.Outcome(), WriteOutcome::Stopped);
    EXPECT_EQ(progress.load(), 5);
    EXPECT_TRUE(FolderNames(store).empty());
}

TEST_F(SplitWriterTest, FailuresNameTheFileAndLeaveNoPartialImage) {
    auto source = dir / "pc" / "d.iso";
    test::WritePatternFile(source, 3 * kSmallPart);

    // A missing source: nothing is created.
    auto missing = Write(dir / "pc" / "missing.iso", kSmallPart);
    EXPECT_EQ(missing.Outcome(), WriteOutcome::Failed);
    ASSERT_TRUE(missing.error);
    EXPECT_NE(missing.error->Message().find("missing.iso"), std::string::npos);
    EXPECT_TRUE(FolderNames(store).empty());
    EXPECT_EQ(observer.reports.back().kind, Report::Done);

    // A folder holds the name of the second stored file: refused before anything is written.
    fs::create_directory(store / "d.is1");
    auto blocked = Write(source);
    EXPECT_EQ(blocked.Outcome(), WriteOutcome::Refused);
    ASSERT_TRUE(blocked.error);
    EXPECT_NE(blocked.error->Message().find("d.is1"), std::string::npos);
    EXPECT_FALSE(WroteFiles(blocked.end));
    EXPECT_EQ(FolderNames(store), std::set<std::string>{"d.is1"});
    fs::remove(store / "d.is1");

    // A store folder that does not exist.
    fs::remove_all(store);
    auto noStore = Write(source);
    EXPECT_EQ(noStore.Outcome(), WriteOutcome::Failed);
    EXPECT_FALSE(fs::exists(store));
}

TEST_F(SplitWriterTest, RefusesASourceThatIsOneOfItsOwnStoredFiles) {
    // Picked from the store itself, or reaching a chain name through a hard link.
    auto inStore = store / "e.iso";
    test::WritePatternFile(inStore, 3 * kSmallPart, 7);
    auto result = Write(inStore);
    EXPECT_EQ(result.Outcome(), WriteOutcome::Refused);
    EXPECT_EQ(fs::file_size(inStore), 3 * kSmallPart);
    EXPECT_TRUE(test::HoldsPattern(inStore, 0, 7));

    auto source = dir / "pc" / "f.iso";
    test::WritePatternFile(source, 3 * kSmallPart, 8);
    fs::create_hard_link(source, store / "f.is2");
    auto linked = Write(source);
    EXPECT_EQ(linked.Outcome(), WriteOutcome::Refused);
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
    ASSERT_EQ(result.Outcome(), WriteOutcome::Complete);
    EXPECT_EQ(FolderNames(store), (std::set<std::string>{"g.iso", "g.is1", "g.isz", "G.is5"}));
    EXPECT_EQ(fs::file_size(store / "g.is1"), 5u);
}

TEST_F(SplitWriterTest, KeepsNonAsciiNames) {
    const std::string name = "Film\xC3\xA9 \xE6\x98\xA0\xE7\x94\xBB.iso";  // "Filmé 映画.iso"
    auto source = dir / "pc" / platform::PathFromUtf8(name);
    test::WritePatternFile(source, kSmallPart + BlockSize);
    auto result = Write(source);
    ASSERT_EQ(result.Outcome(), WriteOutcome::Complete);
    const std::string part = "Film\xC3\xA9 \xE6\x98\xA0\xE7\x94\xBB.is1";
    EXPECT_EQ(FolderNames(store), (std::set<std::string>{name, part}));
    EXPECT_TRUE(test::HoldsPattern(store / platform::PathFromUtf8(part), kSmallPart));
}

// Progress counts the image's bytes that the device has taken, across its stored files, never
// restarting at a new stored file. A small stored file is taken as a whole when it is flushed,
// so its blocks report the bytes taken before it, and its flush reports its end.
TEST_F(SplitWriterTest, ProgressCountsTheImagesBytesAcrossItsStoredFiles) {
    auto source = dir / "pc" / "h.iso";
    test::WritePatternFile(source, 2 * kSmallPart - 5);
    auto result = Write(source, kSmallPart);
    ASSERT_EQ(result.Outcome(), WriteOutcome::Complete);
    std::vector<std::uint64_t> seen;
    for (const auto& r : observer.reports) {
        if (r.kind == Report::Progress) {
            seen.push_back(r.bytes);
        }
    }
    const std::vector<std::uint64_t> expected = {
        0, 0, 2 * BlockSize, 2 * BlockSize, 2 * BlockSize, 4 * BlockSize - 5};
    EXPECT_EQ(seen, expected);
}

// What a run that did not complete left says what is wrong; what mends it is a value of its own,
// which each front end words, and a run that left nothing to mend has none.
TEST(LeftOnDeviceTest, EachEndOfARunHasItsRemedy) {
    const Error stayed = MakeError("/store/x.iso", "still there");
    struct Row {
        const char* label;
        WriteResult result;
        const char* text;
        Remedy remedy;
    };
    const auto result = [](auto set) {
        WriteResult r;
        set(r);
        return r;
    };
    const Row rows[] = {
        {"nothing written", result([](WriteResult&) {}), "nothing was written to the device",
         Remedy::None},
        {"written, removed", result([](WriteResult& r) { r.end = RunEnd::FailedUndone; }),
         "the files written for it were removed", Remedy::None},
        {"placed, unconfirmed", result([](WriteResult& r) { r.end = RunEnd::FailedLeftToConfirm; }),
         "its files are in place, but the device did not confirm the last steps",
         Remedy::FixOrTransferCompletesThem},
        {"written, not placed", result([&](WriteResult& r) {
             r.end = RunEnd::FailedLeftToPlace;
             r.notRemoved = {stayed};
         }),
         "it was written whole but not yet put in place (/store/x.iso: still there)",
         Remedy::FixOrTransferPutsItInPlace},
        {"undo left", result([&](WriteResult& r) {
             r.end = RunEnd::FailedLeftToUndo;
             r.notRemoved = {stayed};
         }),
         "what was written for it could not all be removed yet (still there), and the earlier "
         "image stays",
         Remedy::FixOrTransferFinishesRemovingIt},
    };
    for (const Row& row : rows) {
        const LeftBehind left = LeftOnDevice(row.result);
        EXPECT_EQ(left.text, row.text) << row.label;
        EXPECT_EQ(left.remedy, row.remedy) << row.label;
    }
}

}  // namespace
}  // namespace tessaly::store
