#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "store/listing.h"
#include "store/naming.h"
#include "support/fat32_volume.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test::FolderOrder;
using test::TempDir;

// Keeps the names that pass the test, in folder order.
template <class Pred>
std::vector<std::string> InFolderOrder(const std::vector<std::string>& order, Pred keep) {
    std::vector<std::string> kept;
    std::copy_if(order.begin(), order.end(), std::back_inserter(kept), keep);
    return kept;
}

std::vector<std::string> RootNames(const std::vector<StoredImage>& images) {
    std::vector<std::string> names;
    for (const auto& image : images) {
        names.push_back(image.name);
    }
    return names;
}

TEST(ListStoreTest, HangsPartsUnderTheImageOfExactlyTheirStem) {
    TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directory(store);
    for (const char* name : {"Name.ISO", "Name.IS1", "Name.isa", "name.is1", "other.is2", "x.iso",
                             "x.is", "x.isz", "notes.txt", "x.txt", "a.iso", "a.ISO", "a.is1"}) {
        test::WriteText(store / name, name);
    }
    fs::create_directory(store / "Backup.iso");

    auto listed = ListStore(store);
    ASSERT_TRUE(listed.ok()) << listed.error().Message();
    const auto& images = listed.value();
    auto order = FolderOrder(store);

    // Roots: every name ending in ".iso" in any letter case, folders included, in folder order.
    const std::set<std::string> roots = {"Name.ISO", "x.iso", "a.iso", "a.ISO", "Backup.iso"};
    EXPECT_EQ(RootNames(images),
              InFolderOrder(order, [&](const std::string& n) { return roots.contains(n); }));

    // a.iso and a.ISO share the stem "a": the one the folder returns first takes a.is1.
    std::string firstA = InFolderOrder(order, [](const std::string& n) {
                             return n == "a.iso" || n == "a.ISO";
                         }).front();
    std::map<std::string, std::vector<std::string>> expectedParts = {
        {"Name.ISO",
         InFolderOrder(order,
                       [](const std::string& n) { return n == "Name.IS1" || n == "Name.isa"; })},
        {"x.iso",
         InFolderOrder(order, [](const std::string& n) { return n == "x.is" || n == "x.isz"; })},
        {firstA, {"a.is1"}},
    };
    for (const auto& image : images) {
        EXPECT_EQ(image.parts, expectedParts[image.name]) << image.name;
    }
}

// A device without a store holds no images yet; an entry of the store's name that is no folder
// hides whatever the user thinks is on the device, so it is an error, never an empty list.
TEST(ListStoreTest, MissingStoreIsAnEmptyListAndOneThatIsNoFolderAnError) {
    TempDir dir;
    test::WriteText(dir / "file", "not a folder");
    for (const fs::path& store : {dir / "_iso", dir / "file" / "_iso"}) {
        auto listed = ListStore(store);
        ASSERT_TRUE(listed.ok()) << store;
        EXPECT_TRUE(listed.value().empty()) << store;
    }
    std::vector<fs::path> noFolders = {dir / "file"};
    std::error_code noLinks;  // Wine has no symbolic links
    fs::create_symlink(dir / "gone", dir / "link", noLinks);
    if (!noLinks) {
        noFolders.push_back(dir / "link");
    }
    for (const fs::path& store : noFolders) {
        auto listed = ListStore(store);
        ASSERT_FALSE(listed.ok()) << store;
        EXPECT_EQ(listed.error().kind, ErrorKind::NotAFolder);
        // A link is never followed, whatever it reaches.
        EXPECT_EQ(listed.error().Message(),
                  platform::Utf8FromPath(store) +
                      (store.filename() == "link"
                           ? ": is a link to another place, not the device's own folder; Tessaly "
                             "does not follow it, so nothing there was read or changed"
                           : ": is not a folder, so the device finds no images in it"));
    }
}

TEST(ListStoreTest, ListsTenThousandEntries) {
    TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directory(store);
    constexpr int kImages = 2500;
    for (int i = 0; i < kImages; ++i) {
        std::string stem = "image" + std::to_string(i);
        for (const char* ext : {".iso", ".is1", ".is2", ".is3"}) {
            test::WriteText(store / (stem + ext), "");
        }
    }

    auto listed = ListStore(store);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value().size(), static_cast<std::size_t>(kImages));
    for (const auto& image : listed.value()) {
        ASSERT_EQ(image.parts.size(), 3u) << image.name;
        for (const auto& part : image.parts) {
            ASSERT_EQ(FileStem(part), FileStem(image.name));
        }
    }
}

// On FAT the folder returns entries in the order they were made, so the order can be chosen.
TEST(ListStoreFat32Test, PartMadeBeforeItsImageStillHangsUnderIt) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    fs::path store = volume->root() / "_iso";
    fs::create_directory(store);
    for (const char* name : {"Name.is2", "Other.iso", "Name.iso", "Name.is1", "Lone.is1"}) {
        test::WriteText(store / name, name);
    }

    auto listed = ListStore(store);
    ASSERT_TRUE(listed.ok()) << listed.error().Message();
    const auto& images = listed.value();
    ASSERT_EQ(RootNames(images), (std::vector<std::string>{"Other.iso", "Name.iso"}));
    EXPECT_TRUE(images[0].parts.empty());
    EXPECT_EQ(images[1].parts, (std::vector<std::string>{"Name.is2", "Name.is1"}));
}

}  // namespace
}  // namespace tessaly::store
