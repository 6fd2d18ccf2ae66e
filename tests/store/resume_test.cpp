// A transfer cut short by a kill or a device error leaves what it flushed, with a record of it;
// the next transfer of the same source checks what was kept against the source and writes only
// what is missing. Whatever the record says, the image that results is the source's, byte for
// byte.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "in_child.h"
#include "store/internal/resume_record.h"
#include "store/interrupted.h"
#include "store/reason.h"
#include "store/split_writer.h"
#include "store/transfer_names.h"
#include "support/fat32_volume.h"
#include "support/temp_dir.h"
#include "writer_fixture.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Parts of four blocks, a range recorded at every block: an image of three parts and a half.
constexpr std::uint64_t kPart = 4 * BlockSize;
constexpr std::uint64_t kRange = BlockSize;
constexpr std::uint64_t kImage = 3 * kPart + 2 * BlockSize + 77;

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ContinuingObserver : public RecordingObserver {
  public:
    void Continued(std::uint64_t keptBytes, int wholeFiles, std::uint64_t partialBytes) override {
        continued = {keptBytes, wholeFiles, partialBytes};
        if (onContinued) {
            onContinued();
        }
    }
    // Called once the kept files are checked, before the first missing byte is written.
    std::function<void()> onContinued;
    struct Kept {
        std::uint64_t bytes;
        int wholeFiles;
        std::uint64_t partial;
        bool operator==(const Kept&) const = default;
    };
    std::optional<Kept> continued;
};

class ResumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store = dir / "dev" / "_iso";
        fs::create_directories(store);
        fs::create_directories(dir / "pc");
        source = dir / "pc" / "m.iso";
        test::WritePatternFile(source, kImage, 7);
    }

    WriteResult Write(Resume resume = Resume::Continue) {
        WriteRequest request;
        request.source = source;
        request.storeFolder = store;
        request.partSize = kPart;
        request.checkpointLength = range;
        request.stop = &stop;
        request.resume = resume;
        observer = {};
        observer.onReport = onReport;
        observer.onContinued = onContinued;
        return WriteImage(request, observer);
    }

    // The transfer, killed at the progress report `report` (the first is 1).
    void KilledAt(int report) {
        KilledWhen([&](const Report&) { return observer.Count(Report::Progress) == report; });
    }
    // The transfer, killed at the first progress report that `kills`.
    void KilledWhen(const std::function<bool(const Report&)>& kills) {
        onReport = [&](const std::vector<Report>& reports) {
            if (reports.back().kind == Report::Progress && kills(reports.back())) {
                ::raise(SIGKILL);
            }
        };
        const int status = InChild([&] { return Write().Outcome() == WriteOutcome::Complete; });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        onReport = {};
    }

    // The store holds m.iso whole, the source's bytes, and nothing else.
    void ExpectStoredWhole() {
        std::string joined;
        for (const auto& name : ChainNames("m.iso", PartCount(kImage, kPart))) {
            joined += Bytes(store / name);
        }
        EXPECT_TRUE(joined == Bytes(source)) << "m.iso does not hold the source's bytes";
        EXPECT_EQ(test::FolderNames(store),
                  (std::set<std::string>{"m.iso", "m.is1", "m.is2", "m.is3"}));
    }

    // The stored files of this run by position, with their inode numbers.
    std::map<int, ino_t> TempsByPosition() {
        std::map<int, ino_t> temps;
        for (const auto& entry : fs::directory_iterator(store)) {
            const auto file = ParseTransferFileName(entry.path().filename().string());
            if (file && file->kind == TransferFileKind::Temp && file->position >= 1 &&
                file->position <= MaxStoredFiles) {
                struct stat st {};
                ::stat(entry.path().c_str(), &st);
                temps[file->position] = st.st_ino;
            }
        }
        return temps;
    }

    std::optional<fs::path> RecordPath() {
        for (const auto& entry : fs::directory_iterator(store)) {
            const auto file = ParseTransferFileName(entry.path().filename().string());
            if (file && file->kind == TransferFileKind::Resume) {
                return entry.path();
            }
        }
        return std::nullopt;
    }

    test::TempDir dir;
    std::uint64_t range = kRange;  // the length of the ranges the transfers record
    fs::path store;
    fs::path source;
    std::atomic<bool> stop{false};
    ContinuingObserver observer;
    std::function<void(const std::vector<Report>&)> onReport;
    std::function<void()> onContinued;
};

