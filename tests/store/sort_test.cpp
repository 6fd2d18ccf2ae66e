#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "store/internal/sort_journal.h"
#include "store/internal/store_lock.h"
#include "store/sort.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using By = SortOrder::By;

// A listing as the folder gives it: images out of name order, parts out of index order.
std::vector<StoredImage> Listing() {
    return {{"b.iso", {"b.is2", "b.is1"}}, {"c.iso", {}}, {"a.iso", {"a.is1"}}};
}

// Each order of the sort over one listing: images among images, each followed by its own parts.
TEST(SortOrderTest, PutsEachImageFollowedByItsPartsInTheOrderAsked) {
    struct Row {
        const char* label;
        SortOrder order;
        std::vector<std::string> names;
    };
    const std::vector<Row> rows = {
        {"listing", {By::Listing}, {"b.iso", "b.is2", "b.is1", "c.iso", "a.iso", "a.is1"}},
        {"ascending", {By::Ascending}, {"a.iso", "a.is1", "b.iso", "b.is1", "b.is2", "c.iso"}},
        {"descending", {By::Descending}, {"c.iso", "b.iso", "b.is2", "b.is1", "a.iso", "a.is1"}},
        // A view drawn before a.iso was stored, and before b.is2 was: what it does not show
        // follows what it shows, in the listing's order; a name it shows that is gone is skipped.
        {"shown, stale",
         {By::Shown, {"c.iso", "gone.iso", "b.iso", "b.is1"}},
         {"c.iso", "b.iso", "b.is1", "b.is2", "a.iso", "a.is1"}},
        {"shown, nothing", {By::Shown, {}}, {"b.iso", "b.is2", "b.is1", "c.iso", "a.iso", "a.is1"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NamesInOrder(Listing(), row.order), row.names) << row.label;
    }
    EXPECT_TRUE(NamesInOrder({}, {By::Ascending}).empty());
}

// The reason that both front ends give for a file system that orders its entries itself names
// that file system, as the store found it.
TEST(SortWordsTest, TheReasonForAnOrderNotKeptNamesTheFileSystem) {
    const std::pair<const char*, const char*> rows[] = {
        {"ext4", "its file system (ext4) does not keep a directory order"},
        {"fuse.sshfs", "its file system (fuse.sshfs) does not keep a directory order"},
    };
    for (const auto& [fileSystem, said] : rows) {
        EXPECT_EQ(NoDirectoryOrderText(fileSystem), said);
    }
}

void MakeFiles(const fs::path& folder, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        test::WriteText(folder / name, name);
    }
}

// The steps in turn on a real folder: what an interrupted sort left comes back before the store
// is listed, so it is sorted with the rest; files that are no images stay where they are.
TEST(SortRunTest, RecoversListsOrdersAndRewrites) {
    test::TempDir device;
    const Store store(device.path());
    fs::create_directory(store.Folder());
    MakeFiles(store.Folder(), {"b.iso", "notes.txt", "a.is1", "a.iso"});
    fs::create_directory(store.Folder() / ".iso_temp");
    MakeFiles(store.Folder() / ".iso_temp", {"c.iso"});

    SortRun run(store, {By::Descending});
    run.Prepare();
    EXPECT_EQ(run.Outcome().recovery.movedBack, std::vector<std::string>{"c.iso"});
    EXPECT_EQ(run.Outcome().names, (std::vector<std::string>{"c.iso", "b.iso", "a.iso", "a.is1"}));
    EXPECT_TRUE(run.HasWork());
    EXPECT_FALSE(run.Outcome().reorder);
    run.Rewrite(nullptr);

    // A folder that orders its entries itself (not FAT) keeps no order: then, and only then, the
    // sort is not clean, though nothing failed. The order itself is checked on FAT32 beside the
    // window and the command line.
    const SortOutcome& outcome = run.Outcome();
    ASSERT_TRUE(outcome.reorder);
    EXPECT_FALSE(outcome.Failed());
    EXPECT_EQ(outcome.Clean(), outcome.reorder->orderKept);
    EXPECT_EQ(outcome.reorder->movedOut, 4u);
    for (const auto& name : outcome.names) {
        EXPECT_EQ(test::ReadText(store.Folder() / name), name);
    }
    EXPECT_EQ(test::ReadText(store.Folder() / "notes.txt"), "notes.txt");
    EXPECT_FALSE(fs::exists(store.Folder() / ".iso_temp"));
}

