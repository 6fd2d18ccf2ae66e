#pragma once

#include <QComboBox>

namespace tessaly::app {

// The drive list. Mount points are longer than drive letters; the chosen one is shown with its
// middle elided so that both its start and its device name stay readable in the narrow box,
// cut between whole characters only.
class DriveComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit DriveComboBox(QWidget* parent = nullptr);

    // The text as the box shows it in its current width.
    QString ShownText() const;
    // Where the text is drawn.
    QRect LabelRect() const;
    // The tooltip while no drive is chosen; a chosen drive's tooltip is its whole root.
    void SetDescription(const QString& description);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void UpdateToolTip();

    QString description_;
};

}  // namespace tessaly::app
