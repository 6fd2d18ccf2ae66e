#include <QStyle>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "app/sort_text.h"
#include "app/tree_nodes.h"
#include "device_window.h"
#include "platform/volumes.h"
#include "store/internal/store_lock.h"
#include "store/reorder.h"
#include "support/fat32_volume.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Listed(const QTreeWidget& tree) {
    std::vector<std::string> names;
    for (const QString& line : TreeLines(tree)) {
        names.push_back(line.trimmed().toStdString());
    }
    return names;
}

// The device's FAT32 folder receives its listed files anew in the tree's order. What an
// interrupted sort left in its temporary folder comes back first and follows them.
TEST(SortTest, RewritesTheFat32FolderInTheOrderTheTreeShows) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    DeviceWindow w(volume->root());
    w.Store({"a.iso", "notes.txt", "c.is1", "b.iso", "a.is1", "c.iso", "c.is2"});
    fs::create_directory(w.store / ".iso_temp");
    WriteText(w.store / ".iso_temp" / "left.iso", "left.iso");
    w.List();
    ChooseViewOrder(w, "Name - Descending");
    const std::vector<std::string> descending = {"c.iso", "c.is2", "c.is1",
                                                 "b.iso", "a.iso", "a.is1"};
    ASSERT_EQ(Listed(*w.form.libraryTree), descending);

    w.form.sortButton->click();

    EXPECT_EQ(w.messages.shown, QStringList{"Sort OK"});
    ASSERT_EQ(w.messages.boxes.size(), 1u);
    EXPECT_EQ(w.messages.boxes[0].icon, app::MessageIcon::Information);
    EXPECT_EQ(w.messages.boxes[0].detail,
              "7 files rewritten in the order the list shows.\n\n"
              "These files, left in a temporary folder by an interrupted sort, were moved back "
              "into the store:\nleft.iso");
    std::vector<std::string> expected = descending;
    expected.push_back("left.iso");
    const auto order = FolderOrder(w.store);
    EXPECT_EQ(Among(order, expected), expected);
    // Re-listed in the folder's new order; the view-order list keeps its choice.
    EXPECT_EQ(Listed(*w.form.libraryTree), expected);
    EXPECT_EQ(w.form.viewOrderBox->currentText(), "Name - Descending");
    for (const std::string& name : expected) {
        EXPECT_EQ(ReadText(w.store / name), name);
    }
    EXPECT_EQ(ReadText(w.store / "notes.txt"), "notes.txt");
    EXPECT_EQ(FolderNames(w.store),
              (std::set<std::string>{"a.iso", "a.is1", "b.iso", "c.iso", "c.is1", "c.is2",
                                     "left.iso", "notes.txt"}));
    EXPECT_FALSE(w.form.Busy());

    std::string why;
    ASSERT_TRUE(volume->Unmount(why)) << why;
    if (!FindProgram("mdir").empty() || FixturesRequired()) {
        EXPECT_EQ(ImageFolderOrder(volume->image(), "_iso"), order);
    }
}

// Between its renames, and while it lists the store again, the sort lets the window draw itself
// and run its timers: a timer that fires again and again sees files out in the sort's temporary
// folder, and later the tree emptied for the new listing, both before the sort is over.
TEST(SortTest, TheWindowKeepsDrawingWhileItSortsAndListsAgain) {
    DeviceWindow w;
    constexpr int kImages = 600;  // the re-listing lets the window draw every 256 images
    for (int i = 0; i < kImages; ++i) {
        WriteText(w.store / ("n" + std::to_string(i) + ".iso"), "x");
    }
    w.List();
    ChooseViewOrder(w, "Name - Descending");
    bool midSort = false;
    bool midListing = false;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const bool out = fs::exists(w.store / ".iso_temp");
        midSort = midSort || out;
        midListing = midListing || (!out && w.form.libraryTree->topLevelItemCount() == 0);
    });
    ticks.start(0);

    w.form.sortButton->click();
    ticks.stop();

    EXPECT_TRUE(midSort);
    EXPECT_TRUE(midListing);
    EXPECT_FALSE(fs::exists(w.store / ".iso_temp"));
    EXPECT_EQ(w.form.libraryTree->topLevelItemCount(), kImages);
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

    w.form.sortButton->click();

    EXPECT_EQ(w.messages.shown,
              QStringList{"The device did not keep the requested order: its folder has gaps "
                          "between entries that new entries fill first. The list shows the order "
                          "the device holds now."});
    EXPECT_NE(Among(FolderOrder(w.store), {longName, "b.iso", "c.iso"}),
              (std::vector<std::string>{longName, "b.iso", "c.iso"}));
    EXPECT_EQ(FolderNames(w.store),
              (std::set<std::string>{"b.iso", "notes.txt", longName, "c.iso"}));
}

// Files hold the names: empty temporary folders would be cleared away as leftovers of an
// interrupted sort.
TEST(SortTest, MovesNothingWhenEveryTemporaryFolderNameIsTaken) {
    DeviceWindow w;
    w.Store({"a.iso", "b.iso"});
    WriteText(w.store / ".iso_temp", "");
    for (int i = 0; i <= 100; ++i) {
        WriteText(w.store / (".iso_temp" + std::to_string(i)), "");
    }
    w.List();
    const auto before = FolderOrder(w.store);

    w.form.sortButton->click();

    ASSERT_EQ(w.messages.shown.size(), 1);
    EXPECT_TRUE(w.messages.shown[0].startsWith(
        "No temporary folder could be made in the store, so nothing was moved:\n" + Text(w.store) +
        ": "))
        << w.messages.shown[0].toStdString();
    EXPECT_EQ(FolderOrder(w.store), before);
}

