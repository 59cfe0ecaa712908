/*
 * Paints the application icon with QPainter in a fixed 64 by 64 coordinate system that is scaled
 * to the requested pixel size. The layers go from back to front: sky, glow, moon, far ridge, near
 * ridge, outline. The icon object is assembled from one such painting per size.
 */
#include "ui/app_icon.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace tavrel {

// Drawn rather than loaded, so it stays sharp at every size: a night-blue tile with a moon over
// two ridges.
QPixmap applicationIconPixmap(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; this also leaves the corners outside the rounded
    // tile transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 32 the factor is 0.5, so the 60-unit tile covers 30 pixels.
    p.scale(size / 64.0, size / 64.0);

    QPainterPath tile;
    tile.addRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    QLinearGradient sky(0, 2, 0, 62);
    sky.setColorAt(0.0, QColor(0x1d, 0x4e, 0x89));
    sky.setColorAt(1.0, QColor(0x0b, 0x22, 0x3f));
    p.fillPath(tile, sky);
    // The ridges reach x = 0 and 64 and y = 64, past the tile's 2 to 62, and would spill over its
    // edge without the clip.
    p.setClipPath(tile);

    QRadialGradient glow(QPointF(42, 20), 14);
    glow.setColorAt(0.0, QColor(255, 236, 170, 120));
    glow.setColorAt(1.0, QColor(255, 236, 170, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(42, 20), 14, 14);
    p.setBrush(QColor(0xf7, 0xd9, 0x6b));
    p.drawEllipse(QPointF(42, 20), 8, 8);

    QPainterPath farRidge;
    farRidge.moveTo(0, 48);
    farRidge.lineTo(14, 32);
    farRidge.lineTo(24, 40);
    farRidge.lineTo(36, 27);
    farRidge.lineTo(64, 50);
    farRidge.lineTo(64, 64);
    farRidge.lineTo(0, 64);
    farRidge.closeSubpath();
    p.setBrush(QColor(0x3f, 0x8f, 0x8a));
    p.drawPath(farRidge);

    QPainterPath nearRidge;
    nearRidge.moveTo(0, 56);
    nearRidge.lineTo(20, 42);
    nearRidge.lineTo(34, 52);
    nearRidge.lineTo(48, 41);
    nearRidge.lineTo(64, 55);
    nearRidge.lineTo(64, 64);
    nearRidge.lineTo(0, 64);
    nearRidge.closeSubpath();
    p.setBrush(QColor(0x1f, 0x5f, 0x5b));
    p.drawPath(nearRidge);

    // The outline is centred on the tile's edge, so the clip would cut off the outer 0.6 of its
    // 1.2 units.
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 60), 1.2));
    p.drawPath(tile);
    p.end();
    return QPixmap::fromImage(image);
}

QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(applicationIconPixmap(size));
    return icon;
}

}  // namespace tavrel
