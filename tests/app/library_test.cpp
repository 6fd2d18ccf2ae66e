#include <gtest/gtest.h>

#include "device_window.h"
#include "tree_nodes.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

TEST(ListingTest, ShowsEachImageWithThePartsOfExactlyItsStemInFolderOrder) {
    DeviceWindow w;
    w.Store({"Name.ISO", "Name.IS1", "name.is1", "other.is2", "Name.isa", "x.is", "x.iso", "x.isz",
             "readme.txt", "x.txt"});
    fs::create_directory(w.store / "Backup.iso");

    w.List();

    // What the folder returns, in its own order: images as roots, their parts under them.
    const auto order = FolderOrder(w.store);
    QStringList expected;
    for (const std::string& image : Among(order, {"Name.ISO", "x.iso", "Backup.iso"})) {
        expected << QString::fromStdString(image);
        const auto parts = image == "Name.ISO" ? Among(order, {"Name.IS1", "Name.isa"})
                           : image == "x.iso"  ? Among(order, {"x.is", "x.isz"})
                                               : std::vector<std::string>{};
        for (const std::string& part : parts) {
            expected << "  " + QString::fromStdString(part);
        }
    }
    EXPECT_EQ(TreeLines(*w.form.TreeView1), expected);
    QTreeWidgetItemIterator node(w.form.TreeView1);
    for (; *node != nullptr; ++node) {
        EXPECT_FALSE(app::IsNodeChecked(**node)) << (*node)->text(0).toStdString();
    }
    EXPECT_TRUE(w.messages.shown.isEmpty());
}

TEST(ListingTest, AMissingStoreFolderGivesAnEmptyTreeAndNoMessage) {
    DeviceWindow w({}, false);
    app::AddNode(*w.form.TreeView1, nullptr, "earlier.iso");

    w.List();

    EXPECT_EQ(w.form.TreeView1->topLevelItemCount(), 0);
    EXPECT_FALSE(fs::exists(w.store));
    EXPECT_TRUE(w.messages.shown.isEmpty());
    EXPECT_EQ(w.form.DeviceRoot(), w.root);
}

// An empty tree would pass an unreadable store off as an empty one.
TEST(ListingTest, AStoreThatCannotBeReadIsNamedWithTheReason) {
    DeviceWindow w({}, false);
    fs::create_symlink("_iso", w.store);  // a link to itself cannot be opened as a folder

    w.List();

    EXPECT_EQ(w.form.TreeView1->topLevelItemCount(), 0);
    ASSERT_EQ(w.messages.shown.size(), 1);
    EXPECT_TRUE(w.messages.shown[0].startsWith(Text(w.store) + ": "))
        << w.messages.shown[0].toStdString();
}

