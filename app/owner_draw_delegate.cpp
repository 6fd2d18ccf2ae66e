/*
 * Passes each row's painting to the function given at construction, which must not be empty, and
 * answers size requests from stored numbers without looking at the row.
 */
#include "app/owner_draw_delegate.h"

namespace tessaly::app {

OwnerDrawDelegate::OwnerDrawDelegate(Draw draw, int rowHeight, QObject* parent)
    : QStyledItemDelegate(parent), draw_(std::move(draw)), rowHeight_(rowHeight) {}

void OwnerDrawDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    draw_(painter, option, index);
}

QSize OwnerDrawDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The width is 0 until setRowWidth() is called, and setting it emits no sizeHintChanged().
    return QSize(rowWidth_, rowHeight_);
}

}  // namespace tessaly::app