// Killed at each point of the copy, the next transfer goes on from the last range flushed: the
// whole stored files it kept are the very files the killed run wrote, the progress it shows
// starts there, and the image comes out whole.
TEST_F(ResumeTest, AKilledTransferGoesOnFromWhatItFlushed) {
    // Progress reports come after each block, and once more when a file's flush ends.
    for (int report = 1; report <= 16; ++report) {
        SCOPED_TRACE("killed at progress report " + std::to_string(report));
        for (const auto& entry : fs::directory_iterator(store)) {
            fs::remove(entry.path());
        }
        KilledAt(report);
        auto record = RecordPath();
        std::optional<KeptPrefix> recorded;
        if (record) {
            auto read = ReadResumeRecord(*record);
            ASSERT_TRUE(read.ok()) << read.error().Message();
            recorded = PrefixOf(read.value());
        }
        const auto before = TempsByPosition();

        auto result = Write();
        ASSERT_EQ(result.Outcome(), WriteOutcome::Complete)
            << (result.error ? result.error->Message() : "");
        ExpectStoredWhole();
        if (!recorded || recorded->bytes == 0) {
            EXPECT_FALSE(observer.continued);
            continue;
        }
        // What the record kept, and nothing less, was kept.
        ASSERT_TRUE(observer.continued);
        EXPECT_EQ(observer.continued->bytes, recorded->bytes);
        EXPECT_EQ(observer.continued->wholeFiles, recorded->wholeFiles);
        EXPECT_EQ(result.continuedFrom, recorded->bytes);
        const auto progress =
            std::find_if(observer.reports.begin(), observer.reports.end(),
                         [](const Report& r) { return r.kind == Report::Progress; });
        ASSERT_NE(progress, observer.reports.end());
        EXPECT_EQ(progress->bytes, recorded->bytes);
        // A whole file kept is the file the killed run wrote, now under its chain name.
        const auto names = ChainNames("m.iso", PartCount(kImage, kPart));
        for (int position = 1; position <= recorded->wholeFiles; ++position) {
            struct stat st {};
            ASSERT_EQ(::stat((store / names[position - 1]).c_str(), &st), 0);
            EXPECT_EQ(st.st_ino, before.at(position))
                << names[position - 1] << " was written again";
        }
    }
}

