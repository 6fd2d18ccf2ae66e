// Transfers on a real FAT32 volume: the directory order a transfer leaves, a replacement, a run
// killed part-way, and names that FAT takes for one file whatever their letter case.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store/check.h"
#include "store/deletion.h"
#include "store/image_status.h"
#include "store/join.h"
#include "store/letter_case.h"
#include "store/listing.h"
#include "store/naming.h"
#include "store/split_writer.h"
#include "store/transfer_names.h"
#include "support/fat32_volume.h"
#include "support/temp_dir.h"
#include "writer_fixture.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Bytes [from, from + size) of the pattern of the seed, as a file of their own.
void WritePatternSlice(const fs::path& path, std::uint64_t from, std::uint64_t size,
                       unsigned seed) {
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(test::PatternByte(seed, from + i));
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

class Fat32TransferTest : public ::testing::Test {
  protected:
    WriteResult Write(const fs::path& source, RecordingObserver& observer) {
        WriteRequest request{source, store, kSmallPart, &stop};
        return WriteImage(request, observer);
    }

    WriteResult Write(const fs::path& source) {
        RecordingObserver observer;
        return Write(source, observer);
    }

    std::vector<std::string> Chain(const std::string& name, int files) {
        return ChainNames(name, files);
    }

    test::TempDir pc;
    fs::path store;
    std::atomic<bool> stop{false};
};

TEST_F(Fat32TransferTest, EachImageIsFollowedByItsPartsInChainOrder) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    store = volume->root() / "_iso";
    fs::create_directory(store);
    test::WriteText(store / "readme.txt", "first entry");

    // A short name, a name of 100 characters, then the short one replaced by a shorter chain.
    const std::string longName = std::string(96, 'L') + ".iso";
    test::WritePatternFile(pc / "x.iso", 2 * kSmallPart + 1, 1);
    test::WritePatternFile(pc / longName, kSmallPart + 1, 2);
    ASSERT_EQ(Write(pc / "x.iso").Outcome(), WriteOutcome::Complete);
    ASSERT_EQ(Write(pc / longName).Outcome(), WriteOutcome::Complete);
    test::WritePatternFile(pc / "x.iso", kSmallPart + 1, 3);
    ASSERT_EQ(Write(pc / "x.iso").Outcome(), WriteOutcome::Complete);

    std::vector<std::string> expected = {"readme.txt"};
    for (const auto& [name, files] :
         std::vector<std::pair<std::string, int>>{{"x.iso", 2}, {longName, 2}}) {
        auto chain = Chain(name, files);
        expected.insert(expected.end(), chain.begin(), chain.end());
    }
    // Other entries may sit between images where the folder had gaps; each chain keeps its order.
    auto withoutGaps = [&](std::vector<std::string> order) {
        std::erase_if(order, [&](const std::string& n) {
            return std::find(expected.begin(), expected.end(), n) == expected.end();
        });
        return order;
    };
    auto seen = test::FolderOrder(store);
    EXPECT_EQ(withoutGaps(seen), expected);
    EXPECT_EQ(seen.size(), expected.size()) << "a temporary or lock file stayed";
    EXPECT_TRUE(test::HoldsPattern(store / "x.iso", 0, 3));
    EXPECT_TRUE(test::HoldsPattern(store / "x.is1", kSmallPart, 3));

    std::string why;
    ASSERT_TRUE(volume->Unmount(why)) << why;
    EXPECT_EQ(test::ImageFolderOrder(volume->image(), "_iso"), expected);
}

