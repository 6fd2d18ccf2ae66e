// The library tree on the device side: listing, view order and deletion.
#include "app/main_window.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/error_text.h"
#include "app/message_details.h"
#include "app/path_rules.h"
#include "app/removal_text.h"
#include "app/tree_nodes.h"
#include "platform/paths.h"
#include "store/check.h"
#include "store/deletion.h"
#include "store/image_status.h"
#include "store/name_order.h"
#include "store/naming.h"
#include "store/store.h"

using tessaly::app::AddNode;

namespace {

// The view sorts by the store's one order of names, as the command line's sort does, so the
// order a person sees is the order that the store gets.
int CompareNodesAscending(const QTreeWidgetItem* node1, const QTreeWidgetItem* node2, long) {
    static const tessaly::store::NameOrder ascending(false);
    return ascending.Compare(node1->text(0).toStdString(), node2->text(0).toStdString());
}

using NodeCompare = int (*)(const QTreeWidgetItem*, const QTreeWidgetItem*, long);

void SortSiblings(QList<QTreeWidgetItem*>& nodes, NodeCompare compare) {
    std::stable_sort(nodes.begin(), nodes.end(),
                     [compare](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
                         return compare(a, b, 0) < 0;
                     });
}

// Roots among roots, each root's parts among themselves. Nodes keep their ticks and branches
// stay open as they were.
void SortTree(QTreeWidget& tree, NodeCompare compare) {
    QList<QTreeWidgetItem*> expanded;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        if (tree.topLevelItem(i)->isExpanded()) {
            expanded << tree.topLevelItem(i);
        }
    }
    QList<QTreeWidgetItem*> roots = tree.invisibleRootItem()->takeChildren();
    SortSiblings(roots, compare);
    for (QTreeWidgetItem* root : roots) {
        QList<QTreeWidgetItem*> parts = root->takeChildren();
        SortSiblings(parts, compare);
        root->addChildren(parts);
    }
    tree.addTopLevelItems(roots);
    for (QTreeWidgetItem* root : expanded) {
        root->setExpanded(true);
    }
}

// Whether the point lies on a node's check box or text: the row from the check box on, up to the
// end of the text. The indent with the branch and the blank space after the text do not count.
bool IsOnNodeLabel(const QTreeWidget& tree, const QPoint& at) {
    const QTreeWidgetItem* node = tree.itemAt(at);
    if (node == nullptr) {
        return false;
    }
    const QRect row = tree.visualItemRect(node);  // starts after the indent
    QStyleOptionViewItem option;
    option.initFrom(tree.viewport());
    option.rect = row;
    option.font = tree.font();
    option.fontMetrics = QFontMetrics(tree.font());
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    if (const QIcon icon = node->icon(0); !icon.isNull()) {
        // A marked node's text begins after its icon, sized as the tree draws it.
        const int side = tree.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &tree);
        const QSize wanted = tree.iconSize().isValid() ? tree.iconSize() : QSize(side, side);
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.icon = icon;
        option.decorationSize = icon.actualSize(wanted);
    }
    option.text = node->text(0);
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.widget = &tree;
    const QStyle* style = tree.style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, &tree);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &tree) + 1;
    const int labelEnd =
        std::min(textRect.left() + 2 * margin + option.fontMetrics.horizontalAdvance(option.text),
                 row.right() + 1);
    return at.x() >= row.left() && at.x() < labelEnd;
}

}  // namespace

int MainWindow::CompareNodesDescending(const QTreeWidgetItem* node1, const QTreeWidgetItem* node2,
                                       long data) {
    return -CompareNodesAscending(node1, node2, data);
}

void MainWindow::DriveChosen() {
    if (operations_.Running()) {
        return;
    }
    MarkChosenDevice();
    const QString root = DeviceRoot();
    if (awaited_ && awaited_->root == root) {
        // The removed device chosen again by hand: it is back if its drive reads again.
        QStringList roots;
        for (int i = 0; i < driveBox->count(); ++i) {
            roots << driveBox->itemText(i);
        }
        if (FollowRemovedDevice(roots)) {
            return;
        }
    }
    CheckDriveAndList();
}

