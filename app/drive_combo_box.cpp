#include "app/drive_combo_box.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "app/name_field.h"

namespace tessaly::app {

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::currentTextChanged, this, &DriveComboBox::UpdateToolTip);
}

void DriveComboBox::SetDescription(const QString& description) {
    description_ = description;
    UpdateToolTip();
}

void DriveComboBox::UpdateToolTip() {
    setToolTip(currentText().isEmpty() ? description_ : currentText());
}

QRect DriveComboBox::LabelRect() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The inset the style's own label drawing keeps on both sides.
    return field.adjusted(1, 0, -1, 0);
}

QString DriveComboBox::ShownText() const {
    return ElideMiddle(currentText(), fontMetrics(), LabelRect().width());
}

void DriveComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));  // as QComboBox paints its label
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The text is drawn here, fitted to the label's width, so that the edit field's edge never
    // cuts a character in two.
    const QString shown = ShownText();
    option.currentText.clear();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    style()->drawItemText(&painter, LabelRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                          isEnabled(), shown);
}

}  // namespace tessaly::app
