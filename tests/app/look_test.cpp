// What the window's bold texts look like when drawn: the face the system gives for the window's
// font, and how dark its letters come out. On Windows this runs on the system's own platform,
// whose fonts and rasteriser are the ones the window is seen in.
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "fakes.h"

namespace tessaly::test {
namespace {

// How much black the text leaves on white, in fully black pixels.
double Ink(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 8, metrics.height() + 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(4, 4 + metrics.ascent(), text);
    painter.end();
    double ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ink += (255 - qGray(image.pixel(x, y))) / 255.0;
        }
    }
    return ink;
}

// A bold text must read as bold beside the window's regular text: in a face the window asked
// for (a face the system stands in with is no choice of ours, and may be a serif one), drawn
// clearly darker than the same text in its regular weight. A bold whose strokes the rasteriser
// thins to those of the regular, or greys where the regular is solid black, is not.
TEST(WindowLookTest, BoldTextsAreDrawnDarkerThanTheirRegularWeight) {
    Window w;
    MainWindow& f = w.form;
    const struct {
        QLabel* label;
        QString text;
    } rows[] = {
        {f.sourceFolderLabel, f.sourceFolderLabel->text()},
        {f.driveLabel, f.driveLabel->text()},
        {f.progressHeading, f.progressHeading->text()},
        {f.imageCountLabel, QStringLiteral("12/24")},  // the counts a run shows
        {f.partCountLabel, QStringLiteral("3/16")},
    };
    for (const auto& row : rows) {
        const std::string name = row.label->objectName().toStdString();
        const QFont bold = row.label->font();
        const QFontInfo drawn(bold);
        EXPECT_TRUE(drawn.bold()) << name;
        EXPECT_TRUE(bold.families().contains(drawn.family()))
            << name << " is drawn in " << drawn.family().toStdString() << ", not in one of "
            << bold.families().join(", ").toStdString();
        EXPECT_TRUE(QFontDatabase::families().contains(drawn.family())) << name;

        QFont regular = bold;
        regular.setBold(false);
        EXPECT_EQ(QFontInfo(regular).family(), drawn.family()) << name;
        const double boldInk = Ink(bold, row.text);
        const double regularInk = Ink(regular, row.text);
        EXPECT_GE(boldInk, 1.25 * regularInk)
            << name << " in " << drawn.family().toStdString() << " " << bold.pixelSize()
            << " px: bold " << boldInk << ", regular " << regularInk;
    }
}

}  // namespace
}  // namespace tessaly::test
