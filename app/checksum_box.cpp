/*
 * Builds a dialog around one read-only field; the copy button and Hex() both read the checksum
 * back from it. The child widgets belong to the dialog, which deletes itself once closed, so a
 * plain pointer to it must not be used after that.
 */
#include "app/checksum_box.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaly::app {

ChecksumBox::ChecksumBox(const QString& image, const QString& algorithm, const QString& hex,
                         QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Checksum"));
    auto* layout = new QVBoxLayout(this);
    // Both values go into one arg() call, so a "%1" inside the image's name is not replaced in
    // turn.
    auto* label = new QLabel(QStringLiteral("%1 of %2:").arg(algorithm, image), this);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    field_ = new QLineEdit(hex, this);
    field_->setReadOnly(true);
    field_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Measured with the fixed font, so the font has to be set first.
    field_->setMinimumWidth(field_->fontMetrics().horizontalAdvance(hex) + 16);
    field_->setAccessibleName(algorithm);
    label->setBuddy(field_);
    layout->addWidget(field_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    copy_ = buttons->addButton(QStringLiteral("&Copy"), QDialogButtonBox::ActionRole);
    copy_->setToolTip(QStringLiteral("Copy the checksum to the clipboard"));
    layout->addWidget(buttons);
    connect(copy_, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(field_->text()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    setAttribute(Qt::WA_DeleteOnClose);
}

QString ChecksumBox::Hex() const {
    return field_->text();
}

}  // namespace tessaly::app