// Ranges of two blocks, killed into the second: the first stored file holds more
// than its record. The next transfer goes on from the recorded block, writing over what follows
// it, also on a FAT32 volume whose driver cannot set a file's size. A kept file that is cut short
// after it was checked, by another program, is never taken for the bytes it held: the transfer
// fails, and the next one goes on from what is still there.
TEST_F(ResumeTest, AFileKeptInPartIsWrittenOverFromItsLastRange) {
    range = 2 * BlockSize;
    for (const bool fat32 : {false, true}) {
        for (const bool cutAfterTheCheck : {false, true}) {
            if (fat32 && cutAfterTheCheck) {
                continue;
            }
            SCOPED_TRACE(std::string(fat32 ? "FAT32" : "this machine's disk") +
                         (cutAfterTheCheck ? ", the kept file cut after the check" : ""));
            std::unique_ptr<test::Fat32Volume> volume;
            if (fat32) {
                std::string why;
                volume = test::Fat32Volume::Make(64ULL << 20, why);
                if (!volume) {
                    if (test::FixturesRequired()) {
                        ADD_FAILURE() << "a FAT32 volume is required under CI=true: " << why;
                    }
                    continue;
                }
                store = volume->root() / "_iso";
                fs::create_directory(store);
            }
            for (const auto& entry : fs::directory_iterator(store)) {
                fs::remove(entry.path());
            }
            KilledWhen([](const Report& progress) { return progress.bytes >= 3 * BlockSize; });
            const auto record = RecordPath();
            ASSERT_TRUE(record);
            auto read = ReadResumeRecord(*record);
            ASSERT_TRUE(read.ok()) << read.error().Message();
            ASSERT_EQ(PrefixOf(read.value()).bytes, 2 * BlockSize);
            const auto temps = TempsByPosition();
            ASSERT_EQ(temps.size(), 1u);
            fs::path first;
            for (const auto& entry : fs::directory_iterator(store)) {
                const auto file = ParseTransferFileName(entry.path().filename().string());
                if (file && file->kind == TransferFileKind::Temp) {
                    first = entry.path();
                }
            }
            ASSERT_GT(fs::file_size(first), 2 * BlockSize) << "nothing past its record";

            if (cutAfterTheCheck) {
                onContinued = [&] { fs::resize_file(first, BlockSize); };
                const auto cut = Write();
                onContinued = {};
                EXPECT_NE(cut.Outcome(), WriteOutcome::Complete);
                EXPECT_FALSE(fs::exists(store / "m.iso"));
                auto again = Write();
                ASSERT_EQ(again.Outcome(), WriteOutcome::Complete)
                    << (again.error ? again.error->Message() : "");
                EXPECT_FALSE(observer.continued);
                ExpectStoredWhole();
                continue;
            }
            auto result = Write();
            ASSERT_EQ(result.Outcome(), WriteOutcome::Complete)
                << (result.error ? result.error->Message() : "");
            ASSERT_TRUE(observer.continued);
            EXPECT_EQ(*observer.continued,
                      (ContinuingObserver::Kept{2 * BlockSize, 0, 2 * BlockSize}));
            ExpectStoredWhole();
            if (fat32) {
                store = dir / "dev" / "_iso";
            }
        }
    }
}

// A device that fails a write (here a file-size limit, as a full or failing device would) keeps
// what was flushed, says so, and the next transfer goes on from it.
TEST_F(ResumeTest, ADeviceErrorKeepsWhatWasFlushedForTheNextTransfer) {
    const int status = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Two and a half blocks into the first stored file: two ranges are flushed.
        rlimit limit{2 * BlockSize + BlockSize / 2, 2 * BlockSize + BlockSize / 2};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto result = Write();
        const bool kept =
            result.end == RunEnd::FailedKeptForResume && result.keptBytes == 2 * BlockSize &&
            LeftOnDevice(result).remedy == Remedy::TransferContinuesOrDiscardRemovesIt &&
            LeftOnDevice(result).text ==
                "the 262144 bytes it flushed stay on the device, to continue from";
        return kept ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the failed run did not keep the two ranges it flushed";
    ASSERT_TRUE(RecordPath());

    auto result = Write();
    ASSERT_EQ(result.Outcome(), WriteOutcome::Complete);
    ASSERT_TRUE(observer.continued);
    EXPECT_EQ(*observer.continued, (ContinuingObserver::Kept{2 * BlockSize, 0, 2 * BlockSize}));
    ExpectStoredWhole();
}

