#include <QLabel>
#include <QSet>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "app/tree_nodes.h"
#include "device_window.h"
#include "store/listing.h"
#include "store/name_order.h"
#include "store/naming.h"
#include "store/transfer_names.h"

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
    EXPECT_EQ(TreeLines(*w.form.libraryTree), expected);
    QTreeWidgetItemIterator node(w.form.libraryTree);
    for (; *node != nullptr; ++node) {
        EXPECT_FALSE(app::IsNodeChecked(**node)) << (*node)->text(0).toStdString();
    }
    EXPECT_TRUE(w.messages.shown.isEmpty());
}

// An image that the status rule does not call complete is marked, with what is missing or wrong
// as its tooltip; so is each part that a problem names. Texts stay the file names.
TEST(ListingTest, MarksEachImageThatIsNotCompleteWithWhatIsWrong) {
    DeviceWindow w;
    const std::uint64_t P = store::PartSize;
    MakeSparseFile(w.store / "c.iso", P);  // complete
    WriteText(w.store / "c.is1", "0123456789");
    MakeSparseFile(w.store / "g.iso", P);  // a gap
    WriteText(w.store / "g.is2", "0123456789");
    WriteText(w.store / "s.iso", "short");  // a short part before the last
    WriteText(w.store / "s.is1", "0123456789");
    MakeSparseFile(w.store / "f.iso", P);  // a folder under a chain name
    fs::create_directory(w.store / "f.is1");
    fs::create_symlink("gone.bin", w.store / "y.iso");  // a link to nothing
    WriteText(w.store / "t.iso", "t");  // its part was left away by an interrupted sort
    fs::create_directory(w.store / ".iso_temp");
    WriteText(w.store / ".iso_temp" / "t.is1", "t");

    w.List();

    const char* gap = "g.is2 follows the missing g.is1; the copy-back cannot join g.iso";
    const char* folder = "f.is1 is a folder, not a stored file";
    struct Case {
        const char* node;
        const char* tip;  // nullptr: not marked
    };
    const Case cases[] = {
        {"c.iso", nullptr},
        {"c.is1", nullptr},
        {"g.iso", gap},
        {"g.is2", gap},
        {"s.iso",
         "s.iso holds 5 bytes; every stored file but the last of a chain holds 4293918720"},
        {"s.is1", nullptr},
        {"f.iso", folder},
        {"f.is1", folder},
        // A link in the store is never followed, wherever it leads.
        {"y.iso", "y.iso cannot be read: a link, which is not followed on the device"},
        // What mends it in a desktop user's words, not a command to type.
        {"t.iso",
         ".iso_temp/t.is1 was left there by an interrupted sort, so t.iso is not whole; Sort puts "
         "it back"},
    };
    QStringList lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        lines << (QString(c.node).endsWith(".iso") ? "" : "  ") + QString(c.node);
        QTreeWidgetItem* node =
            w.form.libraryTree->findItems(c.node, Qt::MatchExactly | Qt::MatchRecursive).value(0);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->icon(0).isNull(), c.tip == nullptr);
        EXPECT_EQ(node->toolTip(0), c.tip == nullptr ? QString() : QString(c.tip));
    }
    QStringList shown = TreeLines(*w.form.libraryTree);
    EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()), QSet<QString>(lines.begin(), lines.end()));
    EXPECT_TRUE(w.messages.shown.isEmpty());
}

