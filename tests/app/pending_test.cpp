/*
 * These tests fill the window's pending list through the add button, through drops and by direct
 * calls, then read back its texts, markers, scroll width and pixels. Button tests load the fake
 * dialogs with one list of paths for each opening, click, and compare the entries and the messages
 * shown. Each test builds its own window, so no entries or answers carry over. Tests that depend
 * on the device's root folder start from a window whose drive list already has a temporary folder
 * chosen.
 */
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include "fakes.h"
#include "store/naming.h"
#include "support/temp_dir.h"

namespace tessaly::test {
namespace {

// QString::fromStdString reads its bytes as UTF-8, so the path has to be handed over in that
// encoding; the system's narrow encoding would garble names outside ASCII.
QString Text(const std::filesystem::path& path) {
    return QString::fromStdString(Utf8Of(path));
}

// The marker is kept as an int in the item's own data role, apart from its text. The row must
// exist, as item() gives null outside the list.
MainWindow::Marker MarkerOf(const MainWindow& form, int row) {
    return static_cast<MainWindow::Marker>(
        form.pendingList->item(row)->data(MainWindow::kMarkerRole).toInt());
}

// The texts come in row order with repeats kept, so comparing the result checks order and
// duplicates as well as content.
QStringList Entries(const MainWindow& form) {
    QStringList texts;
    for (int i = 0; i < form.pendingList->count(); ++i) {
        texts << form.pendingList->item(i)->text();
    }
    return texts;
}

// A device drive in a temporary folder, chosen in the drive list.
struct DeviceWindow : Window {
    TempDir device;
    // Declared after the device folder because its initialiser reads that folder's path. The
    // trailing separator lets relative names be appended directly.
    QString root = Text(device.path()) + QDir::separator();

    // A path under the device as the system's dialogs and drops give it.
    QString At(const QString& rest) const { return QDir::toNativeSeparators(root + rest); }