// Each check runs before the listing; a refusal leaves no drive chosen and the tree as it was.
TEST(ListingTest, RefusesADriveThatClashesWithTheSourceOrThePendingListOrIsANetworkDrive) {
    struct Case {
        const char* label;
        bool choose;
        QString source;   // appended to the device path
        QString pending;  // appended to the device path; empty for none
        bool network;
        const char* message;  // nullptr: the store is listed
    };
    const Case cases[] = {
        {"no drive chosen", false, "", "", false, nullptr},
        {"source is the root", true, "", "", false, "Same Directory Name"},
        {"source is the root with its separator", true, "/", "", false, "Same Directory Name"},
        {"source is the store", true, "/_iso", "", false, "Same Directory Name"},
        {"source is the store with a separator", true, "/_iso/", "", false, "Same Directory Name"},
        {"source in another case", true, "/_ISO", "", false, nullptr},
        {"source below the store", true, "/_iso/sub", "", false, nullptr},
        {"pending file in the root", true, "/pc", "/a.iso", false, "Same Directory Name"},
        {"pending file after one more separator", true, "/pc", "//a.iso", false,
         "Same Directory Name"},
        {"pending file in the store", true, "/pc", "/_iso/a.iso", false, nullptr},
        {"network drive", true, "/pc", "", true, "Can not select NETWORK DRIVE"},
        {"nothing wrong", true, "/pc", "/pc/a.iso", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeviceWindow w;
        w.Store({"a.iso"});
        app::AddNode(*w.form.TreeView1, nullptr, "earlier.iso");
        const QString device = Text(w.device);
        w.form.Edit1->setText(device + c.source);
        if (!c.pending.isEmpty()) {
            w.form.AddPendingEntry(device + c.pending, 1);
        }
        if (c.network) {
            w.volumes.typeByFolderPrefix[w.device.string()] = platform::DriveType::Network;
        }
        if (c.choose) {
            w.ChooseDrive(w.root);
        }

        w.form.ComboBox1->activated(w.form.ComboBox1->currentIndex());

        if (!c.choose) {
            EXPECT_EQ(TreeLines(*w.form.TreeView1), QStringList{"earlier.iso"});
            EXPECT_TRUE(w.messages.shown.isEmpty());
        } else if (c.message == nullptr) {
            EXPECT_EQ(TreeLines(*w.form.TreeView1), QStringList{"a.iso"});
            EXPECT_TRUE(w.messages.shown.isEmpty());
            EXPECT_EQ(w.form.DeviceRoot(), w.root);
        } else {
            EXPECT_EQ(w.messages.shown, QStringList{c.message});
            EXPECT_EQ(TreeLines(*w.form.TreeView1), QStringList{"earlier.iso"});
            EXPECT_EQ(w.form.ComboBox1->currentIndex(), -1);
            EXPECT_TRUE(w.form.DeviceRoot().isEmpty());
        }
    }
}

void ChooseViewOrder(DeviceWindow& w, const QString& order) {
    w.form.ComboBox2->setCurrentIndex(w.form.ComboBox2->findText(order));
    w.form.ComboBox2Change();
}

TEST(ViewOrderTest, SortsRootsAndThePartsOfEachRootKeepingTicksUntilTheNextListing) {
    DeviceWindow w;
    w.Store({"b.iso", "b.is2", "c.iso", "b.is1", "a.iso", "a.is1"});
    w.List();
    auto* b = w.form.TreeView1->findItems("b.iso", Qt::MatchExactly).value(0);
    ASSERT_NE(b, nullptr);
    b->setExpanded(true);
    w.form.TreeView1->findItems("c.iso", Qt::MatchExactly).value(0)->setCheckState(0, Qt::Checked);
    w.form.TreeView1->findItems("b.is1", Qt::MatchExactly | Qt::MatchRecursive)
        .value(0)
        ->setCheckState(0, Qt::Checked);
    const QStringList ascending = {"a.iso", "  a.is1", "b.iso", "  b.is1", "  b.is2", "c.iso"};
    const QStringList descending = {"c.iso", "b.iso", "  b.is2", "  b.is1", "a.iso", "  a.is1"};

    ChooseViewOrder(w, "Name - Ascending");
    EXPECT_EQ(TreeLines(*w.form.TreeView1), ascending);
    ChooseViewOrder(w, "Name - Descending");
    EXPECT_EQ(TreeLines(*w.form.TreeView1), descending);
    // "Non" and no choice leave the order as it is, a former sort included.
    ChooseViewOrder(w, "Non");
    EXPECT_EQ(TreeLines(*w.form.TreeView1), descending);
    w.form.ComboBox2->setCurrentIndex(-1);
    w.form.ComboBox2Change();
    EXPECT_EQ(TreeLines(*w.form.TreeView1), descending);

    QStringList ticked;
    QTreeWidgetItemIterator node(w.form.TreeView1);
    for (; *node != nullptr; ++node) {
        if (app::IsNodeChecked(**node)) {
            ticked << (*node)->text(0);
        }
    }
    EXPECT_EQ(ticked, (QStringList{"c.iso", "b.is1"}));
    EXPECT_TRUE(b->isExpanded());

    // A new listing shows the folder's order again; the view-order list keeps its choice.
    ChooseViewOrder(w, "Name - Descending");
    w.List();
    QStringList roots;
    for (const std::string& name : Among(FolderOrder(w.store), {"a.iso", "b.iso", "c.iso"})) {
        roots << QString::fromStdString(name);
    }
    QStringList listedRoots;
    for (int i = 0; i < w.form.TreeView1->topLevelItemCount(); ++i) {
        listedRoots << w.form.TreeView1->topLevelItem(i)->text(0);
    }
    EXPECT_EQ(listedRoots, roots);
    EXPECT_EQ(w.form.ComboBox2->currentText(), "Name - Descending");
    EXPECT_TRUE(w.messages.shown.isEmpty());
}

TEST(ViewOrderTest, DescendingIsTheNegatedCaseSensitiveComparison) {
    QTreeWidgetItem a({"a.iso"}), b({"b.iso"}), upper({"A.iso"}), same({"a.iso"});
    EXPECT_GT(TForm1::CompareNodesDescending(&a, &b, 0), 0);
    EXPECT_LT(TForm1::CompareNodesDescending(&b, &a, 0), 0);
    EXPECT_EQ(TForm1::CompareNodesDescending(&a, &same, 0), 0);
    const int caseOrder = TForm1::CompareNodesDescending(&a, &upper, 0);
    EXPECT_NE(caseOrder, 0);
    EXPECT_EQ(TForm1::CompareNodesDescending(&upper, &a, 0), -caseOrder);
}

}  // namespace
}  // namespace tessaly::test