// Each finding's file in the text, with what the repair does with it in the tooltip; at most
// two are named, then their number.
void MainWindow::ShowLeftovers(const std::vector<tessaly::store::Finding>& leftovers,
                               const QString& lead) {
    QStringList names;
    QStringList lines;
    for (const tessaly::store::Finding& finding : leftovers) {
        names << QString::fromStdString(finding.file);
        lines << QString::fromStdString(finding.file) + QStringLiteral(": ") +
                     tessaly::app::RepairText(finding);
    }
    if (names.isEmpty()) {
        SetNotice({});
        return;
    }
    constexpr qsizetype kNamed = 2;
    QString shown = names.mid(0, kNamed).join(QStringLiteral(", "));
    if (names.size() > kNamed) {
        shown += QStringLiteral(" and %1 more").arg(names.size() - kNamed);
    }
    const QString start = !lead.isEmpty()     ? lead
                          : names.size() == 1 ? QStringLiteral("Left by an interrupted run: ")
                                              : QStringLiteral("Left by interrupted runs: ");
    SetNotice(start + shown, lines.join(QLatin1Char('\n')));
}

void MainWindow::SetNotice(const QString& text, const QString& tip) {
    static const char* const kUsualText = "usualText";
    QLabel& panel = *StatusPanel(1);
    if (!panel.property(kUsualText).isValid()) {
        panel.setProperty(kUsualText, panel.text());
    }
    panel.setText(text.isEmpty() ? panel.property(kUsualText).toString() : text);
    panel.setToolTip(text.isEmpty() ? QString() : tip);
}

void MainWindow::CheckDriveAndList() {
    const QString root = DeviceRoot();
    if (root.isEmpty()) {
        return;
    }
    const std::string rootText = root.toStdString();
    const auto refuse = [this](const QString& text) {
        Refuse(text);
        driveBox->setCurrentIndex(-1);
        ShowDeviceFigures();
    };
    const std::string source = sourceFolderEdit->text().toStdString();
    if (tessaly::app::SameFolder(source, rootText) ||
        tessaly::app::SameFolder(source, tessaly::platform::Utf8FromPath(StoreOf(root).Folder()))) {
        refuse(QStringLiteral("Same Directory Name"));
        return;
    }
    const int count = pendingList->count();
    for (int i = 0; i < count; ++i) {
        if (tessaly::app::LiesDirectlyIn(pendingList->item(i)->text().toStdString(), rootText)) {
            refuse(QStringLiteral("Same Directory Name"));
            return;
        }
    }
    if (volumes_.DriveTypeOf(tessaly::platform::PathFromUtf8(rootText)) ==
        tessaly::platform::DriveType::Network) {
        refuse(QStringLiteral("Can not select NETWORK DRIVE"));
        return;
    }
    ListLibrary(root);
}

tessaly::store::Store MainWindow::StoreOf(const QString& root) const {
    const std::filesystem::path path = tessaly::platform::PathFromUtf8(root.toStdString());
    if (!chosenStore_ || chosenStore_->DeviceRoot() != path) {
        chosenStore_ = std::make_unique<const tessaly::store::Store>(stores_(path));
    }
    return *chosenStore_;
}

std::optional<MainWindow::DeviceRun> MainWindow::BeginOnDevice(const QString& noDrive) {
    auto operation = BeginOperation();
    if (!operation) {
        return std::nullopt;
    }
    transfer_.stop = false;
    const QString root = DeviceRoot();
    if (root.isEmpty()) {
        if (!noDrive.isEmpty()) {
            Refuse(noDrive);
        }
        return std::nullopt;
    }
    return DeviceRun{std::move(operation), root, StoreOf(root)};
}

void MainWindow::ListLibrary(const QString& root) {
    // Reading touches every file of the store (tens of thousands on a full device, each a look-up
    // on a slow stick): it runs on the worker while the window draws itself. Within an operation
    // (a transfer's re-listing after each image) the operation's guard holds already; otherwise
    // the listing holds it, so that no handler and no following of the drive list runs meanwhile.
    const bool withinOperation = operations_.Running();
    const auto listing = withinOperation ? nullptr : BeginOperation();
    const tessaly::store::Store store = StoreOf(root);
    std::optional<tessaly::store::StoreReading> read;
    worker_.Run([&] { read = store.ListWithLeftovers(); }, tessaly::app::Worker::Input::Held);
    const bool drawing = std::exchange(drawWhileListing_, true);
    ShowLibrary(*read, !withinOperation);
    drawWhileListing_ = drawing;
}

void MainWindow::ShowLibrary(const tessaly::store::StoreReading& read) {
    ShowLibrary(read, !operations_.Running());
}

