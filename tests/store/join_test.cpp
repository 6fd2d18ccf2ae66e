#include "store/join.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "store/naming.h"
#include "store/reason.h"
#include "store/split_writer.h"
#include "support/immutable.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test::FolderNames;
using test::TempDir;

// Small parts drive the chain logic; a whole number of blocks, as on the device.
constexpr std::uint64_t kSmallPart = 2 * BlockSize;

class RecordingObserver : public JoinObserver {
  public:
    std::function<void(std::uint64_t)> onBlock;
    std::vector<std::pair<int, std::uint64_t>> measured;
    std::vector<int> begun;
    std::vector<std::uint64_t> blocks;

    void Measured(int fileCount, std::uint64_t imageTotal) override {
        measured.emplace_back(fileCount, imageTotal);
    }
    void FileBegun(int partCounter, int fileCount) override {
        EXPECT_EQ(measured.size(), 1u);
        EXPECT_EQ(fileCount, measured.front().first);
        begun.push_back(partCounter);
    }
    void Block(std::uint64_t targetSize) override {
        blocks.push_back(targetSize);
        if (onBlock) {
            onBlock(targetSize);
        }
    }
};

class JoinImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(store);
        fs::create_directories(pc);
        fs::create_directories(back);
    }

    // Puts an image into the store with the split writer, as a transfer does.
    void Store(const std::string& name, std::uint64_t size) {
        test::WritePatternFile(pc / name, size);
        WriteRequest request;
        request.source = pc / name;
        request.storeFolder = store;
        request.partSize = kSmallPart;
        WriteObserver quiet;
        auto written = WriteImage(request, quiet);
        ASSERT_EQ(written.Outcome(), WriteOutcome::Complete) << written.error->Message();
    }

    JoinResult Join(const std::string& image, const fs::path& target) {
        JoinRequest request;
        request.storeFolder = store;
        request.image = image;
        request.target = target;
        request.partSize = kSmallPart;
        request.stop = &stop;
        return JoinImage(request, observer);
    }

    // A failed or stopped join leaves the earlier file of the target's name and nothing else.
    void ExpectEarlierTargetKept() {
        EXPECT_EQ(FolderNames(back), std::set<std::string>{"x.iso"});
        EXPECT_TRUE(test::HoldsPattern(back / "x.iso", 0, 7));
    }

    TempDir dir;
    fs::path store = dir / "dev" / "_iso";
    fs::path pc = dir / "pc";
    fs::path back = dir / "back";
    std::atomic<bool> stop{false};
    RecordingObserver observer;
};

