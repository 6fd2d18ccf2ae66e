/*
 * Paints the window's pictures in memory and returns them as pixmaps. The larger ones start from a
 * transparent Canvas(), on which a painter lays shapes from back to front, later ones covering
 * earlier ones. Coordinates are absolute pixels, so a change of canvas size means moving the
 * shapes too. QPixmap needs the application object, so these functions must be called after it is
 * constructed.
 */
#include "app/pictures.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace tessaly::app {
namespace {

QImage Canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels; without the fill, the area around the shapes would show
    // garbage.
    image.fill(Qt::transparent);
    return image;
}

}  // namespace

QPixmap FolderPicture() {
    QImage image = Canvas(128, 128);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor outline(0x9A, 0x6B, 0x12);

    // The back with its tab: the top edge runs at y 26 as far as x 48, then slopes down to y 36 at
    // x 58.
    QPainterPath back;
    back.moveTo(8, 26);
    back.lineTo(48, 26);
    back.lineTo(58, 36);
    back.lineTo(120, 36);
    back.lineTo(120, 110);
    back.lineTo(8, 110);
    back.closeSubpath();
    p.setPen(QPen(outline, 3));
    p.setBrush(QColor(0xE0, 0xA5, 0x26));
    p.drawPath(back);

    // The front covers the lower back and narrows from 120 pixels at the top to 104 at the bottom.
    // It keeps the outline pen set for the back.
    QPainterPath front;
    front.moveTo(4, 50);
    front.lineTo(124, 50);
    front.lineTo(116, 112);
    front.lineTo(12, 112);
    front.closeSubpath();
    QLinearGradient face(0, 50, 0, 112);
    face.setColorAt(0, QColor(0xFF, 0xDE, 0x7A));
    face.setColorAt(1, QColor(0xF2, 0xB6, 0x32));
    p.setBrush(face);
    p.drawPath(front);
    return QPixmap::fromImage(image);
}

QPixmap DevicePicture() {
    QImage image = Canvas(423, 366);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The enclosure, with its plug on the left.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9A, 0xA3, 0xAE));
    // The plug reaches x 62 and the body starts at x 50: the body, drawn later, hides the overlap,
    // so no gap shows.
    p.drawRoundedRect(QRectF(6, 148, 56, 70), 8, 8);
    QLinearGradient body(0, 20, 0, 346);
    body.setColorAt(0, QColor(0x4A, 0x55, 0x63));
    body.setColorAt(1, QColor(0x26, 0x2D, 0x36));
    p.setPen(QPen(QColor(0x1A, 0x1F, 0x26), 6));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(50, 20, 366, 326), 36, 36);

    // The disc it stands for.
    const QPointF centre(236, 183);
    // The first and last stops have the same colour, so no seam shows where the sweep closes at 30
    // degrees.
    QConicalGradient sheen(centre, 30);
    sheen.setColorAt(0.00, QColor(0xE8, 0xEC, 0xF2));
    sheen.setColorAt(0.20, QColor(0xC9, 0xE4, 0xF8));
    sheen.setColorAt(0.40, QColor(0xF4, 0xE3, 0xF7));
    sheen.setColorAt(0.60, QColor(0xD8, 0xDE, 0xE6));
    sheen.setColorAt(0.80, QColor(0xE2, 0xF4, 0xDA));
    sheen.setColorAt(1.00, QColor(0xE8, 0xEC, 0xF2));
    p.setPen(QPen(QColor(0x8A, 0x93, 0x9E), 4));
    p.setBrush(sheen);
    p.drawEllipse(centre, 128, 128);
    // Hub and hole share the disc's centre and must follow it in falling radius, 128, 40, 16, or
    // the larger would hide the smaller.
    p.setBrush(QColor(0xB8, 0xC0, 0xCA));
    p.drawEllipse(centre, 40, 40);
    p.setBrush(QColor(0x30, 0x38, 0x42));
    p.drawEllipse(centre, 16, 16);

    // The activity light.
    QRadialGradient light(QPointF(384, 318), 12);
    light.setColorAt(0, QColor(0xB8, 0xFF, 0x9E));
    light.setColorAt(1, QColor(0x2E, 0xB8, 0x14));
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawEllipse(QPointF(384, 318), 10, 10);
    return QPixmap::fromImage(image);
}

QPixmap WasteBinPicture() {
    QImage image = Canvas(128, 128);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor outline(0x4B, 0x52, 0x5C);
    p.setPen(QPen(outline, 3));

    // Handle and lid.
    p.setBrush(Qt::NoBrush);
    // The handle reaches down to y 22; the lid, drawn next from y 18, covers its lower edge.
    p.drawRoundedRect(QRectF(48, 8, 32, 14), 5, 5);
    p.setBrush(QColor(0xA7, 0xAE, 0xB8));
    p.drawRoundedRect(QRectF(14, 18, 100, 14), 4, 4);

    // Body, narrowing to the foot, with its ribs.
    QPainterPath body;
    body.moveTo(22, 36);
    body.lineTo(106, 36);
    body.lineTo(96, 120);
    body.lineTo(32, 120);
    body.closeSubpath();
    // The gradient spans the body's top width, x 22 to 106, and is lightest in the middle, which
    // makes the flat shape look round.
    QLinearGradient metal(22, 0, 106, 0);
    metal.setColorAt(0, QColor(0xC4, 0xCA, 0xD2));
    metal.setColorAt(0.5, QColor(0xE9, 0xEC, 0xF0));
    metal.setColorAt(1, QColor(0x9C, 0xA4, 0xAE));
    p.setBrush(metal);
    p.drawPath(body);
    p.setPen(QPen(outline, 4, Qt::SolidLine, Qt::RoundCap));
    for (int x : {44, 64, 84}) {
        p.drawLine(QPointF(x, 48), QPointF(x + (x - 64) / 8.0, 108));
    }
    return QPixmap::fromImage(image);
}

QPixmap MarkerPicture(const QColor& color) {
    QPixmap marker(11, 11);
    marker.fill(color);
    return marker;
}

}  // namespace tessaly::app