// A source changed since the interrupted run is refused with the reason, the kept files left as
// they are, and goes only when a restart is asked for; so does a stop, which removes the kept
// files too, as the person asked for nothing to be kept.
TEST_F(ResumeTest, AChangedSourceIsRefusedUntilARestartIsAsked) {
    KilledAt(9);
    const auto kept = TempsByPosition();
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_TRUE(RecordPath());

    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(1));
    test::MarkByte(source, 5, 'Z');
    auto refused = Write();
    EXPECT_EQ(refused.Outcome(), WriteOutcome::Refused);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind, Reason::Resume) << refused.error->Message();
    EXPECT_EQ(RemedyOf(refused.error->kind), Remedy::RestartOrDiscardRemovesIt);
    EXPECT_EQ(TempsByPosition(), kept);
    EXPECT_TRUE(RecordPath());

    auto restarted = Write(Resume::Restart);
    ASSERT_EQ(restarted.Outcome(), WriteOutcome::Complete);
    EXPECT_FALSE(observer.continued);
    ExpectStoredWhole();

    // Killed again, then stopped while continuing: nothing of either run stays.
    for (const auto& entry : fs::directory_iterator(store)) {
        fs::remove(entry.path());
    }
    KilledAt(9);
    onReport = [&](const std::vector<Report>& reports) {
        if (reports.back().kind == Report::Begun) {
            stop = true;
        }
    };
    EXPECT_EQ(Write().Outcome(), WriteOutcome::Stopped);
    stop = false;
    EXPECT_TRUE(test::FolderNames(store).empty());
}

