// The window without a mouse: keys, focus, and what assistive technology sees and can do.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "copyback_window.h"
#include "device_window.h"
#include "store/split_writer.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBlock = store::BlockSize;

// Shown and active, so that the focus moves as it does in front of a person.
void Activate(QWidget& window) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// A listed device on screen with a source directory on the PC side, room to spare on both.
struct KeyWindow : DeviceWindow {
    TempDir pc;

    explicit KeyWindow(std::initializer_list<const char*> names) {
        Store(names);
        volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
        form.sourceFolderEdit->setText(Text(pc.path()));
        Activate(form);
        List();
    }
    QTreeWidgetItem* Node(const QString& text) {
        return form.libraryTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    }
    QString Pend(const char* name, std::uint64_t size) {
        WritePatternFile(pc / name, size);
        const QString text = Text(pc / name);
        form.AddPendingEntry(text, size);
        return text;
    }
    bool Idle() {
        return form.progressPanel->isHidden() && !form.Busy() && !form.Operations().Running();
    }
    // A press on the node's text, which marks the point the waste bin deletes at. Leaves the
    // current node as it was.
    void Press(QTreeWidgetItem* node) {
        QTreeWidgetItem* current = form.libraryTree->currentItem();
        const QRect row = form.libraryTree->visualItemRect(node);
        const int check = form.libraryTree->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr,
                                                                 form.libraryTree);
        QTest::mouseClick(form.libraryTree->viewport(), Qt::LeftButton, {},
                          {row.left() + check + 8, row.center().y()});
        form.libraryTree->setCurrentItem(current);
    }
};

