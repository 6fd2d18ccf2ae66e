#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace tessaly::app {

// Shows an image's checksum, selectable, with a button that copies it to the clipboard. Not
// modal: the window stays usable while it is open.
class ChecksumBox : public QDialog {
    Q_OBJECT

  public:
    ChecksumBox(const QString& image, const QString& algorithm, const QString& hex,
                QWidget* parent);

    QString Hex() const;
    QPushButton* CopyButton() const { return copy_; }

  private:
    QLineEdit* field_ = nullptr;
    QPushButton* copy_ = nullptr;
};

}  // namespace tessaly::app