TEST_F(JoinImageTest, RoundTripGivesTheSameBytes) {
    struct Case {
        std::string name;
        std::uint64_t size;
        int fileCount;
    };
    const Case cases[] = {
        {"empty.iso", 0, 1},
        {"one.iso", 1000, 1},
        {"exact.iso", kSmallPart, 1},
        {"two.iso", kSmallPart + 1, 2},
        {"Übung – Ä.iso", 2 * kSmallPart + 12345, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        observer = RecordingObserver();
        Store(c.name, c.size);

        auto result = Join(c.name, back / c.name);

        ASSERT_EQ(result.outcome, JoinOutcome::Complete) << result.error->Message();
        EXPECT_EQ(test::Digest(back / c.name), test::Digest(pc / c.name));
        EXPECT_EQ(fs::file_size(back / c.name), c.size);
        EXPECT_EQ(result.imageSize, std::min(c.size, kSmallPart));
        EXPECT_EQ(result.imageTotal, c.size);
        EXPECT_EQ(result.fileCount, c.fileCount);
        EXPECT_EQ(result.targetSize, c.size);
        EXPECT_EQ(observer.measured,
                  (std::vector<std::pair<int, std::uint64_t>>{{c.fileCount, c.size}}));
        std::vector<int> counters;
        for (int i = 1; i <= c.fileCount; ++i) {
            counters.push_back(i);
        }
        EXPECT_EQ(observer.begun, counters);
        // One report per block and one once the target is flushed, each the bytes the device
        // has taken, never going back; an empty image has one, for its empty file.
        ASSERT_FALSE(observer.blocks.empty());
        EXPECT_EQ(observer.blocks.back(), c.size);
        EXPECT_TRUE(std::is_sorted(observer.blocks.begin(), observer.blocks.end()));
        EXPECT_EQ(observer.blocks.size(), (c.size + BlockSize - 1) / BlockSize + 1);
    }
    // No partial file is left beside the joined ones.
    EXPECT_EQ(FolderNames(back).size(), std::size(cases));
}

// Chains the store cannot join: the join names the stored file that is missing and leaves an
// earlier file of the target's name as it was.
// The status rule decides: an image it does not call complete is refused before anything is
// created, with what is missing.
TEST_F(JoinImageTest, IncompleteImageIsRefusedNamingWhatIsMissing) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::uint64_t>> files;
        const char* image;
        const char* missing;  // words of the refusal
        Reason reason;
    };
    const Case cases[] = {
        {"second part without the first",
         {{"x.iso", kSmallPart}, {"x.is2", 10}},
         "x.iso",
         "the missing x.is1",
         Reason::Incomplete},
        {"own file above the part size",
         {{"x.iso", kSmallPart + 5}},
         "x.iso",
         "x.iso holds",
         Reason::Incomplete},
        {"a stray part outside the chain",
         {{"x.iso", kSmallPart}, {"x.isz", 1}},
         "x.iso",
         "x.isz is not a name of the chain",
         Reason::Incomplete},
        {"a short part before the last",
         {{"x.iso", 10}, {"x.is1", 10}},
         "x.iso",
         "x.iso holds",
         Reason::Incomplete},
        {"a part name, no image",
         {{"x.iso", kSmallPart}, {"x.is1", 10}},
         "x.is1",
         "no image of the store",
         Reason::NoImage},
        {"no such entry", {}, "none.iso", "no image of the store", Reason::NoImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        observer = RecordingObserver();
        fs::remove_all(store);
        fs::create_directories(store);
        for (const auto& [name, size] : c.files) {
            test::WritePatternFile(store / name, size);
        }
        test::WritePatternFile(back / "x.iso", 1000, 7);

        auto result = Join(c.image, back / "x.iso");

        EXPECT_EQ(result.outcome, JoinOutcome::Incomplete);
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->kind, c.reason);
        EXPECT_NE(result.error->Message().find(c.missing), std::string::npos)
            << result.error->Message();
        EXPECT_NE(result.error->Message().find(c.image), std::string::npos);
        EXPECT_TRUE(observer.blocks.empty());
        ExpectEarlierTargetKept();
    }
}

TEST_F(JoinImageTest, PartialNameFitsForTheLongestName) {
    const std::string name = std::string(251, 'n') + ".iso";
    Store(name, kSmallPart + 3);
    auto result = Join(name, back / name);
    ASSERT_EQ(result.outcome, JoinOutcome::Complete) << result.error->Message();
    EXPECT_EQ(FolderNames(back), std::set<std::string>{name});
}

// A stored file that shrinks while it is copied ends the join instead of looping; one that grows
// gives only the bytes it had when it was opened.
TEST_F(JoinImageTest, CopiesExactlyTheMeasuredSizeOfEachStoredFile) {
    Store("x.iso", kSmallPart + 100);
    test::WritePatternFile(back / "x.iso", 1000, 7);

    observer.onBlock = [&](std::uint64_t) {
        if (observer.blocks.size() == 1) {  // after the first block
            fs::resize_file(store / "x.iso", BlockSize + 10);
        }
    };
    auto shrunk = Join("x.iso", back / "x.iso");
    EXPECT_EQ(shrunk.outcome, JoinOutcome::Failed);
    ASSERT_TRUE(shrunk.error.has_value());
    EXPECT_EQ(shrunk.error->path, (store / "x.iso").string());
    ExpectEarlierTargetKept();

    Store("x.iso", kSmallPart + 100);
    observer = RecordingObserver();
    observer.onBlock = [&](std::uint64_t) {
        if (observer.blocks.size() == 1) {  // after the first block
            std::FILE* own = std::fopen((store / "x.iso").c_str(), "ab");
            std::fputs("appended while copying", own);
            std::fclose(own);
        }
    };
    auto grown = Join("x.iso", back / "x.iso");
    ASSERT_EQ(grown.outcome, JoinOutcome::Complete) << grown.error->Message();
    EXPECT_EQ(test::Digest(back / "x.iso"), test::Digest(pc / "x.iso"));
}