TEST_F(Fat32TransferTest, AKilledReplacementLeavesTheEarlierImageAndReportedLeftovers) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    store = volume->root() / "_iso";
    fs::create_directory(store);
    test::WritePatternFile(pc / "m.iso", 2 * kSmallPart + 1, 1);
    ASSERT_EQ(Write(pc / "m.iso").Outcome(), WriteOutcome::Complete);

    test::WritePatternFile(pc / "m.iso", 3 * kSmallPart, 2);
    pid_t child = ::fork();
    if (child == 0) {
        RecordingObserver observer;
        observer.onReport = [&](const std::vector<Report>& reports) {
            if (observer.Count(Report::Begun) == 2 && reports.back().kind == Report::Progress) {
                ::raise(SIGKILL);  // after the first block of the second stored file
            }
        };
        Write(pc / "m.iso", observer);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto images = ListStore(store);
    ASSERT_TRUE(images.ok());
    ASSERT_EQ(images.value().size(), 1u);
    auto info = DescribeImage(images.value()[0], store, kSmallPart);
    EXPECT_EQ(info.status, ImageStatus::Complete);
    EXPECT_EQ(info.files.size(), 3u);
    EXPECT_TRUE(test::HoldsPattern(store / "m.iso", 0, 1));
    EXPECT_TRUE(test::HoldsPattern(store / "m.is2", 2 * kSmallPart, 1));
    // The name's and the store's locks, and the run kept to go on from: its first stored file
    // was flushed and recorded, and its record stands for it and the second one.
    auto findings = CheckStore(store, kSmallPart);
    ASSERT_EQ(findings.size(), 3u);
    for (const auto& finding : findings) {
        const auto file = ParseTransferFileName(finding.file);
        const bool record = file && file->kind == TransferFileKind::Resume;
        EXPECT_EQ(finding.kind, record ? FindingKind::Resumable : FindingKind::TransferLeftover)
            << finding.file;
    }

    // The next transfer of the name goes on from it, clears the rest and replaces the image.
    const auto continued = Write(pc / "m.iso");
    ASSERT_EQ(continued.Outcome(), WriteOutcome::Complete)
        << (continued.error ? continued.error->Message() : "");
    EXPECT_TRUE(CheckStore(store, kSmallPart).empty());
    EXPECT_EQ(test::FolderOrder(store), Chain("m.iso", 3));
    const std::vector<std::string> chain = ChainNames("m.iso", 3);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_TRUE(test::HoldsPattern(store / chain[i], i * kSmallPart, 2));
    }
}

// FAT opens a file by any spelling of A to Z. The probe finds that out from the volume itself,
// and a case-keeping folder never passes for such a volume, however its entries are spelled,
// not even one mounted as the store of a FAT32 volume.
TEST_F(Fat32TransferTest, TheProbeFindsThatFat32IgnoresCaseAndACaseKeepingFolderDoesNot) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    const std::vector<std::string> otherSpellings = {"_isO", "_iSo", "_iSO", "_Iso",
                                                     "_IsO", "_ISo", "_ISO"};
    struct Row {
        const char* label;
        fs::path root;                     // the device root
        std::vector<std::string> folders;  // made in it
        std::vector<std::string> links;    // links to _iso made in it
        std::vector<std::string> files;    // made in the store
        bool ignoresCase;
        bool caseKeepingStore = false;  // a case-keeping folder mounted over the store
    };
    const Row rows[] = {
        {"FAT32", volume->root(), {"_iso"}, {}, {}, true},
        {"FAT32 with files in the store",
         volume->root() / "f",
         {"_iso"},
         {},
         {"movie.iso", ".~lock-abc123"},
         true},
        {"FAT32, the store made as _ISO and opened as _iso",
         volume->root() / "b",
         {"_ISO"},
         {},
         {"Movie.iso"},
         true},
        {"a case-keeping folder mounted as the store of a FAT32 volume",
         volume->root() / "m",
         {"_iso"},
         {},
         {"movie.iso", "MOVIE.IS1"},
         false,
         true},
        {"a case-keeping folder", pc / "a", {"_iso"}, {}, {"movie.iso"}, false},
        {"a case-keeping folder holding _iso and _ISO", pc / "c", {"_iso", "_ISO"}, {}, {}, false},
        {"a case-keeping folder holding every other spelling as a link to _iso",
         pc / "d",
         {"_iso"},
         otherSpellings,
         {},
         false},
        {"no store folder yet", pc / "e", {}, {}, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path storeFolder = row.root / "_iso";
        fs::create_directories(row.root);
        for (const auto& folder : row.folders) {
            fs::create_directory(row.root / folder);
        }
        for (const auto& link : row.links) {
            fs::create_directory_symlink("_iso", row.root / link);
        }
        std::shared_ptr<void> unmount;
        if (row.caseKeepingStore) {
            fs::create_directory(pc / "kept");
            std::string output;
            ASSERT_EQ(test::RunProgram({test::FindProgram("mount"), "--bind",
                                        (pc / "kept").string(), storeFolder.string()},
                                       &output),
                      0)
                << output;
            unmount.reset(static_cast<void*>(nullptr), [&](void*) {
                test::RunProgram({test::FindProgram("umount"), storeFolder.string()});
            });
        }
        for (const auto& file : row.files) {
            test::WriteText(storeFolder / file, file);
        }
        EXPECT_EQ(StoreIgnoresCase(storeFolder), row.ignoresCase);
        if (row.caseKeepingStore) {
            // The transfer takes MOVIE.IS1 for what it is there: another file, never a stale part.
            test::WritePatternFile(pc / "movie.iso", 100, 3);
            store = storeFolder;
            ASSERT_EQ(Write(pc / "movie.iso").Outcome(), WriteOutcome::Complete);
            EXPECT_EQ(test::FolderNames(storeFolder),
                      (std::set<std::string>{"movie.iso", "MOVIE.IS1"}));
        }
    }
}

