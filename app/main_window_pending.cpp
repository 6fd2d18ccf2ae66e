// The pending list: ISO files waiting for ">>>", each with its size marker.
#include "app/main_window.h"

#include <QDir>
#include <QPainter>
#include <QUrl>

#include "app/error_text.h"
#include "app/owner_draw_delegate.h"
#include "app/path_rules.h"
#include "platform/paths.h"
#include "store/measure.h"
#include "store/naming.h"

namespace {

// The marker column before the text, and as much again to spare after the widest text.
constexpr int kTextIndent = 15;
constexpr int kExtentMargin = 30;

}  // namespace

MainWindow::Marker MainWindow::MarkerFor(std::uint64_t size) {
    return size <= tessaly::store::PartSize ? Marker::Under : Marker::Over;
}

void MainWindow::AddPendingEntry(const QString& path, std::uint64_t size) {
    auto* entry = new QListWidgetItem(path);
    entry->setData(kMarkerRole, static_cast<int>(MarkerFor(size)));
    pendingList->addItem(entry);
}

void MainWindow::ClearPendingList() {
    pendingList->clear();
}

int MainWindow::HorizontalExtent() const {
    return listDelegate_->rowWidth();
}

void MainWindow::UpdateHorizontalExtent() {
    if (pendingList->count() == 0) {
        return;
    }
    const QFontMetrics metrics(pendingList->font());
    int widest = 0;
    for (int i = 0; i < pendingList->count(); ++i) {
        widest = std::max(widest, metrics.horizontalAdvance(pendingList->item(i)->text()));
    }
    listDelegate_->setRowWidth(widest + kExtentMargin);
    pendingList->doItemsLayout();
}

// Refuses a file lying directly in the device's root, and one that cannot be measured (the
// marker would be a guess and the transfer would fail on it later); says why in both cases.
bool MainWindow::AddPickedFile(const QString& path) {
    const QString root = DeviceRoot();
    if (!root.isEmpty() && tessaly::app::LiesDirectlyIn(path.toStdString(), root.toStdString())) {
        Refuse(QStringLiteral("Same Directory Name"));
        return false;
    }
    const auto size =
        tessaly::store::FileSizeOf(tessaly::platform::PathFromUtf8(path.toStdString()));
    if (!size) {
        // The pick is refused, whatever the kind: nothing was begun that could fail.
        Refuse(tessaly::app::ErrorText(size.error()));
        return false;
    }
    AddPendingEntry(path, size.value());
    return true;
}

void MainWindow::AddImage() {
    if (operations_.Running()) {
        return;
    }
    // The dialog opens where "<<<" puts images and "Select" pointed, when a folder is chosen.
    const QStringList chosen = dialogs_.ChooseIsoFiles(this, sourceFolderEdit->text());
    if (!chosen.isEmpty() && !AddPickedFile(chosen.first())) {
        return;
    }
    UpdateHorizontalExtent();
    if (!chosen.isEmpty()) {
        pendingList->setCurrentRow(pendingList->count() - 1);
        FocusAfter(pendingList);
    }
}

void MainWindow::AcceptDroppedFiles(const QList<QUrl>& urls) {
    if (operations_.Running()) {
        return;
    }
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            AddPickedFile(QDir::toNativeSeparators(url.toLocalFile()));
        }
    }
    UpdateHorizontalExtent();
}

// Removes the entry holding the focus, selected or not; other selected entries stay.
void MainWindow::PendingListKeyDown(int key) {
    if (key != Qt::Key_Delete || operations_.Running()) {
        return;
    }
    const int current = pendingList->currentRow();
    if (current < 0 || current >= pendingList->count()) {
        return;
    }
    delete pendingList->takeItem(current);
}

void MainWindow::DrawPendingEntry(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QPalette::ColorGroup group =
        option.state.testFlag(QStyle::State_Enabled) ? QPalette::Active : QPalette::Disabled;
    const QPalette& palette = option.palette;
    painter->save();
    painter->fillRect(option.rect,
                      palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
    const auto marker = static_cast<Marker>(index.data(kMarkerRole).toInt());
    painter->drawPixmap(option.rect.topLeft(), marker == Marker::Over ? overMarker_ : underMarker_);
    painter->setFont(pendingList->font());
    painter->setPen(palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect textRect(option.rect.left() + kTextIndent, option.rect.top(),
                         std::max(0, option.rect.width() - kTextIndent), option.rect.height());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    if (option.state.testFlag(QStyle::State_HasFocus)) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.backgroundColor =
            palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
        pendingList->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter,
                                            pendingList);
    }
    painter->restore();
}