// Escape, wherever the focus is while the progress panel shows, does what Cancel does; the panel
// takes the focus when it appears, and the focus goes back to what the run worked on.
TEST(KeyboardTest, EscapeDuringARunDoesWhatCancelDoes) {
    struct Case {
        const char* label;
        QPushButton* Ui::MainWindow::*button;
        bool backToTree;  // or to the pending list
    };
    const Case cases[] = {
        {"transfer", &Ui::MainWindow::transferButton, true},
        {"copy-back", &Ui::MainWindow::copyBackButton, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KeyWindow w({"back.iso"});
        // Several blocks each, so that the key lands in the middle of the run. The copy-back's
        // join runs on the worker while the window applies its reports: enough blocks that it
        // is still running when the first report is shown, on a disk that flushes at once.
        WritePatternFile(w.store / "back.iso", 512 * kBlock);
        w.List();
        w.Node("back.iso")->setCheckState(0, Qt::Checked);
        w.Pend("out.iso", 6 * kBlock);

        QWidget* focusWhenShown = nullptr;
        bool pressed = false;
        DuringRun watch(w.form, [&] {
            if (pressed || w.form.progressPanel->isHidden() || w.form.imageGauge->progress() == 0) {
                return;
            }
            pressed = true;
            focusWhenShown = w.form.focusWidget();
            QTest::keyClick(focusWhenShown, Qt::Key_Escape);
        });
        (w.form.*c.button)->setFocus();
        (w.form.*c.button)->click();

        EXPECT_TRUE(pressed);
        EXPECT_EQ(focusWhenShown, w.form.cancelButton);
        EXPECT_TRUE(w.form.Transfer().stop);
        EXPECT_TRUE(w.messages.shown.isEmpty()) << w.messages.shown.join('|').toStdString();
        EXPECT_TRUE(w.Idle());
        EXPECT_EQ(w.form.focusWidget(), c.backToTree ? static_cast<QWidget*>(w.form.libraryTree)
                                                     : static_cast<QWidget*>(w.form.pendingList));
    }
}

// Escape means nothing to an idle window; while the panel shows it cancels from the panel's
// read-only name field as well.
TEST(KeyboardTest, EscapeCancelsOnlyWhileTheProgressPanelShows) {
    KeyWindow w({"a.iso"});
    w.form.libraryTree->setFocus();
    QTest::keyClick(w.form.libraryTree, Qt::Key_Escape);
    EXPECT_FALSE(w.form.Transfer().stop);
    EXPECT_TRUE(w.Idle());

    {
        const auto operation = w.form.BeginOperation();
        operation->ShowProgress(MainWindow::TransferHeading(), w.form.libraryTree);
        w.form.imageNameField->setFocus();
        QTest::keyClick(w.form.imageNameField, Qt::Key_Escape);
        EXPECT_TRUE(w.form.Transfer().stop);
        // Cancel's part, while the operation still runs.
        EXPECT_TRUE(w.form.progressPanel->isHidden());
        EXPECT_FALSE(w.form.Busy());
    }
    EXPECT_TRUE(w.Idle());
}

// Return and Enter press the button that holds the focus.
TEST(KeyboardTest, EnterPressesTheFocusedButton) {
    struct Case {
        const char* label;
        QPushButton* Ui::MainWindow::*button;
        std::function<void(KeyWindow&)> before;
        std::function<bool(KeyWindow&)> pressed;
    };
    std::unique_ptr<app::DeviceOperation> running;  // the run that Cancel stops
    const Case cases[] = {
        {"Select",
         &Ui::MainWindow::selectFolderButton,
         {},
         [](KeyWindow& w) { return w.dialogs.folderAsked == 1; }},
        {"ISO Select",
         &Ui::MainWindow::addImageButton,
         {},
         [](KeyWindow& w) { return w.dialogs.isoAsked == 1; }},
        {"Refresh",
         &Ui::MainWindow::refreshButton,
         {},
         [](KeyWindow& w) { return w.form.libraryTree->topLevelItemCount() == 0; }},
        {"<<<",
         &Ui::MainWindow::copyBackButton,
         {},
         [](KeyWindow& w) { return w.messages.shown == QStringList{"Please select an iso file"}; }},
        {">>>", &Ui::MainWindow::transferButton, [](KeyWindow& w) { w.Pend("x.iso", 10); },
         [](KeyWindow& w) {
             return w.messages.shown == QStringList{"Ok Done"} && fs::exists(w.store / "x.iso");
         }},
        {"Cancel", &Ui::MainWindow::cancelButton,
         [&](KeyWindow& w) {
             running = w.form.BeginOperation();
             running->ShowProgress(MainWindow::TransferHeading(), w.form.libraryTree);
         },
         [&](KeyWindow& w) {
             const bool cancelled = w.form.Transfer().stop && w.form.progressPanel->isHidden() &&
                                    !w.form.Busy() && w.form.Operations().Running();
             running.reset();
             return cancelled && w.Idle();
         }},
    };
    for (const Case& c : cases) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(std::string(c.label) + (key == Qt::Key_Return ? " Return" : " Enter"));
            KeyWindow w({"a.iso"});
            if (c.before) {
                c.before(w);
            }
            QPushButton* button = w.form.*c.button;
            button->setFocus();
            ASSERT_EQ(w.form.focusWidget(), button);

            QTest::keyClick(button, key);

            EXPECT_TRUE(c.pressed(w)) << w.messages.shown.join('|').toStdString();
        }
    }
}

// The tree's Delete key asks the waste bin's question for the current node: No (the answer a
// stray Enter gives) keeps everything, Yes deletes the image's files and its node. The press
// point stays, as it was not on that node.
TEST(KeyboardTest, DeleteOnTheTreeAsksTheWasteBinsQuestionForTheCurrentNode) {
    KeyWindow w({"Name.iso", "Name.is1", "Other.iso"});
    QTreeWidget& tree = *w.form.libraryTree;
    tree.setFocus();
    tree.setCurrentItem(w.Node("Other.iso"));
    w.Press(w.Node("Name.iso"));
    const QPoint pressed = w.form.PressPoint();
    const QStringList listed = TreeLines(tree);

    QTest::keyClick(&tree, Qt::Key_Delete);
    EXPECT_EQ(w.messages.shown, QStringList{"Do you want to delete\rOther.iso ?"});
    EXPECT_EQ(FolderNames(w.store), (std::set<std::string>{"Name.iso", "Name.is1", "Other.iso"}));
    EXPECT_EQ(TreeLines(tree), listed);

    w.messages.shown.clear();
    w.messages.answerYes = true;
    QTest::keyClick(&tree, Qt::Key_Delete);
    EXPECT_EQ(w.messages.shown, QStringList{"Do you want to delete\rOther.iso ?"});
    EXPECT_EQ(FolderNames(w.store), (std::set<std::string>{"Name.iso", "Name.is1"}));
    EXPECT_EQ(TreeLines(tree), (QStringList{"Name.iso", "  Name.is1"}));
    EXPECT_EQ(w.form.PressPoint(), pressed);
    EXPECT_EQ(w.form.focusWidget(), &tree);

    // Without a current node there is nothing to ask about.
    w.messages.shown.clear();
    tree.setCurrentItem(nullptr);
    QTest::keyClick(&tree, Qt::Key_Delete);
    EXPECT_TRUE(w.messages.shown.isEmpty());
    EXPECT_EQ(FolderNames(w.store).size(), 2u);
}

