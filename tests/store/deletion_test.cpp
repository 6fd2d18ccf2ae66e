#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "immutable.h"
#include "library.h"
#include "naming.h"
#include "temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test::FolderNames;
using test::TempDir;

std::set<std::string> AsSet(const std::vector<std::string>& names) {
    return {names.begin(), names.end()};
}

class DeleteImageFilesTest : public ::testing::Test {
  protected:
    void SetUp() override { BuildStore(); }

    // A store with an image, its parts, files and links of the same stem, and its neighbours.
    void BuildStore() {
        fs::remove_all(store);
        fs::create_directories(store);
        fs::create_directories(outside / "sub");
        test::WriteText(outside / "sub" / "keep.iso", "outside");
        test::WriteText(outside / "Name.iso", "outside");
        for (const char* name : {"Name.iso", "Name.is1", "Name.is2", "Name.txt", "Name", "name.is1",
                                 "Other.iso", "Name2.iso", "..."}) {
            test::WriteText(store / name, name);
        }
        fs::create_directory(store / "Name.old");
        test::WriteText(store / "Name.old" / "inside.iso", "in a folder with the stem");
        fs::create_symlink(outside / "sub", store / "Name.dirlink");
        fs::create_symlink(outside / "Name.iso", store / "Name.filelink");
    }

    TempDir dir;
    fs::path store = dir / "dev" / "_iso";
    fs::path outside = dir / "pc";
};

// Deleting from the image's root or from one of its parts takes the same stem.
TEST_F(DeleteImageFilesTest, DeletesEveryFileOfTheExactStemAndNothingElse) {
    for (const char* node : {"Name.iso", "Name.is1"}) {
        SCOPED_TRACE(node);
        BuildStore();
        auto result = DeleteImageFiles(store, FileStem(node));

        EXPECT_EQ(AsSet(result.deleted),
                  (std::set<std::string>{"Name.iso", "Name.is1", "Name.is2", "Name.txt", "Name",
                                         "Name.dirlink", "Name.filelink"}));
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].path, (store / "Name.old").string());
        EXPECT_NE(result.failures[0].Message().find("folder"), std::string::npos);
        EXPECT_EQ(FolderNames(store),
                  (std::set<std::string>{"name.is1", "Other.iso", "Name2.iso", "...", "Name.old"}));
        // Links are removed themselves; what they point to, and the folder's content, stay.
        EXPECT_TRUE(fs::exists(store / "Name.old" / "inside.iso"));
        EXPECT_TRUE(fs::exists(outside / "sub" / "keep.iso"));
        EXPECT_TRUE(fs::exists(outside / "Name.iso"));
    }
}

TEST_F(DeleteImageFilesTest, RefusesStemsThatAreNoEntryName) {
    auto before = FolderNames(store);
    for (const char* stem : {"..", ".", "../pc/Name", "sub/keep", "/"}) {
        auto result = DeleteImageFiles(store, stem);
        EXPECT_TRUE(result.deleted.empty()) << stem;
        ASSERT_EQ(result.failures.size(), 1u) << stem;
        EXPECT_EQ(result.failures[0].path, stem);
    }
    EXPECT_EQ(FolderNames(store), before);
    EXPECT_TRUE(fs::exists(outside / "Name.iso"));
}

TEST(DeleteImageFilesMissingTest, MissingStoreDeletesNothing) {
    TempDir dir;
    auto result = DeleteImageFiles(dir / "_iso", "Name");
    EXPECT_TRUE(result.deleted.empty());
    EXPECT_TRUE(result.failures.empty());
}

TEST(DeleteImageFilesFailureTest, FileThatCannotBeDeletedIsNamedWithTheReason) {
    TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directory(store);
    test::WriteText(store / "Name.iso", "image");
    test::WriteText(store / "Name.is1", "locked part");
    test::Immutable locked(store / "Name.is1");
    if (!locked.applied()) {
        GTEST_SKIP() << "the temporary folder's file system has no immutable flag (or no "
                        "CAP_LINUX_IMMUTABLE), so no undeletable file can be made here";
    }

    auto result = DeleteImageFiles(store, "Name");

    EXPECT_EQ(result.deleted, std::vector<std::string>{"Name.iso"});
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].path, (store / "Name.is1").string());
    EXPECT_EQ(result.failures[0].code, std::errc::operation_not_permitted);
    EXPECT_TRUE(fs::exists(store / "Name.is1"));
}

}  // namespace
}  // namespace tessaly::store