// What interrupted runs left in the store is named in the status bar, each once, never in a
// message box; once it is gone, the next listing shows the panel's usual text again.
TEST(ListingTest, NamesLeftoversOfInterruptedRunsInTheStatusBar) {
    DeviceWindow w;
    w.Store({"a.iso"});
    QLabel& panel = *w.form.StatusPanel(1);
    const QString usual = panel.text();
    const std::string key = store::ChainKey("b.iso");
    const std::vector<std::string> leftovers = {
        store::LockFileName(key), store::TempFileName(key, 7, 1, "b.iso"), ".iso_temp"};
    WriteText(w.store / leftovers[0], "");
    WriteText(w.store / leftovers[1], "part of b");
    fs::create_directory(w.store / ".iso_temp");
    WriteText(w.store / ".iso_temp" / "c.iso", "moved out by a sort");

    for (int listing = 0; listing < 2; ++listing) {
        w.List();
        const auto order = Among(FolderOrder(w.store), leftovers);
        ASSERT_EQ(order.size(), 3u);
        EXPECT_EQ(panel.text(), QString::fromStdString("Left by interrupted runs: " + order[0] +
                                                       ", " + order[1] + " and 1 more"));
        const QStringList tips = panel.toolTip().split('\n');
        ASSERT_EQ(tips.size(), 3) << panel.toolTip().toStdString();
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(tips[i].startsWith(QString::fromStdString(order[i] + ": ")))
                << tips[i].toStdString();
        }
    }
    EXPECT_EQ(TreeLines(*w.form.libraryTree), QStringList{"a.iso"});
    EXPECT_TRUE(w.messages.shown.isEmpty());

    fs::remove(w.store / leftovers[0]);
    fs::remove(w.store / leftovers[1]);
    w.List();
    EXPECT_EQ(panel.text(), "Left by an interrupted run: .iso_temp");
    fs::remove_all(w.store / ".iso_temp");
    w.List();
    EXPECT_EQ(panel.text(), usual);
    EXPECT_TRUE(panel.toolTip().isEmpty());
}

// Each image is described once and the store checked at most once per listing: 10 000 entries
// with a leftover to name list within a few seconds even in a debug build under load, where work
// per image over the whole store would take minutes.
TEST(ListingTest, TenThousandEntriesWithALeftoverListInLinearTime) {
    DeviceWindow w;
    for (int i = 0; i < 5000; ++i) {
        const std::string name = "img" + std::to_string(i) + ".iso";
        WriteText(w.store / name, "x");
        WriteText(w.store / store::PartName(name, i % 3 == 0 ? 2 : 1), "y");  // some gaps
    }
    WriteText(w.store / store::LockFileName(store::ChainKey("img0.iso")), "");

    const auto start = std::chrono::steady_clock::now();
    w.List();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    ::testing::Test::RecordProperty("seconds", std::to_string(took.count()));
    EXPECT_EQ(w.form.libraryTree->topLevelItemCount(), 5000);
    EXPECT_TRUE(w.form.StatusPanel(1)->text().startsWith("Left by an interrupted run: "));
    EXPECT_LT(took.count(), 10.0);
}

TEST(ListingTest, AMissingStoreFolderGivesAnEmptyTreeAndNoMessage) {
    DeviceWindow w({}, false);
    app::AddNode(*w.form.libraryTree, nullptr, "earlier.iso");

    w.List();

    EXPECT_EQ(w.form.libraryTree->topLevelItemCount(), 0);
    EXPECT_FALSE(fs::exists(w.store));
    EXPECT_TRUE(w.messages.shown.isEmpty());
    EXPECT_EQ(w.form.DeviceRoot(), w.root);
}

// An empty tree would pass an unreadable store off as an empty one.
TEST(ListingTest, AStoreThatCannotBeReadIsNamedWithTheReason) {
    DeviceWindow w({}, false);
    fs::create_symlink("_iso", w.store);  // a link to itself cannot be opened as a folder

    w.List();

    EXPECT_EQ(w.form.libraryTree->topLevelItemCount(), 0);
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
        app::AddNode(*w.form.libraryTree, nullptr, "earlier.iso");
        const QString device = Text(w.device);
        // Paths as the system's dialogs give them ("\" on Windows).
        w.form.sourceFolderEdit->setText(QDir::toNativeSeparators(device + c.source));
        if (!c.pending.isEmpty()) {
            w.form.AddPendingEntry(QDir::toNativeSeparators(device + c.pending), 1);
        }
        if (c.network) {
            w.volumes.typeByFolderPrefix[w.device.string()] = platform::DriveType::Network;
        }
        if (c.choose) {
            w.ChooseDrive(w.root);
        }

        w.form.driveBox->activated(w.form.driveBox->currentIndex());

        if (!c.choose) {
            EXPECT_EQ(TreeLines(*w.form.libraryTree), QStringList{"earlier.iso"});
            EXPECT_TRUE(w.messages.shown.isEmpty());
        } else if (c.message == nullptr) {
            EXPECT_EQ(TreeLines(*w.form.libraryTree), QStringList{"a.iso"});
            EXPECT_TRUE(w.messages.shown.isEmpty());
            EXPECT_EQ(w.form.DeviceRoot(), w.root);
        } else {
            EXPECT_EQ(w.messages.shown, QStringList{c.message});
            EXPECT_EQ(TreeLines(*w.form.libraryTree), QStringList{"earlier.iso"});
            EXPECT_EQ(w.form.driveBox->currentIndex(), -1);
            EXPECT_TRUE(w.form.DeviceRoot().isEmpty());
        }
    }
}

