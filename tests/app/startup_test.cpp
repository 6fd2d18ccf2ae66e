/*
 * Pins down the main window's starting state, its refresh behaviour, its layout and its Tab order.
 * Each test builds its own Window, which holds the form under test together with the drive list
 * and the message record that tests set or read, so nothing carries over from one test to the
 * next. A test reads the form's widgets directly, or changes the drives and clicks a button before
 * reading them. The expected positions, captions and orders are written out here, so a deliberate
 * change to the form has to be made here as well.
 */
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "app/gauge.h"
#include "app/tree_nodes.h"
#include "fakes.h"

namespace tessaly::test {
namespace {

TEST(StartUpTest, WindowOpensIdleWithTheDrivesListedAndNothingChosen) {
    Window w;
    MainWindow& form = w.form;

    EXPECT_EQ(form.windowTitle(), "Tessaly");
    EXPECT_EQ(form.size(), QSize(780, 482));
    // Equal limits fix the window's size, which goes with the missing maximize button.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    EXPECT_EQ(form.StatusPanel(2)->text(), "Ver 1.042");
    // Panels 0 and 1 only have to say something; their wording is left open here.
    EXPECT_FALSE(form.StatusPanel(0)->text().isEmpty());
    EXPECT_FALSE(form.StatusPanel(1)->text().isEmpty());

    ASSERT_EQ(form.driveBox->count(), 2);
    EXPECT_EQ(form.driveBox->itemText(0), "/");
    EXPECT_EQ(form.driveBox->itemText(1), "/media/ana/DEVICE/");
    // By default a QComboBox selects the first item put into it when empty, so the form has to end
    // up at -1 for no drive to be chosen and DeviceRoot() to be empty.
    EXPECT_EQ(form.driveBox->currentIndex(), -1);
    EXPECT_EQ(form.DeviceRoot(), "");

    EXPECT_EQ(form.libraryTree->topLevelItemCount(), 0);
    EXPECT_EQ(form.pendingList->count(), 0);
    EXPECT_TRUE(form.sourceFolderEdit->text().isEmpty());
    EXPECT_TRUE(form.sourceFolderEdit->isReadOnly());
    // isHidden() looks at the panel's own hidden state, so an unshown parent window alone would
    // not satisfy this check.
    EXPECT_TRUE(form.progressPanel->isHidden());
    EXPECT_FALSE(form.Busy());
    EXPECT_FALSE(form.Transfer().stop);

    EXPECT_EQ(form.viewOrderBox->currentIndex(), -1);
    ASSERT_EQ(form.viewOrderBox->count(), 3);
    EXPECT_EQ(form.viewOrderBox->itemText(0), "Non");
    EXPECT_EQ(form.viewOrderBox->itemText(1), "Name - Ascending");
    EXPECT_EQ(form.viewOrderBox->itemText(2), "Name - Descending");

    for (app::Gauge* gauge : {form.totalGauge, form.imageGauge}) {
        EXPECT_EQ(gauge->minValue(), 0);
        // On this scale a half-done job stands at 5000.
        EXPECT_EQ(gauge->maxValue(), 10000);
        EXPECT_EQ(gauge->progress(), 0);
        EXPECT_EQ(gauge->foreColor(), QColor(0xAE, 0xC1, 0xE8));
    }
}

TEST(StartUpTest, NodesAddedLaterCarryAnEmptyCheckBox) {
    Window w;
    QTreeWidget& tree = *w.form.libraryTree;
    QTreeWidgetItem* image = app::AddNode(tree, nullptr, "Name.iso");
    QTreeWidgetItem* part = app::AddNode(tree, image, "Name.is1");
    app::AddNode(tree, nullptr, "Other.iso");

    // Three nodes were added but only two are roots, because the part was given the image as its
    // parent.
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(tree.topLevelItem(1)->text(0), "Other.iso");
    ASSERT_EQ(image->childCount(), 1);
    for (QTreeWidgetItem* node : {image, part}) {
        EXPECT_TRUE(node->flags().testFlag(Qt::ItemIsUserCheckable));
        EXPECT_FALSE(node->flags().testFlag(Qt::ItemIsEditable));
        EXPECT_EQ(node->data(0, Qt::CheckStateRole).toInt(), Qt::Unchecked);
        EXPECT_FALSE(app::IsNodeChecked(*node));
    }
    // Ticking a part must not tick its image. With Qt::ItemIsAutoTristate on the parent, its only
    // child's tick would show there too.
    part->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(app::IsNodeChecked(*part));
    EXPECT_FALSE(app::IsNodeChecked(*image));
}

TEST(StartUpTest, RefreshRebuildsTheDriveListAndEmptiesTheTree) {
    Window w;
    w.ChooseDrive("/media/ana/DEVICE/");
    app::AddNode(*w.form.libraryTree, nullptr, "Name.iso");
    // The drive chosen above is gone from the new list, so the old choice has nothing to return
    // to.
    w.volumes.roots = {"/data/"};

    w.form.refreshButton->click();

    EXPECT_EQ(w.form.libraryTree->topLevelItemCount(), 0);
    ASSERT_EQ(w.form.driveBox->count(), 1);
    EXPECT_EQ(w.form.driveBox->itemText(0), "/data/");
    EXPECT_EQ(w.form.DeviceRoot(), "");

    // Having no drives at all is an ordinary state: the box empties and no message appears.
    w.volumes.roots.clear();
    w.form.refreshButton->click();
    EXPECT_EQ(w.form.driveBox->count(), 0);
    EXPECT_TRUE(w.messages.shown.isEmpty());
}

// Positions and sizes as the form was drawn; captions may grow to fit the font, never move.
TEST(StartUpTest, ControlsStandWhereTheFormPutsThem) {
    Window w;
    MainWindow& f = w.form;
    struct Place {
        QWidget* control;
        QRect rect;
    };
    // Each rectangle is x, y, width and height within the control's parent, not always within the
    // window. The status bar's 463 + 19 = 482 reaches the window's bottom edge.
    const Place places[] = {
        {f.computerPicture, {16, 18, 48, 48}},     {f.devicePicture, {439, 18, 48, 48}},
        {f.wasteBin, {708, 48, 48, 48}},           {f.statusBar, {0, 463, 780, 19}},
        {f.sourceFolderEdit, {16, 73, 224, 21}},   {f.selectFolderButton, {258, 71, 75, 25}},
        {f.refreshButton, {561, 71, 75, 25}},      {f.pendingList, {16, 108, 317, 289}},
        {f.transferButton, {351, 193, 75, 25}},    {f.copyBackButton, {351, 240, 75, 25}},
        {f.viewOrderBox, {503, 412, 145, 21}},     {f.sortButton, {681, 410, 75, 25}},
        {f.driveBox, {439, 72, 98, 21}},           {f.libraryTree, {439, 108, 317, 289}},
        {f.addImageButton, {258, 31, 75, 25}},     {f.legendPanel, {16, 401, 317, 41}},
        {f.overMarkerPicture, {7, 16, 11, 11}},    {f.underMarkerPicture, {104, 16, 11, 11}},
        {f.totalGauge, {120, 49, 265, 21}},        {f.imageGauge, {120, 99, 265, 21}},
        {f.progressHeadingFrame, {2, 2, 493, 25}}, {f.imageCountLabel, {404, 49, 75, 25}},
        {f.imageNameField, {11, 99, 90, 21}},      {f.partCountLabel, {404, 95, 75, 25}},
        {f.cancelButton, {404, 145, 75, 25}},
    };
    for (const Place& place : places) {
        EXPECT_EQ(place.control->geometry(), place.rect)
            << place.control->objectName().toStdString();
    }
    // The progress panel takes its place, centred on the window, each time it is shown.
    EXPECT_EQ(f.progressPanel->size(), QSize(497, 196));
    const Place captions[] = {
        {f.sourceFolderLabel, {74, 36, 96, 13}}, {f.driveLabel, {497, 36, 59, 13}},
        {f.viewOrderLabel, {439, 414, 54, 16}},  {f.overMarkerLabel, {24, 13, 49, 16}},
        {f.underMarkerLabel, {121, 13, 57, 16}}, {f.totalProgressLabel, {11, 53, 68, 13}},
        {f.progressHeading, {11, 6, 95, 13}},
    };
    for (const Place& caption : captions) {
        // The cast is unchecked, so this table may hold only QLabel objects.
        auto* label = static_cast<QLabel*>(caption.control);
        const std::string name = label->objectName().toStdString();
        EXPECT_EQ(label->pos(), caption.rect.topLeft()) << name;
        // The drawn width is a minimum. The drive label, drawn 59 wide, passes at 70 if its text
        // needs 70, but fails at 65 as clipped.
        EXPECT_GE(label->width(), caption.rect.width()) << name;
        EXPECT_GE(label->width(), label->sizeHint().width()) << name << " is clipped";
    }
    EXPECT_EQ(f.progressHeading->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_TRUE(f.progressHeading->font().bold());
    EXPECT_EQ(f.progressHeadingFrame->palette().color(QPalette::Window), QColor(0x00, 0x80, 0xBD));
    // Pixel (5, 5) is the middle of an 11 by 11 marker. Comparing name() compares only red, green
    // and blue, so alpha plays no part.
    EXPECT_EQ(f.overMarkerPicture->pixmap().toImage().pixelColor(5, 5).name(),
              QColor(0x42, 0xCD, 0x22).name());
    EXPECT_EQ(f.underMarkerPicture->pixmap().toImage().pixelColor(5, 5).name(),
              QColor(0xC7, 0xDB, 0xFE).name());
    EXPECT_EQ(f.overMarkerLabel->text(), "Over 4G");
    EXPECT_EQ(f.underMarkerLabel->text(), "Under 4G");
    EXPECT_EQ(f.progressHeading->text(), "Transmit ISO file");
}

TEST(StartUpTest, TabOrderFollowsTheForm) {
    Window w;
    MainWindow& f = w.form;
    // The waste bin follows the tree it deletes from, the eject control the drive box.
    const QWidget* expected[] = {f.sourceFolderEdit, f.selectFolderButton, f.refreshButton,
                                 f.pendingList,      f.transferButton,     f.copyBackButton,
                                 f.viewOrderBox,     f.sortButton,         f.driveBox,
                                 f.EjectButton(),    f.libraryTree,        f.wasteBin,
                                 f.addImageButton,   f.imageNameField,     f.cancelButton};
    QWidget* at = f.sourceFolderEdit;
    for (std::size_t i = 1; i < std::size(expected); ++i) {
        // The focus chain also holds widgets that Tab skips, such as labels, so the walk steps on
        // until one accepts Tab. The chain is a ring and hidden widgets belong to it, which is how
        // the cancel button is reached while the progress panel is hidden.
        do {
            at = at->nextInFocusChain();
        } while (!(at->focusPolicy() & Qt::TabFocus));
        // The walk goes on from the widget it found, not the expected one, so one extra stop
        // shifts the later comparisons too; read the first failure first.
        EXPECT_EQ(at, expected[i]) << "after " << expected[i - 1]->objectName().toStdString()
                                   << " came " << at->objectName().toStdString();
    }
}

}  // namespace
}  // namespace tessaly::test
