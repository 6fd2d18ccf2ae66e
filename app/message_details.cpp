/*
 * Turns byte counts and durations into message text. One fixed English locale is shared by the
 * number formatting, so grouping and decimal point do not follow the machine. RoomDetail() and
 * DoneDetail() assemble their lines from SizeText() and DurationText().
 */
#include "app/message_details.h"

#include <QLocale>

namespace tessaly::app {
namespace {

// Messages are in English; their figures are grouped the same way on every machine.
const QLocale& Figures() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

}  // namespace

QString SizeText(std::uint64_t bytes) {
    const QString exact = Figures().toString(static_cast<qulonglong>(bytes));
    // Below 1024 the rounded figure would only repeat the exact one; 1024 itself gives "1.0 KiB
    // (1,024 bytes)".
    if (bytes < 1024) {
        return bytes == 1 ? QStringLiteral("1 byte") : exact + QStringLiteral(" bytes");
    }
    return ShortSizeText(bytes) + QStringLiteral(" (") + exact + QStringLiteral(" bytes)");
}

QString ShortSizeText(std::uint64_t bytes) {
    return Figures().formattedDataSize(static_cast<qint64>(bytes), 1);
}

QString DurationText(std::chrono::milliseconds elapsed) {
    using namespace std::chrono;
    // Tenths are rounded, so 9,960 ms gives "10.0 s"; from 10 s on the cast drops the fraction,
    // and 10,999 ms gives "10 s".
    if (elapsed < seconds(10)) {
        return Figures().toString(static_cast<double>(elapsed.count()) / 1000.0, 'f', 1) +
               QStringLiteral(" s");
    }
    const auto total = duration_cast<seconds>(elapsed).count();
    if (total < 60) {
        return QStringLiteral("%1 s").arg(total);
    }
    if (total < 3600) {
        return QStringLiteral("%1 min %2 s").arg(total / 60).arg(total % 60);
    }
    // 3,785 s is 1 h with 185 s left, which gives 3 min; the remaining seconds are dropped.
    return QStringLiteral("%1 h %2 min").arg(total / 3600).arg(total % 3600 / 60);
}

QString RoomDetail(std::uint64_t needed, std::optional<std::uint64_t> free, const QString& where) {
    const QString freeText =
        free ? SizeText(*free) : QStringLiteral("unknown, the volume does not report its size");
    // One arg() call replaces all three markers in a single pass, so a "%3" inside the volume's
    // name stays as it is.
    return QStringLiteral("Room needed: %1\nRoom free on %2: %3")
        .arg(SizeText(needed), where, freeText);
}

QString DoneDetail(int images, std::uint64_t bytes, std::chrono::milliseconds elapsed) {
    return QStringLiteral("%1 %2, %3 copied in %4.")
        .arg(images)
        .arg(images == 1 ? QStringLiteral("image") : QStringLiteral("images"))
        .arg(SizeText(bytes), DurationText(elapsed));
}

}  // namespace tessaly::app