// What each step can end with, as the outcome tells it.
TEST(SortRunTest, TheOutcomeSaysWhichStepEndedTheSort) {
    {
        // A store with no folder lists nothing: nothing to write, nothing failed.
        test::TempDir device;
        const SortOutcome outcome = SortStore(Store(device.path()), {By::Listing}, nullptr);
        EXPECT_TRUE(outcome.names.empty());
        EXPECT_FALSE(outcome.reorder);
        EXPECT_TRUE(outcome.Clean());
    }
    {
        // A store that is a file cannot be listed: the sort ends there, failed.
        test::TempDir device;
        test::WriteText(device / "_iso", "");
        const SortOutcome outcome = SortStore(Store(device.path()), {By::Listing}, nullptr);
        ASSERT_TRUE(outcome.listError);
        EXPECT_FALSE(outcome.reorder);
        EXPECT_TRUE(outcome.Failed());
    }
    {
        // A stop asked before the rewrite moves nothing: stopped, not failed.
        test::TempDir device;
        const Store store(device.path());
        fs::create_directory(store.Folder());
        MakeFiles(store.Folder(), {"b.iso", "a.iso"});
        const auto before = test::FolderOrder(store.Folder());
        std::atomic<bool> stop{true};
        const SortOutcome outcome = SortStore(store, {By::Ascending}, &stop);
        ASSERT_TRUE(outcome.reorder);
        EXPECT_TRUE(outcome.Stopped());
        EXPECT_FALSE(outcome.Failed());
        EXPECT_FALSE(outcome.Clean());
        EXPECT_EQ(outcome.reorder->movedOut, 0u);
        EXPECT_EQ(test::FolderOrder(store.Folder()), before);
    }
    {
        // Every temporary folder name taken: the rewrite's error comes before anything moved.
        test::TempDir device;
        const Store store(device.path());
        fs::create_directory(store.Folder());
        MakeFiles(store.Folder(), {"a.iso", ".iso_temp"});
        for (int i = 0; i <= 100; ++i) {
            test::WriteText(store.Folder() / (".iso_temp" + std::to_string(i)), "");
        }
        const SortOutcome outcome = SortStore(store, {By::Listing}, nullptr);
        ASSERT_TRUE(outcome.reorder);
        EXPECT_TRUE(ErrorBeforeMoving(*outcome.reorder));
        EXPECT_TRUE(outcome.Failed());
        EXPECT_EQ(outcome.reorder->movedOut, 0u);
    }
    {
        // Another program transfers to the store: the sort ends at its first step, refused once,
        // with nothing listed or moved.
        test::TempDir device;
        const Store store(device.path());
        fs::create_directory(store.Folder());
        MakeFiles(store.Folder(), {"b.iso", "a.iso"});
        auto held = LockStore(store.Folder(), StoreWork::Transfer);
        ASSERT_TRUE(held && held.value());
        const auto before = test::FolderOrder(store.Folder());
        const SortOutcome outcome = SortStore(store, {By::Ascending}, nullptr);
        ASSERT_TRUE(outcome.recovery.notTaken);
        EXPECT_EQ(outcome.recovery.notTaken->kind, ErrorKind::Busy);
        EXPECT_TRUE(outcome.recovery.failures.empty());
        EXPECT_FALSE(outcome.listError);
        EXPECT_FALSE(outcome.reorder);
        EXPECT_TRUE(outcome.Failed());
        EXPECT_EQ(test::FolderOrder(store.Folder()), before);
    }
}