void MainWindow::ShowLibrary(const tessaly::store::StoreReading& read, bool reportRemoval) {
    libraryTree->clear();
    if (DeviceRemoved()) {
        // What was read of a device that went during the reading may be missing files.
        ShowLeftovers({});
        if (reportRemoval) {
            ReportRemoval(QStringLiteral("the listing of its images"),
                          {QStringLiteral("Listing only reads the device: its images are as they "
                                          "were.")},
                          false);
        }
        return;
    }
    if (!read.images) {
        // An empty tree would pass an unreadable store off as an empty one.
        ShowLeftovers({});
        ShowDeviceFigures();
        Report(tessaly::app::IconFor(read.images.error().kind),
               tessaly::app::ErrorText(read.images.error()));
        return;
    }
    // Images that the status rule does not call complete carry this mark.
    const QIcon mark = libraryTree->style()->standardIcon(QStyle::SP_MessageBoxWarning);
    QList<QTreeWidgetItem*> roots;
    roots.reserve(static_cast<qsizetype>(read.images.value().size()));
    std::size_t described = 0;
    for (const tessaly::store::ImageInfo& image : read.images.value()) {
        if (drawWhileListing_ && ++described % 256 == 0) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        QTreeWidgetItem* node = tessaly::app::NewNode(QString::fromStdString(image.name));
        // files[0] is the image's own file, its parts follow in folder order.
        for (std::size_t i = 1; i < image.files.size(); ++i) {
            node->addChild(tessaly::app::NewNode(QString::fromStdString(image.files[i].name)));
        }
        tessaly::app::MarkImageStatus(*node, image, mark);
        roots << node;
    }
    libraryTree->addTopLevelItems(roots);
    ShowLeftovers(read.leftovers);
    ShowDeviceFigures(read.images.value().size());
}

void MainWindow::ShowDeviceFigures(std::optional<std::size_t> images) {
    QLabel& panel = *StatusPanel(0);
    const QString root = DeviceRoot();
    if (root.isEmpty()) {
        panel.setText(QStringLiteral("No device drive chosen"));
        panel.setToolTip(QStringLiteral("Choose the device's drive in the drive list"));
        return;
    }
    if (!images) {
        if (const auto listed = StoreOf(root).List()) {
            images = listed.value().size();
        }
    }
    const std::optional<std::uint64_t> free =
        volumes_.FreeBytes(tessaly::platform::PathFromUtf8(root.toStdString()));
    const QString count = !images        ? QStringLiteral("? images")
                          : *images == 1 ? QStringLiteral("1 image")
                                         : QStringLiteral("%1 images").arg(*images);
    panel.setText(count + QStringLiteral(", ") +
                  (free ? tessaly::app::ShortSizeText(*free) + QStringLiteral(" free")
                        : QStringLiteral("free space unknown")));
    panel.setToolTip(root + QStringLiteral(": ") +
                     (images ? count + QStringLiteral(" in _iso")
                             : QStringLiteral("the _iso folder cannot be read")) +
                     QStringLiteral("; ") +
                     (free ? tessaly::app::SizeText(*free) + QStringLiteral(" free")
                           : QStringLiteral("free space unknown")));
}

void MainWindow::ViewOrderChosen() {
    if (operations_.Running()) {
        return;
    }
    const QString order = viewOrderBox->currentText();
    if (order == QStringLiteral("Name - Ascending")) {
        SortTree(*libraryTree, CompareNodesAscending);
    } else if (order == QStringLiteral("Name - Descending")) {
        SortTree(*libraryTree, CompareNodesDescending);
    }
}

void MainWindow::LibraryTreePressed(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    if (IsOnNodeLabel(*libraryTree, QPoint(x, y))) {
        pressPoint_ = QPoint(x, y);
    }
}

void MainWindow::DeleteImageAtPressPoint() {
    if (operations_.Running()) {
        return;
    }
    // The row holding the point counts, whatever part of it the point falls on.
    DeleteNodeImage(libraryTree->itemAt(QPoint(0, pressPoint_.y())), true);
}

void MainWindow::LibraryTreeKeyDown(int key) {
    if (key != Qt::Key_Delete || operations_.Running()) {
        return;
    }
    QTreeWidgetItem* node = libraryTree->currentItem();
    DeleteNodeImage(node,
                    node != nullptr && node == libraryTree->itemAt(QPoint(0, pressPoint_.y())));
}