// The window asks its factory for a store once for each drive chosen, and works on the chosen
// device through that store: a transfer, a Sort and a second listing of the same drive ask for
// none, and the transfer's stored files have the part size of the factory's store.
TEST(ListingTest, TheWindowWorksThroughOneStorePerChosenDriveFromItsFactory) {
    TempDir one;
    TempDir two;
    TempDir pc;
    const QString rootOne = Text(one.path()) + QDir::separator();
    const QString rootTwo = Text(two.path()) + QDir::separator();
    FakeDialogs dialogs;
    FakeMessages messages;
    FakeVolumes volumes;
    volumes.roots = {rootOne.toStdString(), rootTwo.toStdString()};
    volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::string> asked;
    constexpr std::uint64_t kPart = 2 * store::BlockSize;
    MainWindow form(dialogs, messages, volumes, [&asked](const fs::path& root) {
        asked.push_back(Utf8Of(root));
        return store::Store(root, kPart);
    });
    form.refreshButton->click();
    const auto choose = [&form](const QString& root) {
        form.driveBox->setCurrentIndex(form.driveBox->findText(root));
        form.DriveChosen();
    };

    choose(rootOne);
    choose(rootOne);
    WritePatternFile(pc / "a.iso", kPart + 1000, 1);
    form.AddPendingEntry(Text(pc / "a.iso"), 0);
    form.transferButton->click();
    form.sortButton->click();
    EXPECT_EQ(asked, std::vector<std::string>{rootOne.toStdString()});
    EXPECT_EQ(TreeLines(*form.libraryTree), (QStringList{"a.iso", "  a.is1"}));
    EXPECT_EQ(fs::file_size(one / "_iso" / "a.iso"), kPart);
    EXPECT_EQ(fs::file_size(one / "_iso" / "a.is1"), 1000u);

    choose(rootTwo);
    choose(rootOne);
    EXPECT_EQ(asked, (std::vector<std::string>{rootOne.toStdString(), rootTwo.toStdString(),
                                               rootOne.toStdString()}));
    EXPECT_EQ(TreeLines(*form.libraryTree), (QStringList{"a.iso", "  a.is1"}));
}

TEST(ViewOrderTest, SortsRootsAndThePartsOfEachRootKeepingTicksUntilTheNextListing) {
    DeviceWindow w;
    w.Store({"b.iso", "b.is2", "c.iso", "b.is1", "a.iso", "a.is1"});
    w.List();
    auto* b = w.form.libraryTree->findItems("b.iso", Qt::MatchExactly).value(0);
    ASSERT_NE(b, nullptr);
    b->setExpanded(true);
    w.form.libraryTree->findItems("c.iso", Qt::MatchExactly)
        .value(0)
        ->setCheckState(0, Qt::Checked);
    w.form.libraryTree->findItems("b.is1", Qt::MatchExactly | Qt::MatchRecursive)
        .value(0)
        ->setCheckState(0, Qt::Checked);
    const QStringList ascending = {"a.iso", "  a.is1", "b.iso", "  b.is1", "  b.is2", "c.iso"};
    const QStringList descending = {"c.iso", "b.iso", "  b.is2", "  b.is1", "a.iso", "  a.is1"};

    ChooseViewOrder(w, "Name - Ascending");
    EXPECT_EQ(TreeLines(*w.form.libraryTree), ascending);
    ChooseViewOrder(w, "Name - Descending");
    EXPECT_EQ(TreeLines(*w.form.libraryTree), descending);
    // "Non" and no choice leave the order as it is, a former sort included.
    ChooseViewOrder(w, "Non");
    EXPECT_EQ(TreeLines(*w.form.libraryTree), descending);
    w.form.viewOrderBox->setCurrentIndex(-1);
    w.form.ViewOrderChosen();
    EXPECT_EQ(TreeLines(*w.form.libraryTree), descending);

    QStringList ticked;
    QTreeWidgetItemIterator node(w.form.libraryTree);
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
    for (int i = 0; i < w.form.libraryTree->topLevelItemCount(); ++i) {
        listedRoots << w.form.libraryTree->topLevelItem(i)->text(0);
    }
    EXPECT_EQ(listedRoots, roots);
    EXPECT_EQ(w.form.viewOrderBox->currentText(), "Name - Descending");
    EXPECT_TRUE(w.messages.shown.isEmpty());
}