// A target that reaches one of the image's stored files would destroy what the join reads.
TEST_F(JoinImageTest, RefusesATargetThatIsAStoredFile) {
    Store("x.iso", kSmallPart + 100);
    fs::create_hard_link(store / "x.iso", back / "linked.iso");
    fs::create_hard_link(store / "x.is1", back / "linked.is1");
    fs::create_directory_symlink(store, pc / "device");
    const fs::path targets[] = {store / "x.iso", back / "linked.iso", back / "linked.is1",
                                pc / "device" / "x.iso", pc / "device" / "x.is1"};
    auto storeBefore = FolderNames(store);
    auto backBefore = FolderNames(back);
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        observer = RecordingObserver();

        auto result = Join("x.iso", target);

        EXPECT_EQ(result.outcome, JoinOutcome::Refused);
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->path, target.string());
        EXPECT_TRUE(observer.blocks.empty());
        EXPECT_EQ(FolderNames(store), storeBefore);
        EXPECT_EQ(FolderNames(back), backBefore);
        EXPECT_TRUE(test::HoldsPattern(store / "x.iso", 0));
        EXPECT_TRUE(test::HoldsPattern(store / "x.is1", kSmallPart));
    }
}

TEST_F(JoinImageTest, StopRemovesThePartialTarget) {
    Store("x.iso", 2 * kSmallPart + 5);
    test::WritePatternFile(back / "x.iso", 1000, 7);
    // Stopped before the first block, after the first, and in the second stored file.
    for (std::size_t stopAfter : {0, 1, 3}) {
        SCOPED_TRACE(stopAfter);
        observer = RecordingObserver();
        stop = stopAfter == 0;
        observer.onBlock = [&](std::uint64_t) { stop = observer.blocks.size() >= stopAfter; };

        auto result = Join("x.iso", back / "x.iso");

        EXPECT_EQ(result.outcome, JoinOutcome::Stopped);
        // Within one block of the flag.
        EXPECT_EQ(observer.blocks.size(), stopAfter);
        ExpectEarlierTargetKept();
    }
}

TEST_F(JoinImageTest, TargetFolderRefusingNewFilesFails) {
    Store("x.iso", 1000);
    test::WritePatternFile(back / "x.iso", 1000, 7);
    test::Immutable locked(back);
    if (!locked.applied()) {
        GTEST_SKIP() << "no immutable flag on this file system: a folder refusing new files "
                        "cannot be made";
    }

    auto result = Join("x.iso", back / "x.iso");

    EXPECT_EQ(result.outcome, JoinOutcome::Failed);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->code, std::errc::operation_not_permitted);
    ExpectEarlierTargetKept();
}

// The process's file size limit makes a write fail part-way, as a full disk would.
TEST_F(JoinImageTest, WriteFailingPartWayRemovesThePartialTarget) {
    Store("x.iso", 2 * kSmallPart + 5);
    test::WritePatternFile(back / "x.iso", 1000, 7);
    struct FileSizeLimit {
        rlimit saved{};
        void (*savedHandler)(int) = nullptr;
        explicit FileSizeLimit(rlim_t bytes) {
            ::getrlimit(RLIMIT_FSIZE, &saved);
            savedHandler = ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = saved;
            limit.rlim_cur = bytes;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ~FileSizeLimit() {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            ::signal(SIGXFSZ, savedHandler);
        }
    };

    JoinResult result;
    {
        FileSizeLimit limit(kSmallPart + 1000);
        result = Join("x.iso", back / "x.iso");
    }

    EXPECT_EQ(result.outcome, JoinOutcome::Failed);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->code, std::errc::file_too_large);
    EXPECT_NE(result.error->path.find("x.iso"), std::string::npos);
    ExpectEarlierTargetKept();
}

// Two joins of one image into one target at once, the second begun while the first copies: the
// first's "complete" holds when it returns, and neither joins into the other's file.
TEST_F(JoinImageTest, TwoJoinsOfOneTargetAtOnceEachWriteTheirOwnFile) {
    constexpr std::uint64_t kSize = 2 * kSmallPart + 5;
    Store("x.iso", kSize);
    std::mutex mutex;
    std::condition_variable changed;
    bool secondBegun = false;
    bool firstEnded = false;
    JoinResult second;
    std::thread secondJoin;
    observer.onBlock = [&](std::uint64_t) {
        if (observer.blocks.size() != 1) {
            return;
        }
        secondJoin = std::thread([&] {
            RecordingObserver secondObserver;
            secondObserver.onBlock = [&](std::uint64_t) {
                std::unique_lock lock(mutex);
                if (!secondBegun) {  // has a block in its partial file, then waits for the first
                    secondBegun = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return firstEnded; });
                }
            };
            JoinRequest request;
            request.storeFolder = store;
            request.image = "x.iso";
            request.target = back / "x.iso";
            request.partSize = kSmallPart;
            second = JoinImage(request, secondObserver);
        });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return secondBegun; });
    };

    auto first = Join("x.iso", back / "x.iso");
    std::error_code ec;
    const auto sizeWhenFirstEnded = fs::file_size(back / "x.iso", ec);
    {
        std::lock_guard lock(mutex);
        firstEnded = true;
    }
    changed.notify_all();
    secondJoin.join();

    ASSERT_EQ(first.outcome, JoinOutcome::Complete) << first.error->Message();
    EXPECT_EQ(sizeWhenFirstEnded, kSize);
    // The second finds the first's copy under the name and leaves it.
    EXPECT_EQ(second.outcome, JoinOutcome::Failed);
    ASSERT_TRUE(second.error.has_value());
    EXPECT_EQ(second.error->kind, ErrorKind::Exists) << second.error->Message();
    EXPECT_EQ(FolderNames(back), std::set<std::string>{"x.iso"});
    EXPECT_EQ(test::Digest(back / "x.iso"), test::Digest(pc / "x.iso"));
}

