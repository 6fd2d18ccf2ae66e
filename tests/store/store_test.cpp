/*
 * Exercises a store value on real temporary folders, from opening a device up to deleting an
 * image. Opening only computes paths. The folder appears when Create is called, so the tests that
 * write files into it call that first. The last test is one sequence over a single store: each
 * step works on the files the earlier ones left, so its order matters.
 */
#include "store/store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test::FolderNames;
using test::TempDir;
using test::WriteText;

// Two blocks per part keeps the sources tiny while an image still spans several stored files.
constexpr std::uint64_t kPart = 2 * BlockSize;

TEST(StoreTest, OpensTheDeviceFolderAndCreatesItOnce) {
    TempDir device;
    const Store store(device.path(), kPart);
    EXPECT_EQ(store.DeviceRoot(), device.path());
    EXPECT_EQ(store.Folder(), device / "_iso");
    EXPECT_EQ(store.PartBytes(), kPart);
    EXPECT_FALSE(fs::exists(store.Folder())) << "opening touches nothing";

    auto listed = store.ListWithStatus();
    ASSERT_TRUE(listed) << listed.error().Message();
    EXPECT_TRUE(listed.value().empty()) << "a device without a store holds no images";

    ASSERT_TRUE(store.Create());
    EXPECT_TRUE(fs::is_directory(store.Folder()));
    // A file put in between the two Create calls shows that the second one leaves the folder's
    // contents alone.
    WriteText(store.PathOf("kept.iso"), "x");
    ASSERT_TRUE(store.Create()) << "a store that is there already is fine";
    EXPECT_EQ(FolderNames(store.Folder()), std::set<std::string>{"kept.iso"});
}

TEST(StoreTest, CreateFailsWhereAFileTakesTheFoldersName) {
    TempDir device;
    WriteText(device / "_iso", "not a folder");
    const Store store(device.path());
    auto made = store.Create();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().path, platform::Utf8FromPath(device / "_iso"));
    // Listing tells a file in the folder's place from no folder at all: the first is an error, the
    // second an empty list.
    EXPECT_EQ(store.List().error().kind, ErrorKind::NotAFolder);
}

// Transfer, listing with statuses, join and delete through one value, with its part size.
TEST(StoreTest, TransfersListsJoinsAndDeletesWithItsPartSize) {
    TempDir device;
    TempDir sources;
    const Store store(device.path(), kPart);
    ASSERT_TRUE(store.Create());
    // Two full parts and a 7-byte tail, so the chain must have three files, the last one short.
    const std::uint64_t size = 2 * kPart + 7;
    test::WritePatternFile(sources / "m.iso", size);
    WriteObserver quiet;
    auto written = store.Transfer(sources / "m.iso", quiet, nullptr);
    ASSERT_EQ(written.Outcome(), WriteOutcome::Complete);
    EXPECT_EQ(written.storedFiles, (std::vector<std::string>{"m.iso", "m.is1", "m.is2"}));
    // The first file is exactly one full part, so only the gap at broken.is1 breaks this chain,
    // not a short first file.
    WriteText(store.PathOf("broken.iso"), std::string(kPart, 'x'));
    WriteText(store.PathOf("broken.is2"), "y");  // broken.is1 is missing

    auto listed = store.ListWithStatus();
    ASSERT_TRUE(listed) << listed.error().Message();
    ASSERT_EQ(listed.value().size(), 2u);
    for (const auto& image : listed.value()) {
        EXPECT_EQ(image.status,
                  image.name == "m.iso" ? ImageStatus::Complete : ImageStatus::Incomplete)
            << image.name;
    }
    // Two checks in one: the lookup itself succeeded, and it found an image.
    auto found = store.Find("m.iso");
    ASSERT_TRUE(found && found.value());
    EXPECT_EQ(found.value()->chain, (std::vector<std::string>{"m.iso", "m.is1", "m.is2"}));
    EXPECT_EQ(found.value()->size, size);

    JoinObserver silent;
    auto joined = store.Join("m.iso", sources / "back.iso", silent, nullptr);
    ASSERT_EQ(joined.outcome, JoinOutcome::Complete);
    EXPECT_EQ(test::Digest(sources / "back.iso"), test::Digest(sources / "m.iso"));
    EXPECT_EQ(store.Join("broken.iso", sources / "no.iso", silent, nullptr).outcome,
              JoinOutcome::Incomplete);

    auto deleted = store.Delete("m.iso");
    EXPECT_TRUE(deleted.failures.empty());
    EXPECT_EQ(deleted.deleted.front(), "m.iso") << "the image file goes first";
    EXPECT_TRUE(store.Sync());
    // Only the three files of m.iso are gone; the other image's files stay, which the check below
    // relies on.
    EXPECT_EQ(FolderNames(store.Folder()), (std::set<std::string>{"broken.is2", "broken.iso"}));
    EXPECT_FALSE(store.Check().empty()) << "the broken chain is a finding";
}

}  // namespace
}  // namespace tessaly::store
