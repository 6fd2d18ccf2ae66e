#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "store/check.h"
#include "store/fix.h"
#include "store/image_status.h"
#include "store/internal/store_lock.h"
#include "store/letter_case.h"
#include "store/listing.h"
#include "store/reorder.h"
#include "store/store_reading.h"
#include "store/transfer_names.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

// Any part size works for the check; a small one keeps the files small.
constexpr std::uint64_t kPart = 100;

using Files = std::vector<std::pair<std::string, std::uint64_t>>;
using Found = std::vector<std::pair<std::string, std::string>>;  // kind, file

Found KindsAndFiles(const std::vector<Finding>& findings) {
    Found found;
    for (const auto& finding : findings) {
        found.emplace_back(KindName(finding.kind), finding.file);
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(CheckStoreTest, ReportsEachProblemOnceAndNothingForACleanStore) {
    struct Case {
        const char* label;
        Files files;
        std::vector<std::string> folders;  // a folder name, optionally "/" and a file in it
        Found expected;                    // sorted
    };
    const bool foldsCase = [] {
        test::TempDir dir;
        fs::create_directory(dir / "_iso");
        return StoreIgnoresCase(dir / "_iso");
    }();
    const Case cases[] = {
        {"clean",
         {{"a.iso", kPart},
          {"a.is1", kPart},
          {"a.is2", 7},
          {"b.iso", 40},
          {"Empty.iso", 0},
          {"C.ISO", kPart},
          {"C.IS1", 1},
          {"notes.txt", 500},
          {"b.txt", 500}},
         {".iso_temp", "Backup"},
         {}},
        {"long clean chain up to .isn",
         [] {
             Files files{{"l.iso", kPart}};
             for (char c : std::string("123456789abcdefghijklm")) {
                 files.emplace_back(std::string("l.is") + c, kPart);
             }
             files.emplace_back("l.isn", 1);
             return files;
         }(),
         {},
         {}},
        {"gap", {{"x.iso", kPart}, {"x.is2", 5}}, {}, {{"gap", "x.is2"}}},
        {"gap after the ninth part",
         [] {
             Files files{{"x.iso", kPart}};
             for (char c : std::string("123456789")) {
                 files.emplace_back(std::string("x.is") + c, kPart);
             }
             files.emplace_back("x.isb", 5);
             return files;
         }(),
         {},
         {{"gap", "x.isb"}}},
        {"short part", {{"x.iso", kPart - 1}, {"x.is1", 5}}, {}, {{"short-part", "x.iso"}}},
        {"oversize own file", {{"x.iso", kPart + 1}}, {}, {{"oversize", "x.iso"}}},
        {"oversize last part",
         {{"x.iso", kPart}, {"x.is1", kPart + 1}},
         {},
         {{"oversize", "x.is1"}}},
        {"orphan", {{"a.iso", 1}, {"other.is2", 5}}, {}, {{"orphan", "other.is2"}}},
        {"orphan folder", {{"a.iso", 1}}, {"other.is1"}, {{"orphan", "other.is1"}}},
        // Where the test folder ignores letter case (Windows), name.is1 is the second file of
        // Name.iso, which is then too short for a file before the last.
        {"case mismatch",
         {{"Name.iso", 10}, {"name.is1", 3}},
         {},
         {{foldsCase ? "short-part" : "case-mismatch", foldsCase ? "Name.iso" : "name.is1"}}},
        {"outside the chain",
         {{"x.iso", kPart}, {"x.is", 1}, {"x.isz", 1}, {"x.is10", 1}, {"x.iso~", 1}},
         {},
         {{"outside-chain", "x.is"},
          {"outside-chain", "x.is10"},
          {"outside-chain", "x.iso~"},
          {"outside-chain", "x.isz"}}},
        {"temp folder with files",
         {{"a.iso", 1}},
         {".iso_temp3/a.iso"},
         {{"stranded", ".iso_temp3/a.iso"}, {"temp-folder", ".iso_temp3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        fs::path store = dir / "_iso";
        fs::create_directory(store);
        for (const auto& [name, size] : c.files) {
            test::MakeSparseFile(store / name, size);
        }
        for (const auto& folder : c.folders) {
            auto slash = folder.find('/');
            fs::create_directory(store / folder.substr(0, slash));
            if (slash != std::string::npos) {
                test::WriteText(store / folder, "left behind");
            }
        }

        auto findings = CheckStore(store, kPart);

        EXPECT_EQ(KindsAndFiles(findings), c.expected);
        for (const auto& finding : findings) {
            EXPECT_FALSE(finding.text.empty()) << KindName(finding.kind);
            // The repair removes orphan files, never a folder: the remedy says only what it does.
            if (finding.kind == FindingKind::Orphan) {
                EXPECT_EQ(finding.remedy, fs::is_directory(store / finding.file)
                                              ? Remedy::None
                                              : Remedy::FixRemovesIt)
                    << finding.file;
            }
        }
    }
}

TEST(CheckStoreTest, MissingStoreIsCleanButAnUnreadableOneIsNot) {
    test::TempDir dir;
    EXPECT_TRUE(CheckStore(dir / "_iso", kPart).empty());

    // A folder name beyond the system's limit cannot be opened.
    fs::path unreadable = dir / std::string(300, 'a');
    auto findings = CheckStore(unreadable, kPart);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, FindingKind::StoreUnreadable);
    EXPECT_EQ(findings[0].file, unreadable.string());
}

// check --fix brings back what an interrupted sort stranded, and then nothing is left to report.
TEST(CheckStoreTest, FixMovesStrandedFilesBack) {
    test::TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directories(store / ".iso_temp");
    test::MakeSparseFile(store / "a.iso", kPart);
    test::WriteText(store / ".iso_temp" / "a.is1", "tail");
    // Without its last part away, a.iso alone would look like a whole image.
    ASSERT_EQ(KindsAndFiles(CheckStore(store, kPart)),
              (Found{{"stranded", ".iso_temp/a.is1"}, {"temp-folder", ".iso_temp"}}));

    auto repairs = FixStore(store);
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_TRUE(repairs[0].done);
    EXPECT_EQ(repairs[0].file, "a.is1");
    EXPECT_TRUE(CheckStore(store, kPart).empty());
    EXPECT_EQ(test::FolderNames(store), (std::set<std::string>{"a.iso", "a.is1"}));
}

// A sort that runs holds the store's lock alone: its temporary folder is not reported, no recovery
// and no second sort moves its files. The lock file of a sort of an earlier version that was
// killed is reported, and the next check --fix removes it along with bringing the files back.
TEST(CheckStoreTest, ARunningSortIsLeftAloneAndAKilledOnesLockIsRemoved) {
    test::TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directories(store / ".iso_temp");
    test::MakeSparseFile(store / "a.iso", kPart);
    test::WriteText(store / ".iso_temp" / "a.is1", "tail");
    const fs::path lockPath = store / std::string(SortLockName);
    {
        auto running = LockStore(store, StoreWork::Sort);
        ASSERT_TRUE(running.ok() && running.value());

        EXPECT_TRUE(CheckStore(store, kPart).empty());
        EXPECT_TRUE(FindLeftovers(store, kPart).empty());
        auto recovery = RecoverStrandedFiles(store);
        EXPECT_TRUE(recovery.movedBack.empty());
        EXPECT_TRUE(recovery.failures.empty());
        ASSERT_TRUE(recovery.notTaken);
        EXPECT_EQ(recovery.notTaken->Message(),
                  store.string() +
                      ": another program or window is sorting this store; try again when the "
                      "sort has ended");
        auto sorted = ReorderStore(store, {"a.iso"});
        ASSERT_TRUE(sorted.error.has_value());
        EXPECT_EQ(sorted.movedOut, 0u);
        EXPECT_EQ(test::FolderNames(store / ".iso_temp"), (std::set<std::string>{"a.is1"}));
    }
    // A killed sort leaves its lock file, held by nobody.
    test::WriteText(lockPath, "");
    EXPECT_EQ(KindsAndFiles(CheckStore(store, kPart)), (Found{{"sort-leftover", ".~lock-sort"},
                                                              {"stranded", ".iso_temp/a.is1"},
                                                              {"temp-folder", ".iso_temp"}}));
    EXPECT_EQ(KindsAndFiles(FindLeftovers(store, kPart)),
              (Found{{"sort-leftover", ".~lock-sort"}, {"temp-folder", ".iso_temp"}}));

    auto repairs = FixStore(store);
    ASSERT_EQ(repairs.size(), 2u);
    EXPECT_EQ(repairs[0].file, "a.is1");
    EXPECT_EQ(repairs[1].file, ".~lock-sort");
    EXPECT_TRUE(repairs[0].done && repairs[1].done);
    EXPECT_TRUE(CheckStore(store, kPart).empty());
    EXPECT_EQ(test::FolderNames(store), (std::set<std::string>{"a.iso", "a.is1"}));
}

// Parts whose image file is gone (a deletion or a transfer cut short) are removed by the fix, and
// then nothing is left to report; they stay while an image file of their stem may still come
// back: from a sort's folder, or with a transfer of their name that left its files or holds its
// lock. Another image and its parts are never touched.
TEST(CheckStoreTest, FixRemovesOrphanPartsUnlessTheirImageMayComeBack) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& store)> also;
        std::set<std::string> left;  // what the store holds after the fix, beside a.iso
    };
    const std::string key = ChainKey("m.iso");
    const std::vector<Case> cases = {
        {"orphans alone", [](const fs::path&) {}, {}},
        {"their image file in a sort's folder",
         [](const fs::path& store) {
             fs::create_directories(store / ".iso_temp");
             test::MakeSparseFile(store / ".iso_temp" / "m.iso", kPart);
         },
         {"m.iso", "m.is1", "m.is2"}},
        {"a transfer's file of their name",
         [&](const fs::path& store) {
             test::WriteText(store / TempFileName(key, 7, 1, "m.iso"), "");
             // A journal whose names are not its run's own: the fix leaves it, and its files.
             test::WriteText(
                 store / TempFileName(key, 7, JournalPosition, ""),
                 "tessaly-commit 1\nown ../m.iso " + TempFileName(key, 7, 1, "m.iso") + "\nend\n");
         },
         {"m.is1", "m.is2", TempFileName(key, 7, 1, "m.iso"),
          TempFileName(key, 7, JournalPosition, "")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path store = dir / "_iso";
        fs::create_directories(store);
        test::MakeSparseFile(store / "a.iso", kPart);
        test::WriteText(store / "a.is1", "tail");
        test::MakeSparseFile(store / "m.is1", kPart);
        test::WriteText(store / "m.is2", "tail");
        c.also(store);
        if (c.left.empty()) {
            EXPECT_EQ(KindsAndFiles(FindLeftovers(store, kPart)),
                      (Found{{"orphan", "m.is1"}, {"orphan", "m.is2"}}));
        }

        FixStore(store);
        std::set<std::string> left = c.left;
        left.insert({"a.iso", "a.is1"});
        EXPECT_EQ(test::FolderNames(store), left);
        if (!c.left.contains(TempFileName(key, 7, 1, "m.iso"))) {
            EXPECT_TRUE(CheckStore(store, kPart).empty());
        }
    }
    // A transfer of the name that runs holds its lock: its parts are left to it.
    test::TempDir dir;
    const fs::path store = dir / "_iso";
    fs::create_directories(store);
    test::WriteText(store / "m.is1", "part");
    auto running = platform::NameLock::Acquire(store / LockFileName(key));
    ASSERT_TRUE(running.ok());
    FixStore(store);
    EXPECT_TRUE(fs::exists(store / "m.is1"));
}

// The words that `check` prints and scripts read: one per kind, never changed.
TEST(CheckStoreTest, EveryKindHasItsOwnKey) {
    const std::pair<FindingKind, std::string> keys[] = {
        {FindingKind::Gap, "gap"},
        {FindingKind::ShortPart, "short-part"},
        {FindingKind::Oversize, "oversize"},
        {FindingKind::OutsideChain, "outside-chain"},
        {FindingKind::NotAFile, "not-a-file"},
        {FindingKind::Unreadable, "unreadable"},
        {FindingKind::Stranded, "stranded"},
        {FindingKind::Orphan, "orphan"},
        {FindingKind::CaseMismatch, "case-mismatch"},
        {FindingKind::TempFolder, "temp-folder"},
        {FindingKind::SortLeftover, "sort-leftover"},
        {FindingKind::TransferLeftover, "transfer-leftover"},
        {FindingKind::TransferUnfinished, "transfer-unfinished"},
        {FindingKind::StoreNotAFolder, "store-not-a-folder"},
        {FindingKind::StoreUnreadable, "store-unreadable"},
        {FindingKind::Malformed, "malformed"},
    };
    for (const auto& [kind, key] : keys) {
        EXPECT_EQ(KindName(kind), key);
    }
}

// An image as a view shows it: its files with their sizes, its status and its first problem.
std::string Shown(const ImageInfo& image) {
    std::string text = image.name + " [" + StatusWord(image.status) + "]";
    for (const auto& file : image.files) {
        text += " " + file.name + "=" + (file.size ? std::to_string(*file.size) : "?") +
                (file.folder ? "/" : "");
    }
    return text + (image.Problem().empty() ? "" : " (" + image.Problem() + ")");
}

// The window's one reading of a store shows what the listing and the leftovers show when each
// reads the folder itself: the same images, sizes and statuses, and the same leftovers in the same
// order, parts without an image among them (only those that no image takes can be such parts).
// An undo's record that an image lost a file keeps that image incomplete in every view.
TEST(ReadStoreTest, ShowsWhatTheListingAndTheLeftoversShowEachOnItsOwn) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& store)> make;
        Found leftovers;
        std::map<std::string, std::string> statuses{};  // of these images, as the views show them
    };
    const std::string key = ChainKey("t.iso");
    // What an undo writes when the earlier image it put back had lost a file.
    const auto record = [](const fs::path& store, const std::string& keyOf,
                           const std::string& text) {
        test::WriteText(store / TempFileName(ChainKey(keyOf), 5, CutPosition, ""),
                        "tessaly-cut 1\n" + text + "\nend\n");
    };
    const bool foldsCase = [] {
        test::TempDir dir;
        fs::create_directory(dir / "_iso");
        return StoreIgnoresCase(dir / "_iso");
    }();
    const std::string recordOf = [] {
        return TempFileName(ChainKey("x.iso"), 5, CutPosition, "");
    }();
    const std::vector<Case> cases = {
        {"no store folder", [](const fs::path& store) { fs::remove(store); }, {}},
        {"an empty store", [](const fs::path&) {}, {}},
        {"whole chains and a broken one",
         [](const fs::path& store) {
             test::MakeSparseFile(store / "a.iso", kPart);
             test::WriteText(store / "a.is1", "tail");
             test::WriteText(store / "b.iso", "one");
             test::MakeSparseFile(store / "c.iso", kPart);
             test::WriteText(store / "c.is2", "gap");
         },
         {}},
        {"parts without an image, one differing only in case, a folder of a part's name",
         [](const fs::path& store) {
             test::MakeSparseFile(store / "a.iso", kPart);
             test::WriteText(store / "a.is1", "tail");
             test::WriteText(store / "m.is1", "orphan");
             test::WriteText(store / "A.is2", "case");
             fs::create_directories(store / "n.is1");
             test::WriteText(store / "z.is3", "orphan");
         },
         {{"orphan", "m.is1"}, {"orphan", "z.is3"}}},
        {"what interrupted runs left",
         [&](const fs::path& store) {
             test::WriteText(store / "t.iso", "x");
             test::WriteText(store / TempFileName(key, 3, 1, "t.iso"), "");
             test::WriteText(store / LockFileName(key), "");
             test::WriteText(store / std::string(StoreLockName), "");
             fs::create_directories(store / ".iso_temp");
             test::WriteText(store / ".iso_temp" / "t.is1", "away");
             test::WriteText(store / "q.is1", "an orphan that a sort's folder may still own");
         },
         {{"temp-folder", ".iso_temp"},
          {"transfer-leftover", std::string(StoreLockName)},
          {"transfer-leftover", LockFileName(key)},
          {"transfer-leftover", TempFileName(key, 3, 1, "t.iso")}}},
        {"the store is a file",
         [](const fs::path& store) {
             fs::remove(store);
             test::WriteText(store, "no folder");
         },
         {}},
        {"an undo's record of an image whose last file was lost",
         [&](const fs::path& store) {
             test::MakeSparseFile(store / "x.iso", kPart);
             test::MakeSparseFile(store / "y.iso", kPart);
             record(store, "x.iso", "x.iso x.is1");
         },
         {},
         {{"x.iso", "incomplete"}, {"y.iso", "complete"}}},
        // Where the store folds letter case, X.ISO is the image the record names.
        {"an undo's record of an image that is gone",
         [&](const fs::path& store) {
             test::MakeSparseFile(store / "X.ISO", kPart);
             record(store, "x.iso", "x.iso x.is1");
         },
         foldsCase ? Found{} : Found{{"transfer-leftover", recordOf}},
         {{"X.ISO", foldsCase ? "incomplete" : "complete"}}},
        {"an undo's record of an image of another name",
         [&](const fs::path& store) {
             test::MakeSparseFile(store / "x.iso", kPart);
             test::MakeSparseFile(store / "z.iso", kPart);
             record(store, "x.iso", "z.iso z.is1");
         },
         {{"malformed", recordOf}},
         {{"x.iso", "complete"}, {"z.iso", "complete"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path store = dir / "_iso";
        fs::create_directories(store);
        c.make(store);

        const StoreReading reading = ReadStore(store, kPart);
        auto listed = ListStore(store);
        ASSERT_EQ(reading.images.ok(), listed.ok());
        if (!listed) {
            EXPECT_EQ(reading.images.error().Message(), listed.error().Message());
            EXPECT_TRUE(reading.leftovers.empty());
            continue;
        }
        std::vector<std::string> expected, shown;
        for (const auto& image : DescribeImages(listed.value(), store, kPart)) {
            expected.push_back(Shown(image));
        }
        std::map<std::string, std::string> statuses;
        for (const auto& image : reading.images.value()) {
            shown.push_back(Shown(image));
            if (c.statuses.contains(image.name)) {
                statuses[image.name] = StatusWord(image.status);
            }
        }
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(statuses, c.statuses);
        Found leftovers = c.leftovers;
        std::sort(leftovers.begin(), leftovers.end());
        EXPECT_EQ(KindsAndFiles(reading.leftovers), leftovers);
        const auto inOrder = [](const std::vector<Finding>& findings) {
            std::vector<std::string> lines;
            for (const auto& finding : findings) {
                lines.push_back(finding.file + ": " + finding.text);
            }
            return lines;
        };
        EXPECT_EQ(inOrder(reading.leftovers), inOrder(FindLeftovers(store, kPart)));
    }
}

}  // namespace
}  // namespace tessaly::store