// What a record says is outside input. A range whose digest is not the source's, or whose kept
// file is shorter than its ranges, is written again from that range; a kept file longer than its
// part, from its first byte. The image that results is the source's.
TEST_F(ResumeTest, WhatTheRecordSaysNeverMakesAWrongImage) {
    struct Row {
        const char* label;
        std::function<void(const fs::path& record, std::map<int, fs::path>& temps)> craft;
        std::uint64_t kept;  // bytes the next transfer keeps
    };
    const Row rows[] = {
        {"as the killed run left it", [](auto&, auto&) {}, 2 * kPart},
        {"a kept range's digest is another's",
         [](const fs::path& record, auto&) {
             std::string text = Bytes(record);
             const auto at = text.find("range 1 131072");
             text[text.find(' ', at + 15) + 1] ^= 1;  // the digest's first hex digit
             std::ofstream(record, std::ios::binary | std::ios::trunc) << text;
         },
         BlockSize},
        {"the device's second file is cut short",
         [](auto&, std::map<int, fs::path>& temps) {
             fs::resize_file(temps.at(2), BlockSize + 10);
         },
         kPart + BlockSize},
        {"the device's first file is longer than its part",
         [](auto&, std::map<int, fs::path>& temps) {
             std::ofstream(temps.at(1), std::ios::binary | std::ios::app) << "junk";
         },
         0},
        {"the device's second file is longer than its part",
         [](auto&, std::map<int, fs::path>& temps) {
             std::ofstream(temps.at(2), std::ios::binary | std::ios::app) << "junk";
         },
         kPart},
        {"a line cut short by the kill",
         [](const fs::path& record, auto&) {
             std::ofstream(record, std::ios::binary | std::ios::app) << "range 3 0 13107";
         },
         2 * kPart},
        {"a line the program never writes",
         [](const fs::path& record, auto&) {
             std::ofstream(record, std::ios::binary | std::ios::app) << "range  3 0 1 x\n";
         },
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        for (const auto& entry : fs::directory_iterator(store)) {
            fs::remove(entry.path());
        }
        // Killed once two whole parts are flushed and recorded.
        KilledAt(2 * (4 + 1) + 1);
        auto record = RecordPath();
        ASSERT_TRUE(record);
        std::map<int, fs::path> temps;
        for (const auto& entry : fs::directory_iterator(store)) {
            const auto file = ParseTransferFileName(entry.path().filename().string());
            if (file && file->kind == TransferFileKind::Temp) {
                temps[file->position] = entry.path();
            }
        }
        row.craft(*record, temps);

        auto result = Write();
        ASSERT_EQ(result.Outcome(), WriteOutcome::Complete)
            << (result.error ? result.error->Message() : "");
        EXPECT_EQ(result.continuedFrom, row.kept);
        EXPECT_EQ(observer.continued.has_value(), row.kept > 0);
        ExpectStoredWhole();
    }
}

// The record's reader takes only the very text the program writes for a run of its key.
TEST(ResumeRecordTest, TakesOnlyARecordOfItsOwnRun) {
    test::TempDir dir;
    const std::string key = ChainKey("m.iso");
    const fs::path path = dir / ResumeRecordName(key, 77);
    const std::string digest(64, 'a');
    ResumeRecord record{"m.iso", kPart, {kImage, 1234, digest, digest}, {}};
    record.ranges = {
        {1, 0, kRange, digest}, {1, kRange, 3 * kRange, digest}, {2, 0, kRange, digest}};
    const std::string good = ResumeRecordText(record);
    struct Row {
        const char* label;
        std::string text;
        bool taken;
    };
    auto replaced = [&](std::string from, std::string to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const Row rows[] = {
        {"as written", good, true},
        {"another image of the key", replaced("image m.iso", "image M.ISO"), true},
        {"an image of another key", replaced("image m.iso", "image n.iso"), false},
        {"a part's name", replaced("image m.iso", "image m.is1"), false},
        {"a second file begun before the first is whole",
         replaced("1 131072 393216", "1 131072 262144"), false},
        {"a range past its file", replaced("1 131072 393216", "1 131072 524288"), false},
        {"a range out of order", replaced("range 2 0", "range 3 0"), false},
        {"an upper-case digest",
         replaced(std::string("range 2 0 131072 ") + digest,
                  "range 2 0 131072 " + std::string(64, 'A')),
         false},
        {"a number written otherwise", replaced("range 2 0", "range 02 0"), false},
        {"another header", replaced("tessaly-resume 1", "tessaly-resume 2"), false},
        {"a line of another kind", good + "stale m.is2\n", false},
        {"no source line", replaced("source ", "sourc "), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove(path);
        std::ofstream(path, std::ios::binary) << row.text;
        auto read = ReadResumeRecord(path);
        EXPECT_EQ(read.ok(), row.taken) << (read.ok() ? "" : read.error().Message());
        if (!read.ok()) {
            EXPECT_EQ(read.error().kind, Reason::Malformed);
        }
    }
    // Not a record at all: a folder, a pipe, a file above any record's size, another name.
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_FALSE(ReadResumeRecord(path).ok());
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(ReadResumeRecord(path).ok());
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << good << std::string(LongestResumeRecord, '\n');
    EXPECT_FALSE(ReadResumeRecord(path).ok());
    std::ofstream(dir / TempFileName(key, 77, 1, "m.iso"), std::ios::binary) << good;
    EXPECT_FALSE(ReadResumeRecord(dir / TempFileName(key, 77, 1, "m.iso")).ok());
}

// What the store tells a front end before it transfers: the interrupted run of the image, and
// whether the source is the one it read; the room that run takes is counted.
TEST_F(ResumeTest, TheOfferNamesTheRunAndWhetherTheSourceIsItsOwn) {
    auto none = OfferedResume(store, source, "m.iso", kPart);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value().kind, ResumeOffer::Kind::None);

    KilledAt(2 * (4 + 1) + 1);
    auto offer = OfferedResume(store, source, "m.iso", kPart);
    ASSERT_TRUE(offer.ok());
    EXPECT_EQ(offer.value().kind, ResumeOffer::Kind::Continue);
    EXPECT_EQ(offer.value().run.image, "m.iso");
    EXPECT_EQ(offer.value().run.wholeFiles, 2);
    EXPECT_EQ(offer.value().run.fileCount, 4);
    EXPECT_EQ(offer.value().run.keptBytes, 2 * kPart);
    EXPECT_GE(offer.value().run.roomTaken, 2 * kPart);
    EXPECT_EQ(InterruptedRuns(store, platform::ReadFolder(store).value(), kPart).size(), 1u);

    auto other = OfferedResume(store, source, "other.iso", kPart);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other.value().kind, ResumeOffer::Kind::None);
    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(1));
    auto changed = OfferedResume(store, source, "m.iso", kPart);
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(changed.value().kind, ResumeOffer::Kind::OtherSource);
}

}  // namespace
}  // namespace tessaly::store
