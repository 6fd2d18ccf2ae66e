#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>

namespace tessaly::app {

class Gauge;

// The full scale of the window's bars: a bar runs from 0 to kBarFull.
inline constexpr int kBarFull = 10000;
// Sets a bar to the window's scale, at 0.
void ResetBar(Gauge& bar);

// The two bar values (0..kBarFull) after bytesDone bytes of an image of imageSize bytes, with
// bytesBefore bytes of the run done before it: kBarFull × done ÷ total, truncated, in exact integer
// arithmetic. A zero total gives 0.
struct ProgressValues {
    int total = 0;
    int file = 0;
    bool operator==(const ProgressValues&) const = default;
};
ProgressValues ProgressOf(std::uint64_t bytesBefore, std::uint64_t bytesDone,
                          std::uint64_t grandTotal, std::uint64_t imageSize);

// A horizontal progress bar on white with a single border and its percentage as text. Values
// outside the range are kept at its ends.
class Gauge : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(int maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(int progress READ progress WRITE setProgress)
    Q_PROPERTY(QColor foreColor READ foreColor WRITE setForeColor)

  public:
    explicit Gauge(QWidget* parent = nullptr);

    int minValue() const { return min_; }
    int maxValue() const { return max_; }
    int progress() const { return progress_; }
    QColor foreColor() const { return foreColor_; }
    // Whole per cent done, truncated.
    int percentDone() const;

    void setMinValue(int value);
    void setMaxValue(int value);
    void setProgress(int value);
    void setForeColor(const QColor& color);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int min_ = 0;
    int max_ = 100;
    int progress_ = 0;
    QColor foreColor_ = Qt::black;
};

}  // namespace tessaly::app
