#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "device_window.h"
#include "store/internal/store_lock.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// A listed device window on screen, so that the tree has its rows laid out.
struct LibraryWindow : DeviceWindow {
    explicit LibraryWindow(std::initializer_list<const char*> names) {
        Store(names);
        form.show();
        List();
    }

    QTreeWidget& tree() { return *form.libraryTree; }
    QTreeWidgetItem* Node(const QString& text) {
        return tree().findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    }
    // A point on the node's text, just after its check box.
    QPoint OnText(QTreeWidgetItem* node) {
        const QRect row = tree().visualItemRect(node);
        const int check = tree().style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &tree());
        return {row.left() + check + 8, row.center().y()};
    }
    void Press(const QPoint& at) {
        QTest::mousePress(tree().viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(tree().viewport(), Qt::LeftButton, {}, at);
    }
    void ClickWasteBin() { QTest::mouseClick(form.wasteBin, Qt::LeftButton); }
};

TEST(DeletionTest, DeletingARootRemovesEveryFileOfItsExactStemAndTheRootWithItsParts) {
    LibraryWindow w({"Name.iso", "Name.is1", "Name.is2", "Name.txt", "name.is1", "Other.iso"});
    w.messages.answerYes = true;
    w.Press(w.OnText(w.Node("Name.iso")));

    w.ClickWasteBin();

    EXPECT_EQ(w.messages.shown, QStringList{"Do you want to delete\rName.iso ?"});
    EXPECT_EQ(FolderNames(w.store), (std::set<std::string>{"name.is1", "Other.iso"}));
    EXPECT_EQ(TreeLines(w.tree()), QStringList{"Other.iso"});
}

// The window's deletion takes the store's lock as the command line does: while another program
// sorts the store, nothing is deleted and the message says why.
TEST(DeletionTest, NothingIsDeletedWhileAnotherProgramSortsTheStore) {
    LibraryWindow w({"Name.iso", "Name.is1", "Other.iso"});
    w.messages.answerYes = true;
    w.Press(w.OnText(w.Node("Name.iso")));
    auto sorting = store::LockStore(w.store, store::StoreWork::Sort);
    ASSERT_TRUE(sorting && sorting.value());

    w.ClickWasteBin();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.messages.boxes.size() == 1; }, 10000));

    const auto names = FolderNames(w.store);
    EXPECT_TRUE(names.contains("Name.iso") && names.contains("Name.is1")) << names.size();
    const app::Message& box = w.messages.boxes.front();
    EXPECT_TRUE((box.text + box.detail).contains("sorting this store"))
        << (box.text + box.detail).toStdString();
    EXPECT_EQ(box.icon, app::MessageIcon::Critical);
}