// The waste bin takes the focus from Tab and answers Enter and Space for the tree's current node,
// the one the person moved to with the keys, whatever row the mouse last pressed.
TEST(KeyboardTest, TheWasteBinCanBeFocusedAndPressedFromTheKeyboard) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        for (const bool pressedFirst : {false, true}) {
            SCOPED_TRACE(pressedFirst ? "after a press on the top row" : "no press");
            KeyWindow w({"a.iso", "b.iso"});
            QTreeWidget& tree = *w.form.libraryTree;
            if (pressedFirst) {
                const QRect top = tree.visualItemRect(tree.topLevelItem(0));
                QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, top.center());
            }
            tree.setFocus();
            tree.setCurrentItem(tree.topLevelItem(0));
            QTest::keyClick(&tree, Qt::Key_Down);
            ASSERT_EQ(tree.currentItem(), tree.topLevelItem(1));
            QTest::keyClick(&tree, Qt::Key_Tab);
            ASSERT_EQ(w.form.focusWidget(), w.form.wasteBin);

            QTest::keyClick(w.form.wasteBin, key);

            ASSERT_EQ(w.messages.shown.size(), 1);
            EXPECT_EQ(w.messages.shown.value(0), "Do you want to delete\rb.iso ?");
        }
    }
}

// After each operation the focus is on the list or tree it worked on, never on a read-only
// field or a button that the busy lock disabled.
TEST(KeyboardTest, TheFocusGoesToTheListOrTreeAnOperationWorkedOn) {
    struct Case {
        const char* label;
        std::function<QWidget*(KeyWindow&)> act;  // gives the control the focus should be on
    };
    const Case cases[] = {
        {">>>",
         [](KeyWindow& w) {
             w.Pend("x.iso", 3 * kBlock);
             w.form.transferButton->setFocus();
             w.form.transferButton->click();
             return w.form.libraryTree;
         }},
        {"<<<",
         [](KeyWindow& w) {
             w.Node("a.iso")->setCheckState(0, Qt::Checked);
             w.form.copyBackButton->setFocus();
             w.form.copyBackButton->click();
             return w.form.pendingList;
         }},
        {"Sort",
         [](KeyWindow& w) {
             w.form.sortButton->setFocus();
             w.form.sortButton->click();
             return w.form.libraryTree;
         }},
        {"waste bin",
         [](KeyWindow& w) {
             w.messages.answerYes = true;
             w.form.wasteBin->setFocus();
             QTest::mouseClick(w.form.wasteBin, Qt::LeftButton);
             return w.form.libraryTree;
         }},
        {"ISO Select",
         [](KeyWindow& w) {
             w.Pend("first.iso", 1);
             WritePatternFile(w.pc / "picked.iso", 5);
             w.dialogs.isoFiles.push_back({Text(w.pc / "picked.iso")});
             w.form.addImageButton->setFocus();
             w.form.addImageButton->click();
             EXPECT_EQ(w.form.pendingList->currentRow(), 1);
             return w.form.pendingList;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KeyWindow w({"a.iso", "b.iso"});
        QWidget* expected = c.act(w);
        EXPECT_EQ(w.form.focusWidget(), expected)
            << (w.form.focusWidget() ? w.form.focusWidget()->objectName().toStdString() : "none");
        EXPECT_TRUE(w.Idle());
    }
}

// Every control says what it is and what it does; the arrows and the waste bin say it in words.
TEST(AccessibilityTest, EveryControlHasATooltipAndAnAccessibleName) {
    Window w;
    MainWindow& f = w.form;
    const QWidget* controls[] = {
        f.sourceFolderEdit,   f.selectFolderButton, f.refreshButton,  f.pendingList,
        f.transferButton,     f.copyBackButton,     f.viewOrderBox,   f.sortButton,
        f.driveBox,           f.libraryTree,        f.addImageButton, f.computerPicture,
        f.devicePicture,      f.wasteBin,           f.legendPanel,    f.overMarkerPicture,
        f.underMarkerPicture, f.progressPanel,      f.totalGauge,     f.imageCountLabel,
        f.imageGauge,         f.partCountLabel,     f.cancelButton};
    for (const QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_FALSE(control->toolTip().isEmpty());
        EXPECT_FALSE(control->accessibleName().isEmpty());
    }
    EXPECT_EQ(f.transferButton->toolTip(), "Copy the pending images to the device");
    EXPECT_EQ(f.copyBackButton->toolTip(), "Copy the ticked images back into the source folder");
    EXPECT_TRUE(f.wasteBin->toolTip().startsWith("Delete the image under the last click"));
    // What a screen reader reads for ">>>", and the captions the window keeps.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(f.transferButton)->text(QAccessible::Name),
              "Copy to device");
    EXPECT_EQ(f.transferButton->text(), ">>>");
    EXPECT_EQ(f.copyBackButton->text(), "<<<");
    EXPECT_EQ(f.sourceFolderLabel->buddy(), f.sourceFolderEdit);
    EXPECT_EQ(f.driveLabel->buddy(), f.driveBox);
}

// The Toggle action of a node ticks and clears its check box, as Space does, and leaves the
// selection alone; while a run holds the busy lock it changes nothing.
TEST(AccessibilityTest, TheTreesCheckBoxesAnswerTheToggleAction) {
    KeyWindow w({"a.iso", "b.iso", "b.is1"});
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(w.form.libraryTree);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->role(), QAccessible::Tree);
    // The header first, as the view counts it when it names the focused row; then the rows shown.
    ASSERT_EQ(tree->childCount(), 3);  // b.iso's branch is closed
    w.Node("b.iso")->setExpanded(true);
    ASSERT_EQ(tree->childCount(), 4);

    QAccessibleInterface* part = tree->child(3);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->text(QAccessible::Name), "b.is1");
    EXPECT_EQ(tree->indexOfChild(part), 3);
    EXPECT_EQ(part->parent(), tree);
    QAccessibleInterface* image = tree->child(2);
    EXPECT_EQ(image->text(QAccessible::Name), "b.iso");
    w.form.libraryTree->setCurrentItem(w.Node("b.iso"));
    EXPECT_EQ(tree->focusChild(), image);
    EXPECT_TRUE(image->state().checkable);
    EXPECT_FALSE(image->state().checked);
    QAccessibleActionInterface* actions = image->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    const auto selected = w.form.libraryTree->selectedItems();

    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(w.Node("b.iso")->checkState(0), Qt::Checked);
    EXPECT_TRUE(image->state().checked);
    EXPECT_EQ(w.form.libraryTree->selectedItems(), selected);
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(w.Node("b.iso")->checkState(0), Qt::Unchecked);

    w.form.EngageBusyLock();
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(w.Node("b.iso")->checkState(0), Qt::Unchecked);
    w.form.ReleaseBusyLock();

    // A new listing: the nodes are new, and so are their interfaces.
    w.List();
    ASSERT_EQ(tree->childCount(), 3);
    EXPECT_EQ(tree->child(1)->text(QAccessible::Name), "a.iso");
    tree->child(1)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(w.Node("a.iso")->checkState(0), Qt::Checked);
}

}  // namespace
}  // namespace tessaly::test