    // The order matters: the fake volumes need the root before the refresh click, and the refresh
    // has to come before the drive is chosen. The two folders give tests a place for files on the
    // device but below its root.
    DeviceWindow() {
        volumes.roots = {root.toStdString()};
        form.refreshButton->click();
        ChooseDrive(root);
        std::filesystem::create_directories(device / "_iso");
        std::filesystem::create_directories(device / "other");
    }
};

// The limit itself still counts as under: a file of exactly PartSize bytes is Under and one byte
// more is Over. A file above MaxImageSize is listed as Over too, with no message at this stage.
TEST(IsoSelectTest, MarksFilesAboveThePartSizeAsOver) {
    TempDir dir;
    struct Case {
        const char* name;
        std::uint64_t size;
        MainWindow::Marker marker;
    };
    const Case cases[] = {
        {"empty.iso", 0, MainWindow::Marker::Under},
        {"exact.iso", store::PartSize, MainWindow::Marker::Under},
        {"over.iso", store::PartSize + 1, MainWindow::Marker::Over},
        {"huge.iso", store::MaxImageSize() + 1, MainWindow::Marker::Over},
    };
    Window w;
    for (const Case& c : cases) {
        // Sparse files have these sizes without gigabytes of data being written.
        MakeSparseFile(dir / c.name, c.size);
        w.dialogs.isoFiles.push_back({Text(dir / c.name)});
        w.form.addImageButton->click();
    }
    ASSERT_EQ(w.form.pendingList->count(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < w.form.pendingList->count(); ++i) {
        EXPECT_EQ(w.form.pendingList->item(i)->text(), Text(dir / cases[i].name));
        EXPECT_EQ(MarkerOf(w.form, i), cases[i].marker) << cases[i].name;
    }
    EXPECT_TRUE(w.messages.shown.isEmpty());
}

// The dialog opens in the source folder once one is chosen.
TEST(IsoSelectTest, TheDialogStartsInTheSourceFolder) {
    Window w;
    w.form.addImageButton->click();
    w.form.sourceFolderEdit->setText("/home/ana/isos");
    w.form.addImageButton->click();
    EXPECT_EQ(w.dialogs.isoStartFolders, (QStringList{"", "/home/ana/isos"}));
}

TEST(IsoSelectTest, RefusesOnlyFilesLyingDirectlyInTheDeviceRoot) {
    DeviceWindow w;
    for (const char* name : {"a.iso", "_iso/b.iso", "other/c.iso"}) {
        WriteText(w.device / name, "x");
    }
    w.dialogs.isoFiles = {{w.At("a.iso")},
                          {w.At("/a.iso")},  // the root with one more separator
                          {w.At("_iso/b.iso")},
                          {w.At("other/c.iso")}};
    for (int i = 0; i < 4; ++i) {
        w.form.addImageButton->click();
    }
    // Both spellings of a.iso are refused, so the doubled separator does not hide that the file
    // lies in the root. The files one folder down are accepted.
    EXPECT_EQ(w.messages.shown, (QStringList{"Same Directory Name", "Same Directory Name"}));
    EXPECT_EQ(Entries(w.form), (QStringList{w.At("_iso/b.iso"), w.At("other/c.iso")}));

    // With no drive chosen nothing is refused.
    w.form.driveBox->setCurrentIndex(-1);
    // The very file refused above now becomes the third entry, and the message count stays at two.
    w.dialogs.isoFiles = {{w.At("a.iso")}};
    w.form.addImageButton->click();
    EXPECT_EQ(w.form.pendingList->count(), 3);
    EXPECT_EQ(w.messages.shown.size(), 2);
}

TEST(IsoSelectTest, UsesTheFirstOfSeveralFilesAndAddsTheSameFileEachTime) {
    TempDir dir;
    for (const char* name : {"1.iso", "2.iso", "3.iso"}) {
        WriteText(dir / name, "x");
    }
    Window w;
    // The outer list holds one answer for each opening, the inner one the files picked in it.
    // 2.iso stands first here so that taking the first file differs from taking the lowest name.
    w.dialogs.isoFiles = {{Text(dir / "2.iso"), Text(dir / "1.iso"), Text(dir / "3.iso")},
                          {Text(dir / "1.iso")},
                          {Text(dir / "1.iso")},
                          {}};  // cancelled
    for (int i = 0; i < 4; ++i) {
        w.form.addImageButton->click();
    }
    EXPECT_EQ(Entries(w.form),
              (QStringList{Text(dir / "2.iso"), Text(dir / "1.iso"), Text(dir / "1.iso")}));
}

TEST(IsoSelectTest, RefusesAFileThatCannotBeMeasuredNamingItAndTheReason) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.iso");
    Window w;
    // The first path does not exist; the second exists but is a folder, so it has no file size to
    // measure.
    w.dialogs.isoFiles = {{Text(dir / "missing.iso")}, {Text(dir / "folder.iso")}};
    w.form.addImageButton->click();
    w.form.addImageButton->click();

    EXPECT_EQ(w.form.pendingList->count(), 0);
    ASSERT_EQ(w.messages.shown.size(), 2);
    EXPECT_TRUE(w.messages.shown[0].startsWith(Text(dir / "missing.iso") + ": "));
    EXPECT_TRUE(w.messages.shown[0].contains(QString::fromStdString(MissingFileReason())))
        << w.messages.shown[0].toStdString();
    EXPECT_TRUE(w.messages.shown[1].startsWith(Text(dir / "folder.iso") + ": "));
}

TEST(IsoSelectTest, ScrollWidthCoversTheWidestEntryAndStaysWhenEntriesGo) {
    TempDir dir;
    // Two folder names of 60 letters make this entry wider than the list's viewport, which the
    // scroll bar check below relies on.
    const std::filesystem::path deep = dir / std::string(60, 'd') / std::string(60, 'e');
    std::filesystem::create_directories(deep);
    WriteText(deep / "long.iso", "x");
    WriteText(dir / "s.iso", "x");
    Window w;
    w.form.show();
    const QFontMetrics metrics(w.form.pendingList->font());
    // The expected width is the text's advance in the list's font plus 30 pixels.
    const int longExtent = metrics.horizontalAdvance(Text(deep / "long.iso")) + 30;

    w.dialogs.isoFiles = {{Text(deep / "long.iso")}, {Text(dir / "s.iso")}, {}};
    w.form.addImageButton->click();
    w.form.addImageButton->click();
    EXPECT_EQ(w.form.HorizontalExtent(), longExtent);
    w.form.addImageButton->click();  // cancelled: the width stays
    EXPECT_EQ(w.form.HorizontalExtent(), longExtent);

    // The scroll bar's range is only brought up to date when the pending layout events run.
    QCoreApplication::processEvents();
    QScrollBar* bar = w.form.pendingList->horizontalScrollBar();
    // A scroll bar's maximum is the content width less the visible width: content of 900 in a
    // viewport of 300 gives 600, and adding the viewport back yields 900.
    EXPECT_EQ(bar->maximum() + w.form.pendingList->viewport()->width(), longExtent);

    // Deleting the widest entry leaves only the short one, yet the width must not shrink.
    w.form.pendingList->setCurrentRow(0);
    QTest::keyClick(w.form.pendingList, Qt::Key_Delete);
    EXPECT_EQ(w.form.pendingList->count(), 1);
    EXPECT_EQ(w.form.HorizontalExtent(), longExtent);
}

TEST(DeleteKeyTest, RemovesTheEntryHoldingTheFocusOnly) {
    Window w;
    MainWindow& f = w.form;
    QTest::keyClick(f.pendingList, Qt::Key_Delete);  // empty list: nothing happens
    EXPECT_EQ(f.pendingList->count(), 0);

    for (const char* path : {"/a.iso", "/b.iso", "/c.iso", "/d.iso"}) {
        f.AddPendingEntry(path, 1);
    }
    f.pendingList->item(0)->setSelected(true);
    f.pendingList->item(2)->setSelected(true);
    // Rows 0 and 2 are selected while the focus sits on unselected row 1, so a deletion that went
    // by selection would remove the wrong entries.
    f.pendingList->setCurrentRow(1, QItemSelectionModel::NoUpdate);  // focus without selection
    ASSERT_FALSE(f.pendingList->item(1)->isSelected());

    QTest::keyClick(f.pendingList, Qt::Key_Backspace);
    QTest::keyClick(f.pendingList, Qt::Key_D);
    EXPECT_EQ(f.pendingList->count(), 4);

    QTest::keyClick(f.pendingList, Qt::Key_Delete);
    EXPECT_EQ(Entries(f), (QStringList{"/a.iso", "/c.iso", "/d.iso"}));
    // With /b.iso gone, the selected /a.iso and /c.iso are now rows 0 and 1, and both keep their
    // selection.
    EXPECT_TRUE(f.pendingList->item(0)->isSelected());
    EXPECT_TRUE(f.pendingList->item(1)->isSelected());
    EXPECT_TRUE(w.messages.shown.isEmpty());
}

TEST(PendingListTest, DrawsTheMarkerAtTheLeftAndTheTextAfterIt) {
    Window w;
    MainWindow& f = w.form;
    f.AddPendingEntry("/big.iso", store::PartSize + 1);
    f.AddPendingEntry("/small.iso", 1);
    f.show();
    QCoreApplication::processEvents();

    const QImage shot = f.pendingList->viewport()->grab().toImage();
    const QColor base = f.pendingList->palette().color(QPalette::Base);
    // Rows are 13 pixels high, so the second marker is sampled at y = 13 + 5 = 18.
    EXPECT_EQ(f.pendingList->visualItemRect(f.pendingList->item(1)).top(), 13);
    EXPECT_EQ(shot.pixelColor(5, 5).name(), QColor(0x42, 0xCD, 0x22).name());
    EXPECT_EQ(shot.pixelColor(5, 13 + 5).name(), QColor(0xC7, 0xDB, 0xFE).name());
    EXPECT_EQ(shot.pixelColor(12, 5).name(), base.name());  // the gap between marker and text
    // Some text ink after the indent.
    bool ink = false;
    // Looks through the first row from x = 15, past the marker and the gap, and stops at the first
    // pixel that differs from the background.
    for (int x = 15; x < 60 && !ink; ++x) {
        for (int y = 0; y < 13 && !ink; ++y) {
            ink = shot.pixelColor(x, y) != base;
        }
    }
    EXPECT_TRUE(ink);
}

// Plays a drag by sending the enter event and then the drop straight to the target. Both events
// only point to the mime data, which outlives them because sendEvent returns after delivery. A
// failed ASSERT_TRUE leaves this helper only; the calling test carries on.
void Drop(QWidget* target, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPointF at(10, 10);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
}

TEST(DropTest, DroppedFilesFollowTheSameRulesOneEntryEach) {
    DeviceWindow w;
    MakeSparseFile(w.device / "other" / "big.iso", store::PartSize + 1);
    WriteText(w.device / "_iso" / "small.iso", "x");
    WriteText(w.device / "in-root.iso", "x");

    // The refused file and the remote address stand between two good files, which shows that
    // neither stops the rest of the drop. The remote address is passed over silently: the only
    // message is for the file in the root.
    Drop(w.form.pendingList->viewport(),
         {QUrl::fromLocalFile(w.At("other/big.iso")), QUrl::fromLocalFile(w.At("in-root.iso")),
          QUrl("https://example.org/remote.iso"), QUrl::fromLocalFile(w.At("_iso/small.iso"))});

    EXPECT_EQ(Entries(w.form), (QStringList{w.At("other/big.iso"), w.At("_iso/small.iso")}));
    EXPECT_EQ(MarkerOf(w.form, 0), MainWindow::Marker::Over);
    EXPECT_EQ(MarkerOf(w.form, 1), MainWindow::Marker::Under);
    EXPECT_EQ(w.messages.shown, QStringList{"Same Directory Name"});
    EXPECT_GT(w.form.HorizontalExtent(), 30);

    // Text without files is not taken.
    QMimeData text;
    text.setText("/x.iso");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.form.pendingList->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

}  // namespace
}  // namespace tessaly::test