TEST(ViewOrderTest, DescendingIsTheNegatedCaseSensitiveComparison) {
    QTreeWidgetItem a({"a.iso"}), b({"b.iso"}), upper({"A.iso"}), same({"a.iso"});
    EXPECT_GT(MainWindow::CompareNodesDescending(&a, &b, 0), 0);
    EXPECT_LT(MainWindow::CompareNodesDescending(&b, &a, 0), 0);
    EXPECT_EQ(MainWindow::CompareNodesDescending(&a, &same, 0), 0);
    const int caseOrder = MainWindow::CompareNodesDescending(&a, &upper, 0);
    EXPECT_NE(caseOrder, 0);
    EXPECT_EQ(MainWindow::CompareNodesDescending(&upper, &a, 0), -caseOrder);
}

// The view and the command line's sort share one order of names: the user's collation. In
// Swedish, Ä is a letter of its own after Z, while é sorts with e.
TEST(ViewOrderTest, TheViewAndTheStoreSortNonAsciiNamesAlike) {
#ifdef _WIN32
    // The user's locale decides on Windows, and Wine takes it from LC_ALL when the program
    // starts: this test runs with LC_ALL=sv_SE.UTF-8 there (tests/app/CMakeLists.txt).
#else
    ::setenv("LC_ALL", "sv_SE.UTF-8", 1);  // before the first comparison fixes the collation
#endif
    DeviceWindow w;
    w.Store({"Zebra.iso", "apple.iso", "Äpfel.iso", "Äpfel.is2", "Äpfel.is1", "Éclair.iso",
             "eclair.iso", "Ωmega.iso", "日本.iso", "straße.iso", "strasse.iso"});
    const QStringList ascending = {"apple.iso",   "eclair.iso", "Éclair.iso", "strasse.iso",
                                   "straße.iso",  "Zebra.iso",  "Äpfel.iso",  "  Äpfel.is1",
                                   "  Äpfel.is2", "Ωmega.iso",  "日本.iso"};
    const QStringList descending = {"日本.iso",    "Ωmega.iso",  "Äpfel.iso",  "  Äpfel.is2",
                                    "  Äpfel.is1", "Zebra.iso",  "straße.iso", "strasse.iso",
                                    "Éclair.iso",  "eclair.iso", "apple.iso"};
    const auto lines = [](const std::vector<store::StoredImage>& images) {
        QStringList out;
        for (const auto& image : images) {
            out << QString::fromStdString(image.name);
            for (const auto& part : image.parts) {
                out << QString::fromStdString("  " + part);
            }
        }
        return out;
    };

    w.List();
    ChooseViewOrder(w, "Name - Ascending");
    EXPECT_EQ(TreeLines(*w.form.libraryTree), ascending);
    ChooseViewOrder(w, "Name - Descending");
    EXPECT_EQ(TreeLines(*w.form.libraryTree), descending);

    // The command line's sort orders the listing with the store's rule.
    auto images = store::ListStore(w.store);
    ASSERT_TRUE(images.ok());
    store::SortByName(images.value(), store::NameOrder(false));
    EXPECT_EQ(lines(images.value()), ascending);
    store::SortByName(images.value(), store::NameOrder(true));
    EXPECT_EQ(lines(images.value()), descending);
}

}  // namespace
}  // namespace tessaly::test
