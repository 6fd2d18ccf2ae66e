#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fat32_volume.h"
#include "immutable.h"
#include "library.h"
#include "temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test::FolderOrder;
using test::TempDir;

// The entries of `order` that are among `names`, in the order `order` has them.
std::vector<std::string> Among(const std::vector<std::string>& order,
                               const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const auto& name : order) {
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            kept.push_back(name);
        }
    }
    return kept;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each file holds its own name, so a file that lost or swapped its content shows.
void MakeFiles(const fs::path& folder, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        test::WriteText(folder / name, name);
    }
}

void ExpectFilesIntact(const fs::path& folder, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        EXPECT_EQ(ReadText(folder / name), name) << name;
    }
}

TEST(FreeTempFolderTest, TakesTheFirstNameNoEntryHolds) {
    struct Case {
        const char* label;
        std::vector<std::string> folders;
        std::vector<std::string> files;
        const char* expected;  // nullptr: none free
    };
    std::vector<std::string> allNumbered;
    for (int i = 0; i <= 100; ++i) {
        allNumbered.push_back(".iso_temp" + std::to_string(i));
    }
    std::vector<std::string> allButLast(allNumbered.begin(), allNumbered.end() - 1);
    const Case cases[] = {
        {"empty store", {}, {}, ".iso_temp"},
        {"leftover folder", {".iso_temp"}, {}, ".iso_temp0"},
        {"a file holds the names", {".iso_temp0"}, {".iso_temp"}, ".iso_temp1"},
        {"only the last is free", allButLast, {".iso_temp"}, ".iso_temp100"},
        {"all taken", allNumbered, {".iso_temp"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        for (const auto& name : c.folders) {
            fs::create_directory(dir / name);
        }
        MakeFiles(dir.path(), c.files);
        auto free = FreeTempFolder(dir.path());
        if (c.expected == nullptr) {
            EXPECT_FALSE(free.has_value());
        } else {
            ASSERT_TRUE(free.has_value());
            EXPECT_EQ(*free, dir / c.expected);
        }
    }
}

// FAT keeps entries in the order they were made: the reorder shows there.
TEST(ReorderStoreFat32Test, RecreatesTheEntriesInTheGivenOrder) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    fs::path store = volume->root() / "_iso";
    fs::create_directory(store);
    MakeFiles(store, {"x.txt", "a.iso", "a.is1", "b.iso", "c.iso", "c.is1", "z.txt"});
    // A leftover of an interrupted reorder stays as it is.
    fs::create_directory(store / ".iso_temp");
    MakeFiles(store / ".iso_temp", {"old.iso"});
    std::vector<std::string> before = FolderOrder(store);
    const std::vector<std::string> order = {"c.iso", "c.is1", "b.iso", "a.iso", "a.is1"};

    auto result = ReorderStore(store, order);

    EXPECT_TRUE(result.Clean());
    EXPECT_EQ(result.tempFolder, store / ".iso_temp0");
    EXPECT_TRUE(result.tempRemoved);
    EXPECT_FALSE(fs::exists(store / ".iso_temp0"));
    ExpectFilesIntact(store, order);
    ExpectFilesIntact(store / ".iso_temp", {"old.iso"});

    std::vector<std::string> after = FolderOrder(store);
    EXPECT_EQ(Among(after, order), order);
    const std::vector<std::string> untouched = {"x.txt", "z.txt", ".iso_temp"};
    EXPECT_EQ(Among(after, untouched), Among(before, untouched));

    // The image on disk holds the same order that fusefat showed.
    std::string why;
    ASSERT_TRUE(volume->Unmount(why)) << why;
    if (!test::FindProgram("mdir").empty() || test::Fat32Required()) {
        EXPECT_EQ(test::ImageFolderOrder(volume->image(), "_iso"), after);
    }
}

// A long name needs more directory slots than a short one; FAT puts each entry into the first
// gap that fits, so a short name can pass a long one. The reorder must say so.
TEST(ReorderStoreFat32Test, ReportsAnOrderTheFolderDidNotKeep) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    fs::path store = volume->root() / "_iso";
    fs::create_directory(store);
    const std::string longName = "b_with_a_much_longer_name_than_the_others.iso";
    MakeFiles(store, {"a.iso", "notes.txt", longName, "c.iso"});
    const std::vector<std::string> order = {longName, "c.iso", "a.iso"};

    auto result = ReorderStore(store, order);

    EXPECT_NE(Among(FolderOrder(store), order), order);
    EXPECT_FALSE(result.orderKept);
    EXPECT_FALSE(result.Clean());
    EXPECT_TRUE(result.notMovedOut.empty());
    EXPECT_TRUE(result.notMovedBack.empty());
    EXPECT_TRUE(result.tempRemoved);
    ExpectFilesIntact(store, {"a.iso", "notes.txt", longName, "c.iso"});
}

