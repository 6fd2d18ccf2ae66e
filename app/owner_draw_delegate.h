#pragma once

#include <QStyledItemDelegate>

#include <functional>

namespace tessaly::app {

// Hands the drawing of a list's rows to its owner, and gives every row the same size: a fixed
// height and a width that sets how far the list scrolls sideways.
class OwnerDrawDelegate : public QStyledItemDelegate {
  public:
    using Draw = std::function<void(QPainter*, const QStyleOptionViewItem&, const QModelIndex&)>;

    OwnerDrawDelegate(Draw draw, int rowHeight, QObject* parent = nullptr);

    void setRowWidth(int width) { rowWidth_ = width; }
    int rowWidth() const { return rowWidth_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    Draw draw_;
    int rowHeight_;
    int rowWidth_ = 0;
};

}  // namespace tessaly::app
