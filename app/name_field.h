#pragma once

#include <QLineEdit>

namespace tessaly::app {

// The read-only file-name field of the progress panel. A name wider than the field is shown with
// its middle elided, so that both its start and its extension stay readable; the whole name is
// its text and its tooltip.
class NameField : public QLineEdit {
    Q_OBJECT

  public:
    explicit NameField(QWidget* parent = nullptr);

    // The text as the field shows it in its current width.
    QString ShownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect TextRect() const;
};

// The text elided in its middle to at most `width` pixels in `metrics`, cut between whole
// characters only: a character drawn half is never shown.
QString ElideMiddle(const QString& text, const QFontMetrics& metrics, int width);

}  // namespace tessaly::app