// The join replaces the file that had the target's name when it began, the one its caller chose
// to replace; a file that another program gives that name while the join copies is left as it is.
TEST_F(JoinImageTest, AFileGivenTheTargetsNameMeanwhileIsLeftAsItIs) {
    struct Case {
        const char* label;
        bool earlier;  // a file has the name when the join begins
        std::function<void(const fs::path&)> meanwhile;
        JoinOutcome outcome;
        unsigned seed;  // of the file that has the name at the end
    };
    const auto putThere = [](const fs::path& target) {
        test::WritePatternFile(target.parent_path() / ".download", 300, 9);
        fs::rename(target.parent_path() / ".download", target);
    };
    const Case cases[] = {
        {"no file at first, one put there", false, putThere, JoinOutcome::Failed, 9},
        {"the earlier file replaced by another", true, putThere, JoinOutcome::Failed, 9},
        {"the earlier file removed", true, [](const fs::path& t) { fs::remove(t); },
         JoinOutcome::Complete, 1},
        {"the earlier file left alone", true, [](const fs::path&) {}, JoinOutcome::Complete, 1},
    };
    Store("x.iso", kSmallPart + 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(back);
        fs::create_directories(back);
        if (c.earlier) {
            test::WritePatternFile(back / "x.iso", 1000, 7);
        }
        observer = RecordingObserver();
        observer.onBlock = [&](std::uint64_t) {
            if (observer.blocks.size() == 1) {
                c.meanwhile(back / "x.iso");
            }
        };

        auto result = Join("x.iso", back / "x.iso");

        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.error.has_value(), c.outcome == JoinOutcome::Failed);
        if (c.outcome == JoinOutcome::Failed && result.error) {
            EXPECT_EQ(result.error->kind, ErrorKind::Exists) << result.error->Message();
            EXPECT_EQ(result.error->path, (back / "x.iso").string());
        }
        EXPECT_EQ(FolderNames(back), std::set<std::string>{"x.iso"});
        EXPECT_TRUE(test::HoldsPattern(back / "x.iso", 0, c.seed));
    }
}

// A killed join leaves its partial file; the next join of that target removes it, unless a join
// still holds it, and leaves every other file, links and the partial files of other targets.
TEST_F(JoinImageTest, LeftoversOfKilledJoinsOfTheTargetAreRemovedAndNoOtherFile) {
    Store("x.iso", kSmallPart + 100);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(NameHash("x.iso")));
    const std::string stem = std::string(".tessaly-partial-") + hash;
    const std::string killed = stem + "-0badcafe";
    const std::string held = stem + "-12345678";
    const std::string link = stem + "-87654321";
    const std::string otherTarget = ".tessaly-partial-0000000000000000-0badcafe";
    for (const std::string& name : {stem, killed, held, otherTarget, std::string("x.iso.part")}) {
        test::WritePatternFile(back / name, 1000, 7);
    }
    test::WritePatternFile(pc / "kept.iso", 10, 3);
    fs::create_symlink(pc / "kept.iso", back / link);
    auto running = platform::File::OpenRead(back / held);
    ASSERT_TRUE(running && running.value().LockInUse());

    auto result = Join("x.iso", back / "x.iso");

    ASSERT_EQ(result.outcome, JoinOutcome::Complete) << result.error->Message();
    EXPECT_EQ(FolderNames(back),
              (std::set<std::string>{"x.iso", held, link, otherTarget, "x.iso.part"}));
    EXPECT_TRUE(test::HoldsPattern(pc / "kept.iso", 0, 3));
    EXPECT_EQ(fs::file_size(pc / "kept.iso"), 10u);
}

}  // namespace
}  // namespace tessaly::store
