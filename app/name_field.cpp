#include "app/name_field.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace tessaly::app {

QString ElideMiddle(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    // Qt's own elision cuts between graphemes; the loop makes sure the result really fits, as
    // kerning and the ellipsis can make it a pixel or two wider than asked.
    QString shown = metrics.elidedText(text, Qt::ElideMiddle, width);
    for (int narrower = width - 1; narrower > 0 && metrics.horizontalAdvance(shown) > width;
         --narrower) {
        shown = metrics.elidedText(text, Qt::ElideMiddle, narrower);
    }
    return metrics.horizontalAdvance(shown) <= width ? shown : QString();
}

NameField::NameField(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, &QWidget::setToolTip);
}

QRect NameField::TextRect() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    QRect rect = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    rect = rect.marginsRemoved(textMargins());
    // The horizontal margin QLineEdit keeps on both sides of its text.
    return rect.adjusted(2, 0, -2, 0);
}

QString NameField::ShownText() const {
    return ElideMiddle(text(), fontMetrics(), TextRect().width());
}

void NameField::paintEvent(QPaintEvent* event) {
    const QString shown = ShownText();
    // A name that fits, or one being selected, is drawn by the line edit itself.
    if (shown == text() || hasSelectedText()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

}  // namespace tessaly::app
