/*
 * Scales byte counts to bar positions and paints a bar with its percentage. The range setters pass
 * the progress through setProgress again, so it stays within the range that painting and
 * percentage divide by.
 */
#include "app/gauge.h"

#include <QAccessible>
#include <QPainter>

#include <algorithm>

namespace tessaly::app {

namespace {

int ProgressValue(std::uint64_t done, std::uint64_t total) {
    if (total == 0) {
        return 0;
    }
    // Multiplied before dividing, since done / total in integers would stay 0 until the end. The
    // cap holds the bar at full when done exceeds total.
    const std::uint64_t value = (kBarFull * done) / total;
    return static_cast<int>(std::min<std::uint64_t>(value, kBarFull));
}

}  // namespace

ProgressValues ProgressOf(std::uint64_t bytesBefore, std::uint64_t bytesDone,
                          std::uint64_t grandTotal, std::uint64_t imageSize) {
    // With 300 bytes before, 100 done, a grand total of 1000 and an image of 200, the bars stand
    // at 40% and 50%.
    return {ProgressValue(bytesBefore + bytesDone, grandTotal),
            ProgressValue(bytesDone, imageSize)};
}

void ResetBar(Gauge& bar) {
    bar.setMinValue(0);
    bar.setMaxValue(kBarFull);
    // Last, because setProgress clamps to the range set above.
    bar.setProgress(0);
}

Gauge::Gauge(QWidget* parent) : QWidget(parent) {}

int Gauge::percentDone() const {
    if (max_ <= min_) {
        return 0;
    }
    // Rounds down, so 199 of 200 shows 99 and 100 appears only at the maximum.
    return static_cast<int>(static_cast<long long>(progress_ - min_) * 100 / (max_ - min_));
}

void Gauge::setMinValue(int value) {
    min_ = value;
    // The maximum moves first because std::clamp in setProgress requires min_ <= max_.
    max_ = std::max(max_, min_);
    setProgress(progress_);
    update();
}

void Gauge::setMaxValue(int value) {
    max_ = value;
    min_ = std::min(min_, max_);
    setProgress(progress_);
    update();
}

void Gauge::setProgress(int value) {
    const int kept = std::clamp(value, min_, max_);
    // An unchanged value causes neither a repaint nor an accessibility event.
    if (kept != progress_) {
        progress_ = kept;
        update();
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent changed(this, progress_);
            QAccessible::updateAccessibility(&changed);
        }
    }
}

void Gauge::setForeColor(const QColor& color) {
    foreColor_ = color;
    update();
}

void Gauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(inner, Qt::white);
    if (max_ > min_) {
        const long long filled =
            static_cast<long long>(inner.width()) * (progress_ - min_) / (max_ - min_);
        painter.fillRect(QRect(inner.left(), inner.top(), static_cast<int>(filled), inner.height()),
                         foreColor_);
    }
    painter.setPen(Qt::black);
    painter.drawText(inner, Qt::AlignCenter, QStringLiteral("%1%").arg(percentDone()));
}

}  // namespace tessaly::app
