#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tessaly::store
