#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "copyback_window.h"
#include "store/naming.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// With the real part size, one byte more than a stored file holds goes to the device through
// ">>>" as two stored files and comes back whole through "<<<", listed with the over marker: the
// joined size decides it, not the own file's size of exactly the part size.
TEST(CopyBackRealSizeTest, RoundTripOfPartSizePlusOne) {
    CopyBackWindow w(store::PartSize);
    TempDir originals;
    const std::string name = "Größe über 4G.iso";
    const fs::path source = originals / name;
    MakeSparseFile(source, store::PartSize + 1);
    MarkByte(source, 0, 'A');
    MarkByte(source, store::PartSize - 1, 'B');
    MarkByte(source, store::PartSize, 'C');
    w.form.AddPendingEntry(PathText(source), store::PartSize + 1);
    w.form.transferButton->click();
    ASSERT_EQ(w.messages.shown, QStringList{"Ok Done"});
    w.messages.shown.clear();
    ASSERT_EQ(fs::file_size(w.store / name), store::PartSize);
    ASSERT_EQ(w.form.libraryTree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = w.form.libraryTree->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0).toStdString(), store::PartName(name, 1));
    root->setCheckState(0, Qt::Checked);
    const QString partsBefore = w.form.partCountLabel->text();

    QStringList parts{partsBefore};
    {
        DuringRun watch(w.form, [&] { NoteChange(parts, w.form.partCountLabel->text()); });
        w.Click();
    }

    EXPECT_EQ(w.messages.shown, QStringList{"Ok Done"});
    const fs::path joined = w.back / name;
    EXPECT_EQ(fs::file_size(joined), store::PartSize + 1);
    EXPECT_EQ(Digest(joined), Digest(source));
    EXPECT_EQ(w.Entries(), QStringList{PathText(joined)});
    EXPECT_EQ(w.MarkerOf(0), MainWindow::Marker::Over);
    EXPECT_EQ(parts, (QStringList{partsBefore, "0/2", "1/2", "2/2"}));
    w.ExpectIdle();
}

}  // namespace
}  // namespace tessaly::test