void MainWindow::DeleteNodeImage(QTreeWidgetItem* node, bool underPressPoint) {
    if (node == nullptr) {
        return;
    }
    const QString root = DeviceRoot();
    if (root.isEmpty()) {
        // The tree may still show an earlier drive's listing; without a drive there is no store
        // to delete from.
        Refuse(QStringLiteral("No device drive is chosen: nothing was deleted."));
        return;
    }
    const QString text = node->text(0);
    // What the question is about: the deletion goes ahead only on these very files.
    const tessaly::store::Store asking = StoreOf(root);
    auto asked = asking.FilesToDelete(text.toStdString());
    if (!asked) {
        if (DeviceRemoved()) {
            ReportRemoval(QStringLiteral("the deletion of %1").arg(text),
                          {QStringLiteral("%1 was not deleted.").arg(text)}, false);
            return;
        }
        Report(tessaly::app::IconFor(asked.error().kind), tessaly::app::ErrorText(asked.error()));
        return;
    }
    const bool yes = messages_.AskYesNo(
        this, QStringLiteral("Do you want to delete\r") + text + QStringLiteral(" ?"));
    FocusAfter(libraryTree);
    if (!yes) {
        return;
    }
    const auto position = tessaly::app::NodesInIndexOrder(*libraryTree).indexOf(node);
    // Freeing the clusters of a large image takes seconds on a slow FAT device: the removal runs
    // aside while the window draws itself. What a person does meanwhile waits for its end.
    const auto operation = BeginOperation();
    if (!operation) {
        return;
    }
    const tessaly::store::Store store = StoreOf(root);
    const std::string name = text.toStdString();
    std::optional<tessaly::store::DeleteResult> outcome;
    operation->HoldAwake(QStringLiteral("The deletion on the device"));
    worker_.Run([&] { outcome = store.Delete(name, &asked.value()); },
                tessaly::app::Worker::Input::Held);
    operation->EndWork();
    const tessaly::store::DeleteResult& deleted = *outcome;
    // Its figures or listing read again after it may find the device gone too.
    const auto reportRemoval = [&] {
        ReportRemoval(
            QStringLiteral("the deletion of %1").arg(text),
            {deleted.failures.empty()
                 ? QStringLiteral("%1 was deleted.").arg(text)
                 // What was deleted may not have reached the device: the listing after the
                 // replug tells.
                 : QStringLiteral("%1 may be deleted in part, or not at all: once the device is "
                                  "back, the library shows what is left of it.")
                       .arg(text)});
    };
    if (DeviceRemoved()) {
        reportRemoval();
        return;
    }
    if (deleted.changed) {
        // Another program changed the image while the question was open: the tree shows what
        // the store holds now, and nothing was deleted.
        ListLibrary(root);
        if (!DeviceRemoved()) {
            Report(tessaly::app::IconFor(deleted.failures),
                   text + QStringLiteral(" changed while you were asked: nothing was deleted."));
        }
        return;
    }
    if (deleted.refused) {
        // The name has no stem to delete by: its files are all still there, and so is its node.
        Report(tessaly::app::IconFor(deleted.failures),
               text + QStringLiteral(": ") + tessaly::app::ErrorLines(deleted.failures));
        return;
    }
    delete node;  // with its part nodes

    const auto left = tessaly::app::NodesInIndexOrder(*libraryTree).size();
    if (underPressPoint && left == position) {
        // The deleted rows were the last ones: the point moves up into the rows that remain.
        pressPoint_.setY(left == 0 ? 0 : pressPoint_.y() - 15);
    }
    if (!deleted.failures.empty()) {
        // What is left on the device shows again, so the tree does not hide files still there.
        ListLibrary(root);
        if (!DeviceRemoved()) {
            Report(tessaly::app::IconFor(deleted.failures),
                   QStringLiteral("These files could not be deleted:\n") +
                       tessaly::app::ErrorLines(deleted.failures));
            return;
        }
    } else {
        ShowDeviceFigures();
        if (!DeviceRemoved()) {
            return;
        }
    }
    reportRemoval();
}

// A node may be dragged over the tree; dropping it changes nothing.
void MainWindow::LibraryTreeDragOver(QDragMoveEvent* event) {
    event->acceptProposedAction();
}

// Accepted as no action at all: a "move" answer would make the dragging side remove its node, or
// a file manager its file.
void MainWindow::LibraryTreeDrop(QDropEvent* event) {
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}