// What is deleted is what the question named, or nothing: another program that stores, replaces
// or removes a file of the image while the question is open makes "Yes" delete nothing; the
// window says so and shows the store as it is now.
TEST(DeletionTest, OnlyTheFilesTheQuestionNamedAreDeleted) {
    struct Case {
        const char* label;
        std::function<void(const fs::path& store)> meanwhile;
        std::set<std::string> left;
    };
    const Case cases[] = {
        {"another program replaces the image",
         [](const fs::path& store) {
             WriteText(store / "new.tmp", "another image");
             fs::rename(store / "new.tmp", store / "Name.iso");
         },
         {"Name.iso", "Name.is1", "Other.iso"}},
        {"another program adds a part",
         [](const fs::path& store) { WriteText(store / "Name.is2", "tail"); },
         {"Name.iso", "Name.is1", "Name.is2", "Other.iso"}},
        {"another program removes a part",
         [](const fs::path& store) { fs::remove(store / "Name.is1"); },
         {"Name.iso", "Other.iso"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LibraryWindow w({"Name.iso", "Name.is1", "Other.iso"});
        w.messages.answerYes = true;
        w.messages.onAsk = [&](const QString&) { c.meanwhile(w.store); };
        w.Press(w.OnText(w.Node("Name.iso")));

        w.ClickWasteBin();

        EXPECT_EQ(w.messages.shown,
                  (QStringList{"Do you want to delete\rName.iso ?",
                               "Name.iso changed while you were asked: nothing was deleted."}));
        EXPECT_EQ(FolderNames(w.store), c.left);
        const QStringList lines = TreeLines(w.tree());
        EXPECT_EQ(lines.contains("  Name.is1"), c.left.contains("Name.is1"));
        EXPECT_EQ(lines.contains("  Name.is2"), c.left.contains("Name.is2"));
    }
}

TEST(DeletionTest, DeletingAPartNodeRemovesTheImagesFilesButOnlyThatNodeFromTheTree) {
    LibraryWindow w({"Name.iso", "Name.is1", "Name.is2"});
    w.messages.answerYes = true;
    w.Node("Name.iso")->setExpanded(true);
    w.Press(w.OnText(w.Node("Name.is1")));

    w.ClickWasteBin();

    EXPECT_EQ(w.messages.shown, QStringList{"Do you want to delete\rName.is1 ?"});
    EXPECT_TRUE(fs::is_empty(w.store));
    EXPECT_EQ(TreeLines(w.tree()), (QStringList{"Name.iso", "  Name.is2"}));
}

TEST(DeletionTest, NoAnswerOrNoNodeAtThePointChangesNothing) {
    LibraryWindow w({"a.iso", "a.is1"});
    // No press since start: the point is (0, 0), the top row.
    EXPECT_EQ(w.form.PressPoint(), QPoint(0, 0));
    w.ClickWasteBin();
    EXPECT_EQ(w.messages.shown, QStringList{"Do you want to delete\ra.iso ?"});
    EXPECT_EQ(FolderNames(w.store), (std::set<std::string>{"a.iso", "a.is1"}));
    EXPECT_EQ(TreeLines(w.tree()), (QStringList{"a.iso", "  a.is1"}));

    // An empty tree offers nothing.
    w.messages.shown.clear();
    w.messages.answerYes = true;
    w.tree().clear();
    w.ClickWasteBin();
    EXPECT_TRUE(w.messages.shown.isEmpty());
    EXPECT_EQ(FolderNames(w.store).size(), 2u);
}

// Only a press on a node's check box or text marks the point; the indent, the blank space after
// the text and the space below the rows leave it as it was.
TEST(DeletionTest, APressMarksThePointOnlyOnANodesCheckBoxOrText) {
    LibraryWindow w({"a.iso", "b.iso"});
    QTreeWidgetItem* second = w.tree().topLevelItem(1);
    const QRect row = w.tree().visualItemRect(second);
    const QPoint marked = w.OnText(second);
    w.Press(marked);
    ASSERT_EQ(w.form.PressPoint(), marked);

    const QPoint ignored[] = {
        {row.left() - 3, row.center().y()},   // the indent before the check box
        {row.right() - 3, row.center().y()},  // blank space right of the text
        {row.left() + 5, row.bottom() + 40},  // below the last row
    };
    for (const QPoint& at : ignored) {
        w.Press(at);
        EXPECT_EQ(w.form.PressPoint(), marked) << at.x() << "," << at.y();
    }
    w.Press({row.left() + 2, row.center().y()});  // on the check box
    EXPECT_EQ(w.form.PressPoint(), QPoint(row.left() + 2, row.center().y()));
}

// A marked node's text begins after its mark; a press on the end of that text counts as well.
TEST(DeletionTest, APressOnTheEndOfAMarkedNodesTextMarksThePoint) {
    LibraryWindow w({"a-rather-long-image-name.iso", "a-rather-long-image-name.is2"});
    QTreeWidgetItem* node = w.tree().topLevelItem(0);
    ASSERT_FALSE(node->icon(0).isNull());
    w.tree().setCurrentItem(nullptr);
    w.tree().clearFocus();
    const QRect row = w.tree().visualItemRect(node);
    const QImage shot = w.tree().viewport()->grab().toImage();
    int textEnd = -1;  // the last column of the row that holds a dark pixel: the text's end
    for (int x = row.left(); x <= row.right(); ++x) {
        for (int y = row.top(); y <= row.bottom(); ++y) {
            if (qGray(shot.pixel(x, y)) < 128) {
                textEnd = x;
            }
        }
    }
    ASSERT_GT(textEnd, row.left() + 100);
    const QPoint at(textEnd - 1, row.center().y());

    w.Press(at);

    EXPECT_EQ(w.form.PressPoint(), at);
}

// ".iso" has an empty stem, as ".hidden" has: deleting its node deletes nothing, says so, and
// keeps the node.
TEST(DeletionTest, AnImageNameWithoutAStemDeletesNothing) {
    LibraryWindow w({".iso", ".is1", ".hidden", "x.iso"});
    w.messages.answerYes = true;
    w.Press(w.OnText(w.Node(".iso")));
    const QStringList before = TreeLines(w.tree());

    w.ClickWasteBin();

    EXPECT_EQ(w.messages.shown,
              (QStringList{"Do you want to delete\r.iso ?",
                           ".iso: a name with an empty stem, such as \".iso\", names no image; "
                           "nothing was deleted"}));
    ASSERT_EQ(w.messages.boxes.size(), 1u);
    EXPECT_EQ(w.messages.boxes[0].icon, app::MessageIcon::Warning);
    EXPECT_EQ(FolderNames(w.store), (std::set<std::string>{".iso", ".is1", ".hidden", "x.iso"}));
    EXPECT_EQ(TreeLines(w.tree()), before);
}

// After deleting the last rows of the tree the point moves up 15 pixels, or to 0 when the tree
// is empty; otherwise it stays.
TEST(DeletionTest, ThePointMovesUpOnlyWhenTheLastRowsWereDeleted) {
    struct Case {
        const char* label;
        std::initializer_list<const char*> store;
        int root;  // which root to delete; -1 for the last
        bool last;
    };
    const Case cases[] = {
        {"the last root with its parts",
         {"Name.iso", "Name.is1", "Name.is2", "Other.iso"},
         -1,
         true},
        {"the first of two roots", {"Name.iso", "Name.is1", "Name.is2", "Other.iso"}, 0, false},
        {"the only node", {"Only.iso"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LibraryWindow w(c.store);
        w.messages.answerYes = true;
        const int count = w.tree().topLevelItemCount();
        QTreeWidgetItem* node = w.tree().topLevelItem(c.root < 0 ? count - 1 : c.root);
        const QPoint at = w.OnText(node);
        w.Press(at);

        w.ClickWasteBin();

        ASSERT_EQ(w.messages.shown.size(), 1);
        const int y = !c.last ? at.y() : count == 1 ? 0 : at.y() - 15;
        EXPECT_EQ(w.form.PressPoint(), QPoint(at.x(), y));
        EXPECT_EQ(w.tree().topLevelItemCount(), count - 1);
    }
}

TEST(DeletionTest, WithoutAChosenDriveNothingIsDeletedAnywhere) {
    LibraryWindow w({"a.iso", "a.is1"});
    w.messages.answerYes = true;
    // As a refused drive choice leaves it: the tree still shows the earlier listing.
    w.form.driveBox->setCurrentIndex(-1);
    TempDir cwd;
    fs::create_directory(cwd / "_iso");
    WriteText(cwd / "_iso" / "a.iso", "x");
    const fs::path before = fs::current_path();
    fs::current_path(cwd.path());

    w.ClickWasteBin();

    fs::current_path(before);
    EXPECT_EQ(w.messages.shown, QStringList{"No device drive is chosen: nothing was deleted."});
    EXPECT_EQ(FolderNames(w.store), (std::set<std::string>{"a.iso", "a.is1"}));
    EXPECT_TRUE(fs::exists(cwd / "_iso" / "a.iso"));
    EXPECT_EQ(TreeLines(w.tree()), (QStringList{"a.iso", "  a.is1"}));
}

TEST(DeletionTest, AnEntryThatCannotBeDeletedIsNamedWithTheReason) {
    LibraryWindow w({"Name.iso", "Name.is1"});
    fs::create_directory(w.store / "Name.d");
    WriteText(w.store / "Name.d" / "inside.txt", "kept");
    w.messages.answerYes = true;

    w.ClickWasteBin();

    ASSERT_EQ(w.messages.shown.size(), 2);
    EXPECT_EQ(w.messages.shown[1], "These files could not be deleted:\n" +
                                       Text(w.store / "Name.d") +
                                       ": a folder, not an image file; left in place");
    ASSERT_EQ(w.messages.boxes.size(), 1u);
    EXPECT_EQ(w.messages.boxes[0].icon, app::MessageIcon::Critical);
    EXPECT_EQ(FolderNames(w.store), std::set<std::string>{"Name.d"});
    EXPECT_TRUE(fs::exists(w.store / "Name.d" / "inside.txt"));
}

// A deletion that leaves a file behind lists the store again: the tree shows what is still on
// the device, not what was asked for.
TEST(DeletionTest, AFailedDeletionListsTheStoreAgain) {
    LibraryWindow w({"Name.is1", "Other.iso"});
    fs::create_directory(w.store / "Name.iso");  // a folder under the image's name stays
    WriteText(w.store / "Name.iso" / "inside.txt", "kept");
    w.List();
    ASSERT_TRUE(TreeLines(w.tree()).contains("  Name.is1"));
    w.messages.answerYes = true;
    w.Press(w.OnText(w.Node("Name.iso")));

    w.ClickWasteBin();

    ASSERT_EQ(w.messages.shown.size(), 2);
    EXPECT_EQ(w.messages.shown[1], "These files could not be deleted:\n" +
                                       Text(w.store / "Name.iso") +
                                       ": a folder, not an image file; left in place");
    EXPECT_EQ(FolderNames(w.store), (std::set<std::string>{"Name.iso", "Other.iso"}));
    const QStringList lines = TreeLines(w.tree());
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()), (QSet<QString>{"Name.iso", "Other.iso"}));
}

// A node dragged over the tree is accepted; dropping it changes nothing, and the drop answers
// no action, so that neither the tree nor a file manager removes what was dragged.
TEST(DeletionTest, DraggingANodeOverTheTreeIsAcceptedAndADropChangesNothing) {
    LibraryWindow w({"a.iso", "b.iso"});
    const QStringList before = TreeLines(w.tree());
    QMimeData* data = w.tree().model()->mimeData({w.tree().model()->index(0, 0)});
    const QPoint at = w.OnText(w.tree().topLevelItem(1));

    QDragEnterEvent enter(at, Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w.tree().viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(at, Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w.tree().viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(at), Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, {});
    drop.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(w.tree().viewport(), &drop);

    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::IgnoreAction);
    EXPECT_EQ(TreeLines(w.tree()), before);
    EXPECT_EQ(FolderNames(w.store), (std::set<std::string>{"a.iso", "b.iso"}));
    delete data;
}

}  // namespace
}  // namespace tessaly::test
