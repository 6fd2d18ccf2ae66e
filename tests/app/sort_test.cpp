#include <gtest/gtest.h>

#include "device_window.h"
#include "fat32_volume.h"
#include "tree_nodes.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

void ChooseViewOrder(DeviceWindow& w, const QString& order) {
    w.form.ComboBox2->setCurrentIndex(w.form.ComboBox2->findText(order));
    w.form.ComboBox2Change();
}

std::vector<std::string> Listed(const QTreeWidget& tree) {
    std::vector<std::string> names;
    for (const QString& line : TreeLines(tree)) {
        names.push_back(line.trimmed().toStdString());
    }
    return names;
}

// The device's FAT32 folder receives its listed files anew in the tree's order; other entries,
// a leftover temporary folder of an interrupted sort included, stay as they are.
TEST(SortTest, RewritesTheFat32FolderInTheOrderTheTreeShows) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    DeviceWindow w(volume->root());
    w.Store({"a.iso", "notes.txt", "c.is1", "b.iso", "a.is1", "c.iso", "c.is2"});
    fs::create_directory(w.store / ".iso_temp");
    WriteText(w.store / ".iso_temp" / "left.iso", "left");
    w.List();
    ChooseViewOrder(w, "Name - Descending");
    const std::vector<std::string> descending = {"c.iso", "c.is2", "c.is1",
                                                 "b.iso", "a.iso", "a.is1"};
    ASSERT_EQ(Listed(*w.form.TreeView1), descending);

    w.form.Button11->click();

    EXPECT_EQ(w.messages.shown, QStringList{"Sort OK"});
    const auto order = FolderOrder(w.store);
    EXPECT_EQ(Among(order, descending), descending);
    // Re-listed in the folder's new order; the view-order list keeps its choice.
    EXPECT_EQ(Listed(*w.form.TreeView1), descending);
    EXPECT_EQ(w.form.ComboBox2->currentText(), "Name - Descending");
    for (const std::string& name : descending) {
        EXPECT_EQ(ReadText(w.store / name), name);
    }
    EXPECT_EQ(ReadText(w.store / "notes.txt"), "notes.txt");
    EXPECT_FALSE(fs::exists(w.store / ".iso_temp0"));
    EXPECT_EQ(Names(w.store / ".iso_temp"), std::set<std::string>{"left.iso"});
    EXPECT_FALSE(w.form.Busy());

    std::string why;
    ASSERT_TRUE(volume->Unmount(why)) << why;
    if (!FindProgram("mdir").empty() || Fat32Required()) {
        EXPECT_EQ(ImageFolderOrder(volume->image(), "_iso"), order);
    }
}

// FAT puts an entry into the first gap its name fits: a long name cannot go first when only
// short gaps come before it. The user hears that the order was not kept, not "Sort OK".
TEST(SortTest, SaysSoWhenTheFolderDidNotKeepTheOrder) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    DeviceWindow w(volume->root());
    const std::string longName = "a_with_a_much_longer_name_than_the_others.iso";
    w.Store({"b.iso", "notes.txt", longName.c_str(), "c.iso"});
    w.List();
    ChooseViewOrder(w, "Name - Ascending");

    w.form.Button11->click();

    ASSERT_EQ(w.messages.shown.size(), 1);
    EXPECT_TRUE(w.messages.shown[0].startsWith("The device did not keep the requested order"))
        << w.messages.shown[0].toStdString();
    EXPECT_NE(Among(FolderOrder(w.store), {longName, "b.iso", "c.iso"}),
              (std::vector<std::string>{longName, "b.iso", "c.iso"}));
    EXPECT_EQ(Names(w.store), (std::set<std::string>{"b.iso", "notes.txt", longName, "c.iso"}));
}

TEST(SortTest, NamesWhatCouldNotBeMovedAndMovesNothingWithoutATemporaryFolder) {
    {
        SCOPED_TRACE("every temporary folder name taken");
        DeviceWindow w;
        w.Store({"a.iso", "b.iso"});
        fs::create_directory(w.store / ".iso_temp");
        for (int i = 0; i <= 100; ++i) {
            fs::create_directory(w.store / (".iso_temp" + std::to_string(i)));
        }
        w.List();
        const auto before = FolderOrder(w.store);

        w.form.Button11->click();

        ASSERT_EQ(w.messages.shown.size(), 1);
        EXPECT_TRUE(w.messages.shown[0].startsWith(
            "No temporary folder could be made in the store, so nothing was moved:\n" +
            Text(w.store) + ": "))
            << w.messages.shown[0].toStdString();
        EXPECT_EQ(FolderOrder(w.store), before);
    }
    {
        SCOPED_TRACE("a listed file gone before the sort");
        DeviceWindow w;
        w.Store({"a.iso", "b.iso"});
        w.List();
        fs::remove(w.store / "b.iso");

        w.form.Button11->click();

        ASSERT_EQ(w.messages.shown.size(), 1);
        EXPECT_TRUE(w.messages.shown[0].startsWith(
            "These files could not be moved and keep their old place:\n" + Text(w.store / "b.iso") +
            ": "))
            << w.messages.shown[0].toStdString();
        EXPECT_EQ(Names(w.store), std::set<std::string>{"a.iso"});
        EXPECT_EQ(TreeLines(*w.form.TreeView1), QStringList{"a.iso"});
    }
}

TEST(SortTest, DoesNothingWithAnEmptyTreeOrWithoutADrive) {
    {
        DeviceWindow w;
        w.List();
        w.form.Button11->click();
        EXPECT_TRUE(w.messages.shown.isEmpty());
        EXPECT_TRUE(fs::is_empty(w.store));
    }
    {
        DeviceWindow w;
        w.Store({"a.iso"});
        w.List();
        w.form.ComboBox1->setCurrentIndex(-1);
        w.form.Button11->click();
        EXPECT_TRUE(w.messages.shown.isEmpty());
        EXPECT_EQ(Names(w.store), std::set<std::string>{"a.iso"});
    }
}

}  // namespace
}  // namespace tessaly::test