// Another program transferring to the store: the sort moves nothing and says why once, as a
// refusal rather than as a temporary folder it could not clear or make.
TEST(SortTest, MovesNothingWhileAnotherProgramTransfersToTheStore) {
    DeviceWindow w;
    w.Store({"b.iso", "a.iso"});
    w.List();
    auto held = store::LockStore(w.store, store::StoreWork::Transfer);
    ASSERT_TRUE(held && held.value());
    const auto before = FolderOrder(w.store);

    w.form.sortButton->click();

    ASSERT_EQ(w.messages.shown.size(), 1);
    const QString said = w.messages.shown[0];
    const QString reason = QStringLiteral("images are being transferred to or deleted from");
    EXPECT_TRUE(said.startsWith(QStringLiteral("Nothing was sorted:\n"))) << said.toStdString();
    EXPECT_EQ(said.count(reason), 1) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("temporary folder"))) << said.toStdString();
    EXPECT_EQ(FolderOrder(w.store), before);
    EXPECT_FALSE(w.form.Busy());
    EXPECT_FALSE(w.form.Operations().Running());
}

// A shown window on the device, so the tree has its rows laid out for a press on a node.
struct ShownWindow : DeviceWindow {
    using DeviceWindow::DeviceWindow;
    void DeleteNode(const QString& text) {
        form.show();
        QTreeWidget& tree = *form.libraryTree;
        QTreeWidgetItem* node =
            tree.findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
        ASSERT_NE(node, nullptr) << text.toStdString();
        if (node->parent() != nullptr) {
            node->parent()->setExpanded(true);
        }
        const QRect row = tree.visualItemRect(node);
        const int check = tree.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &tree);
        const QPoint onText(row.left() + check + 8, row.center().y());
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, onText);
        messages.answerYes = true;
        QTest::mouseClick(form.wasteBin, Qt::LeftButton);
    }
};

// Sort works from the store as it is at the click: files gone since the tree was drawn are not
// reported as unmoved, and those still there keep the tree's order.
TEST(SortTest, FilesGoneSinceTheTreeWasDrawnAreNotReported) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    struct Case {
        const char* label;
        std::function<void(ShownWindow&)> remove;
    };
    const Case cases[] = {
        {"a part node deleted in the window", [](ShownWindow& w) { w.DeleteNode("a.is1"); }},
        {"files removed behind the window's back",
         [](ShownWindow& w) {
             fs::remove(w.store / "a.is1");
             fs::remove(w.store / "b.iso");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(volume->root() / "_iso");
        ShownWindow w(volume->root());
        w.Store({"a.iso", "a.is1", "a.is2", "b.iso", "c.iso"});
        w.List();
        ChooseViewOrder(w, "Name - Descending");
        c.remove(w);
        ASSERT_FALSE(HasFatalFailure());
        const auto left = FolderNames(w.store);
        w.messages.shown.clear();

        w.form.sortButton->click();

        EXPECT_EQ(w.messages.shown, QStringList{"Sort OK"})
            << w.messages.shown.join('|').toStdString();
        EXPECT_EQ(FolderNames(w.store), left);
        std::vector<std::string> expected;
        for (const char* name : {"c.iso", "b.iso", "a.iso", "a.is2"}) {
            if (left.contains(name)) {
                expected.push_back(name);
                EXPECT_EQ(ReadText(w.store / name), name);
            }
        }
        EXPECT_EQ(FolderOrder(w.store), expected);
        EXPECT_EQ(Listed(*w.form.libraryTree), expected);
    }
}

// ext4, xfs, tmpfs and the like order a folder's entries themselves: the one message gives the
// file system as the reason, not gaps (its words: SortTextTest).
TEST(SortTest, NamesAFileSystemWithoutADirectoryOrderAsTheReason) {
    DeviceWindow w;
    w.Store({"a.iso", "b.iso", "c.iso", "d.iso", "e.iso", "f.iso"});
    w.List();
    const std::vector<std::string> ascending = {"a.iso", "b.iso", "c.iso",
                                                "d.iso", "e.iso", "f.iso"};
    ChooseViewOrder(w,
                    FolderOrder(w.store) == ascending ? "Name - Descending" : "Name - Ascending");
    const std::vector<std::string> asked = Listed(*w.form.libraryTree);

    w.form.sortButton->click();

    const std::string type = platform::FileSystemTypeOf(w.store);
    if (FolderOrder(w.store) == asked) {
        GTEST_SKIP() << type << " kept the order";
    }
    store::ReorderResult found;
    found.orderKept = false;
    found.fileSystem = type;
    found.entryOrder = store::EntryOrder::Own;
    EXPECT_EQ(w.messages.shown, QStringList{app::SortProblems(found)})
        << w.messages.shown.join('|').toStdString();
    EXPECT_EQ(FolderNames(w.store), std::set<std::string>(ascending.begin(), ascending.end()));
}

TEST(SortTest, DoesNothingWithAnEmptyTreeOrWithoutADrive) {
    {
        DeviceWindow w;
        w.List();
        w.form.sortButton->click();
        EXPECT_TRUE(w.messages.shown.isEmpty());
        EXPECT_TRUE(fs::is_empty(w.store));
    }
    {
        DeviceWindow w;
        w.Store({"a.iso"});
        w.List();
        w.form.driveBox->setCurrentIndex(-1);
        w.form.sortButton->click();
        EXPECT_TRUE(w.messages.shown.isEmpty());
        EXPECT_EQ(FolderNames(w.store), std::set<std::string>{"a.iso"});
    }
}

}  // namespace
}  // namespace tessaly::test