TEST(ReorderStoreTest, NamesThatAreNoStoreEntryAreNotMoved) {
    TempDir dir;
    fs::path store = dir / "dev" / "_iso";
    fs::create_directories(store);
    MakeFiles(store, {"a.iso", "b.iso"});
    MakeFiles(dir / "dev", {"outside.iso"});

    auto result = ReorderStore(store, {"a.iso", "", ".", "..", "../outside.iso", "missing.iso",
                                       "a.iso", std::string("b.iso\0x", 7)});

    std::vector<std::string> notMoved;
    for (const auto& error : result.notMovedOut) {
        notMoved.push_back(error.path);
    }
    EXPECT_EQ(notMoved, (std::vector<std::string>{
                            "", ".", "..", "../outside.iso", (store / "missing.iso").string(),
                            (store / "a.iso").string(), std::string("b.iso\0x", 7)}));
    EXPECT_TRUE(result.notMovedBack.empty());
    EXPECT_TRUE(result.tempRemoved);
    ExpectFilesIntact(store, {"a.iso", "b.iso"});
    ExpectFilesIntact(dir / "dev", {"outside.iso"});
    EXPECT_EQ(FolderOrder(dir / "dev").size(), 2u);
}

TEST(ReorderStoreTest, EntryThatAppearedMeanwhileIsNotReplaced) {
    TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directory(store);
    MakeFiles(store, {"a.iso", "b.iso", "c.iso"});

    auto result = ReorderStore(store, {"c.iso", "b.iso", "a.iso"},
                               [&] { test::WriteText(store / "b.iso", "new b"); });

    EXPECT_FALSE(result.Clean());
    ASSERT_EQ(result.notMovedBack.size(), 1u);
    EXPECT_EQ(result.notMovedBack[0].path, (result.tempFolder / "b.iso").string());
    EXPECT_FALSE(result.tempRemoved);
    EXPECT_EQ(ReadText(store / "b.iso"), "new b");
    ExpectFilesIntact(result.tempFolder, {"b.iso"});
    ExpectFilesIntact(store, {"a.iso", "c.iso"});
}

// Without a new temporary folder of its own, a move would put files into whatever holds that
// name, or nowhere: nothing may move.
TEST(ReorderStoreTest, NothingMovesWhenEveryTemporaryNameIsTaken) {
    TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directory(store);
    MakeFiles(store, {"a.iso", "b.iso"});
    MakeFiles(store, {".iso_temp"});
    for (int i = 0; i <= 100; ++i) {
        fs::create_directory(store / (".iso_temp" + std::to_string(i)));
    }

    auto result = ReorderStore(store, {"b.iso", "a.iso"});

    ASSERT_TRUE(result.error.has_value());
    EXPECT_FALSE(result.Clean());
    EXPECT_TRUE(result.notMovedOut.empty());
    EXPECT_TRUE(result.tempFolder.empty());
    ExpectFilesIntact(store, {"a.iso", "b.iso"});
    EXPECT_EQ(FolderOrder(store).size(), 2u + 102u);
}

TEST(ReorderStoreTest, NothingMovesWhenTheTemporaryFolderCannotBeMade) {
    TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directory(store);
    MakeFiles(store, {"a.iso", "b.iso"});
    test::Immutable locked(store);
    if (!locked.applied()) {
        GTEST_SKIP() << "no immutable flag on this file system: a store that refuses new "
                        "entries cannot be made";
    }

    auto result = ReorderStore(store, {"b.iso", "a.iso"});

    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->code, std::errc::operation_not_permitted);
    EXPECT_TRUE(result.notMovedOut.empty());
    ExpectFilesIntact(store, {"a.iso", "b.iso"});
    EXPECT_EQ(FolderOrder(store).size(), 2u);
}

}  // namespace
}  // namespace tessaly::store
