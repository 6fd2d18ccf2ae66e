// The library tree on the device side: its view order, its presses, drops and keys, the
// status bar's figures and notices, and the store of the chosen drive. The listing is
// ListingAction's, the deletion DeletionAction's.
#include "app/main_window.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/checksum_action.h"
#include "app/deletion_action.h"
#include "app/listing_action.h"
#include "app/message_details.h"
#include "app/removal_text.h"
#include "platform/paths.h"
#include "store/check.h"
#include "store/deletion.h"
#include "store/image_status.h"
#include "store/name_order.h"
#include "store/store.h"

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

// The image a node stands for: its own, or for a part node the image it hangs under.
QString ImageOf(const QTreeWidgetItem& node) {
    const QTreeWidgetItem* root = &node;
    while (root->parent() != nullptr) {
        root = root->parent();
    }
    return root->text(0);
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
    listing_->CheckAndList();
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
    deletion_->Delete(libraryTree->itemAt(QPoint(0, pressPoint_.y())), true);
}

void MainWindow::LibraryTreeKeyDown(int key) {
    if (key != Qt::Key_Delete || operations_.Running()) {
        return;
    }
    QTreeWidgetItem* node = libraryTree->currentItem();
    deletion_->Delete(node,
                      node != nullptr && node == libraryTree->itemAt(QPoint(0, pressPoint_.y())));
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

std::unique_ptr<QMenu> MainWindow::TreeMenu(QTreeWidgetItem* node) {
    if (node == nullptr) {
        return nullptr;
    }
    const QString image = ImageOf(*node);
    auto menu = std::make_unique<QMenu>(this);
    QAction* checksum = menu->addAction(QStringLiteral("Checksum\u2026"));
    checksum->setToolTip(QStringLiteral("Read %1 from the device and show its SHA-256").arg(image));
    connect(checksum, &QAction::triggered, this,
            [this, image] { checksum_->ChecksumImage(image); });
    QAction* check = menu->addAction(QStringLiteral("Check against file\u2026"));
    check->setToolTip(
        QStringLiteral("Check the images that a checksum file names (SHA256SUMS, *.sha256)"));
    connect(check, &QAction::triggered, this,
            [this, image] { checksum_->CheckAgainstFile(image); });
    return menu;
}

void MainWindow::ShowTreeMenu(const QPoint& at) {
    if (operations_.Running()) {
        return;
    }
    // From the keyboard the menu is for the current node.
    QTreeWidgetItem* node = libraryTree->itemAt(at);
    if (node == nullptr) {
        node = libraryTree->currentItem();
    }
    const std::unique_ptr<QMenu> menu = TreeMenu(node);
    if (menu) {
        menu->exec(libraryTree->viewport()->mapToGlobal(at));
    }
}

tessaly::app::ChecksumBox* MainWindow::ChecksumShown() const {
    return checksum_->Shown();
}
