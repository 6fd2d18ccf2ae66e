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

TForm1::Marker TForm1::MarkerFor(std::uint64_t size) {
    return size <= tessaly::store::PartSize ? Marker::Under : Marker::Over;
}

void TForm1::AddPendingEntry(const QString& path, std::uint64_t size) {
    auto* entry = new QListWidgetItem(path);
    entry->setData(kMarkerRole, static_cast<int>(MarkerFor(size)));
    ListBox1->addItem(entry);
}

void TForm1::ClearPendingList() {
    ListBox1->clear();
}

int TForm1::HorizontalExtent() const {
    return listDelegate_->rowWidth();
}

void TForm1::UpdateHorizontalExtent() {
    if (ListBox1->count() == 0) {
        return;
    }
    const QFontMetrics metrics(ListBox1->font());
    int widest = 0;
    for (int i = 0; i < ListBox1->count(); ++i) {
        widest = std::max(widest, metrics.horizontalAdvance(ListBox1->item(i)->text()));
    }
    listDelegate_->setRowWidth(widest + kExtentMargin);
    ListBox1->doItemsLayout();
}

// Refuses a file lying directly in the device's root, and one that cannot be measured (the
// marker would be a guess and the transfer would fail on it later); says why in both cases.
bool TForm1::AddPickedFile(const QString& path) {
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

void TForm1::Button4Click() {
    if (operations_.Running()) {
        return;
    }
    // The dialog opens where "<<<" puts images and "Select" pointed, when a folder is chosen.
    const QStringList chosen = dialogs_.ChooseIsoFiles(this, Edit1->text());
    if (!chosen.isEmpty() && !AddPickedFile(chosen.first())) {
        return;
    }
    UpdateHorizontalExtent();
    if (!chosen.isEmpty()) {
        ListBox1->setCurrentRow(ListBox1->count() - 1);
        FocusAfter(ListBox1);
    }
}

void TForm1::AcceptDroppedFiles(const QList<QUrl>& urls) {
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
void TForm1::ListBox1KeyDown(int key) {
    if (key != Qt::Key_Delete || operations_.Running()) {
        return;
    }
    const int current = ListBox1->currentRow();
    if (current < 0 || current >= ListBox1->count()) {
        return;
    }
    delete ListBox1->takeItem(current);
}

void TForm1::ListBox1DrawItem(QPainter* painter, const QStyleOptionViewItem& option,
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
    painter->setFont(ListBox1->font());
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
        ListBox1->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, ListBox1);
    }
    painter->restore();
}