// A sort's record is read from the device: what its writer writes reads back as it was, names of
// any bytes included, and every other text is either the beginning of one (a sort cut short
// while it wrote it, which moved nothing) or none at all.
TEST(SortRecordTest, ReadsBackWhatItsWriterWritesAndNothingElse) {
    const std::vector<SortedChain> chains = {
        {{{"a b%.iso", 4293918720}, {"a b%.is1", 0}}},
        {{{"\n\x01\x7f\xc3\xa9.iso", 1},
          {"\n\x01\x7f\xc3\xa9.is1", 2},
          {"\n\x01\x7f\xc3\xa9.is2", 3}}},
    };
    const std::string written = SortJournalText(chains);
    const auto read = ParseSortJournal(written, false);
    ASSERT_TRUE(read && !read->unfinished);
    ASSERT_EQ(read->chains.size(), chains.size());
    for (std::size_t i = 0; i < chains.size(); ++i) {
        ASSERT_EQ(read->chains[i].files.size(), chains[i].files.size());
        for (std::size_t k = 0; k < chains[i].files.size(); ++k) {
            EXPECT_EQ(read->chains[i].files[k].name, chains[i].files[k].name);
            EXPECT_EQ(read->chains[i].files[k].size, chains[i].files[k].size);
        }
    }

    enum class Read { Whole, Unfinished, None };
    struct Row {
        const char* label;
        std::string text;
        Read expected;
        bool ignoreCase = false;
    };
    const std::string head = "tessaly-sort 1\n";
    const std::string chain = "chain 2 m.iso\nfile 5 m.iso\nfile 3 m.is1\n";
    const Row rows[] = {
        {"a whole record", head + chain + "end\n", Read::Whole},
        {"empty: the data never reached the device", "", Read::Unfinished},
        {"zeros: the entry did, the data did not", std::string(300, '\0'), Read::Unfinished},
        {"cut in its header", "tessaly-so", Read::Unfinished},
        {"cut in a chain", head + "chain 2 m.iso\nfile 5 m.", Read::Unfinished},
        {"cut, then zeros", head + "chain 2 m.iso\n" + std::string(9, '\0'), Read::Unfinished},
        {"another header", "tessaly-sort 2\n" + chain + "end\n", Read::None},
        {"something else altogether", "#!/bin/sh\nrm -rf /\n", Read::None},
        {"a line after its last", head + chain + "end\nchain 2 x.iso\n", Read::None},
        {"zeros inside", head + chain + std::string(4, '\0') + "end\n", Read::None},
        {"no chain", head + "end\n", Read::None},
        {"a chain of one file", head + "chain 1 m.iso\nfile 5 m.iso\nend\n", Read::None},
        {"fewer files than the chain says",
         head + "chain 3 m.iso\nfile 5 m.iso\nfile 3 m.is1\nend\n", Read::None},
        {"more files than the chain says", head + chain + "file 3 m.is2\nend\n", Read::None},
        {"a first file that is not the chain's image",
         head + "chain 2 m.iso\nfile 3 m.is1\nfile 5 m.iso\nend\n", Read::None},
        {"two spaces", head + "chain 2  m.iso\nfile 5 m.iso\nfile 3 m.is1\nend\n", Read::None},
        {"a word too many", head + "chain 2 m.iso x\nfile 5 m.iso\nfile 3 m.is1\nend\n",
         Read::None},
        {"a carriage return", head + "chain 2 m.iso\r\nfile 5 m.iso\nfile 3 m.is1\nend\n",
         Read::None},
        {"a sign", head + "chain 2 m.iso\nfile +5 m.iso\nfile 3 m.is1\nend\n", Read::None},
        {"a leading zero", head + "chain 2 m.iso\nfile 05 m.iso\nfile 3 m.is1\nend\n", Read::None},
        {"a size beyond 64 bits",
         head + "chain 2 m.iso\nfile 18446744073709551616 m.iso\nfile 3 m.is1\nend\n", Read::None},
        {"an escape of a byte never escaped",
         head + "chain 2 %6D.iso\nfile 5 %6D.iso\nfile 3 m.is1\nend\n", Read::None},
        {"an escape in lower case",
         head + "chain 2 a%2fb.iso\nfile 5 a%2fb.iso\nfile 3 a%2fb.is1\nend\n", Read::None},
        {"an escape cut short", head + "chain 2 m.iso\nfile 5 m.iso\nfile 3 m.is1%2\nend\n",
         Read::None},
        {"a separator", head + "chain 2 ../m.iso\nfile 5 ../m.iso\nfile 3 ../m.is1\nend\n",
         Read::None},
        {"a NUL in a name", head + "chain 2 m%00.iso\nfile 5 m%00.iso\nfile 3 m%00.is1\nend\n",
         Read::None},
        {"a part of another stem", head + "chain 2 m.iso\nfile 5 m.iso\nfile 3 n.is1\nend\n",
         Read::None},
        {"a part of another letter case, where case is kept",
         head + "chain 2 m.iso\nfile 5 m.iso\nfile 3 M.IS1\nend\n", Read::None},
        {"the same, where case is ignored",
         head + "chain 2 m.iso\nfile 5 m.iso\nfile 3 M.IS1\nend\n", Read::Whole, true},
        {"an image as a part", head + "chain 2 m.iso\nfile 5 m.iso\nfile 3 m.iso\nend\n",
         Read::None},
        {"a file in two chains", head + chain + chain + "end\n", Read::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const auto parsed = ParseSortJournal(row.text, row.ignoreCase);
        const Read got = !parsed ? Read::None : parsed->unfinished ? Read::Unfinished : Read::Whole;
        EXPECT_EQ(static_cast<int>(got), static_cast<int>(row.expected));
    }
}

}  // namespace
}  // namespace tessaly::store