// On FAT32 the transfer's clean-up, the listing, check, the copy-back and deletion take names
// that differ only in case for one file: what the listing calls complete is what the device
// reads, and joins back byte for byte.
TEST_F(Fat32TransferTest, NamesThatDifferOnlyInCaseAreOneFile) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    enum class Then { Nothing, Put, Delete };
    struct Row {
        const char* label;
        // Files written straight into the store, in this order: consecutive slices of the
        // pattern of seed 1.
        std::vector<std::pair<std::string, std::uint64_t>> before;
        Then then;
        std::string name;             // Put: the source's name; Delete: the image's
        std::uint64_t putSize;        // Put: the source, the pattern of seed 2
        std::set<std::string> after;  // the store's entries afterwards, in lower case
        // The one image the listing then shows, complete, and its bytes: so many of the seed's
        // pattern. No image when after is empty.
        std::uint64_t imageSize;
        unsigned seed;
    };
    const Row rows[] = {
        {"put movie.iso (one file) over MOVIE.ISO + MOVIE.IS1",
         {{"MOVIE.ISO", kSmallPart}, {"MOVIE.IS1", 5}},
         Then::Put,
         "movie.iso",
         kSmallPart - 3,
         {"movie.iso"},
         kSmallPart - 3,
         2},
        {"put MOVIE.ISO (two files) over Movie.iso + movie.IS1 + movie.IS2",
         {{"Movie.iso", kSmallPart}, {"movie.IS1", kSmallPart}, {"movie.IS2", 4}},
         Then::Put,
         "MOVIE.ISO",
         kSmallPart + 6,
         {"movie.iso", "movie.is1"},
         kSmallPart + 6,
         2},
        {"Movie.iso of exactly one part beside movie.IS1",
         {{"Movie.iso", kSmallPart}, {"movie.IS1", 9}},
         Then::Nothing,
         "",
         0,
         {"movie.iso", "movie.is1"},
         kSmallPart + 9,
         1},
        {"rm Movie.iso beside movie.IS1",
         {{"Movie.iso", kSmallPart}, {"movie.IS1", 9}},
         Then::Delete,
         "Movie.iso",
         0,
         {},
         0,
         0},
    };
    store = volume->root() / "_iso";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove_all(store);
        fs::create_directory(store);
        std::uint64_t offset = 0;
        for (const auto& [name, size] : row.before) {
            WritePatternSlice(store / name, offset, size, 1);
            offset += size;
        }
        if (row.then == Then::Put) {
            test::WritePatternFile(pc / row.name, row.putSize, 2);
            ASSERT_EQ(Write(pc / row.name).Outcome(), WriteOutcome::Complete);
        } else if (row.then == Then::Delete) {
            EXPECT_TRUE(DeleteImageFiles(store, FileStem(row.name)).failures.empty());
        }

        std::set<std::string> after;
        for (const auto& name : test::FolderOrder(store)) {
            after.insert(LowerAZ(name));
        }
        EXPECT_EQ(after, row.after);
        auto images = ListStore(store);
        ASSERT_TRUE(images.ok()) << images.error().Message();
        EXPECT_TRUE(CheckStore(store, kSmallPart).empty());
        if (row.after.empty()) {
            EXPECT_TRUE(images.value().empty());
            continue;
        }
        ASSERT_EQ(images.value().size(), 1u);
        const auto info = DescribeImage(images.value()[0], store, kSmallPart);
        EXPECT_EQ(info.status, ImageStatus::Complete) << info.Problem();
        EXPECT_EQ(info.files.size(), row.after.size());
        EXPECT_EQ(info.size, row.imageSize);

        JoinObserver observer;
        const fs::path target = pc / ("joined-" + info.name);
        auto joined = JoinImage({store, info.name, target, kSmallPart, &stop}, observer);
        ASSERT_EQ(joined.outcome, JoinOutcome::Complete)
            << (joined.error ? joined.error->Message() : "");
        EXPECT_EQ(fs::file_size(target), row.imageSize);
        EXPECT_TRUE(test::HoldsPattern(target, 0, row.seed));
    }
}

}  // namespace
}  // namespace tessaly::store
