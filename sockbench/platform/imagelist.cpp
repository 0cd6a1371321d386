// The tree's state pictures, drawn at start instead of shipped as files.
#include "platform/imagelist.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {

// The ring's gradient and the pixmap follow this size, but the shapes' coordinates are written out
// for a 16 by 16 grid, so changing it alone does not scale the drawings.
constexpr int kSize = 16;

// A round lamp in a grey metal ring; glow is the colour at the lamp's centre.
void DrawRingedLamp(QPainter& p, QColor glow, QColor edge) {
    p.setPen(QPen(QColor(90, 90, 90), 1));
    QLinearGradient ring(0, 0, kSize, kSize);
    ring.setColorAt(0, QColor(235, 235, 235));
    ring.setColorAt(1, QColor(120, 120, 120));
    p.setBrush(ring);
    // The half-pixel offset puts the 1-wide outline on whole pixels: it is centred on 0.5 and
    // 15.5, so it covers 0 to 1 and 15 to 16 and just fits the picture.
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));

    // The focal point (6, 6) lies up and left of the gradient's centre, so the bright spot sits on
    // the same side as the light end of the ring. Beyond radius 6 the edge colour simply
    // continues.
    QRadialGradient lamp(QPointF(7, 7), 6, QPointF(6, 6));
    lamp.setColorAt(0, glow.lighter(160));
    lamp.setColorAt(0.5, glow);
    lamp.setColorAt(1, edge);
    p.setPen(Qt::NoPen);
    p.setBrush(lamp);
    p.drawEllipse(QRectF(3, 3, 10, 10));
}

// A small monitor on a foot.
void DrawComputer(QPainter& p) {
    p.setPen(QPen(QColor(60, 60, 70), 1));
    p.setBrush(QColor(200, 200, 205));
    p.drawRect(QRectF(0.5, 1.5, 13, 10));
    p.setBrush(QColor(40, 80, 150));
    p.drawRect(QRectF(2.5, 3.5, 9, 6));
    p.setBrush(QColor(150, 150, 155));
    p.drawRect(QRectF(4.5, 12.5, 5, 2));
}

// Covers the lower right of the picture, so it has to be drawn after the computer, not before it.
void DrawPlay(QPainter& p) {
    QPainterPath arrow;
    arrow.moveTo(8, 7);
    arrow.lineTo(15.5, 11);
    arrow.lineTo(8, 15);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0, 90, 0), 1));
    p.setBrush(QColor(30, 200, 40));
    p.drawPath(arrow);
}

void DrawStop(QPainter& p) {
    p.setPen(QPen(QColor(120, 0, 0), 1));
    p.setBrush(QColor(230, 30, 30));
    p.drawRect(QRectF(8.5, 8.5, 7, 7));
}

void DrawSun(QPainter& p) {
    p.setPen(QPen(QColor(230, 150, 0), 1.5));
    const QPointF centre(8, 8);
    for (int i = 0; i < 8; ++i) {
        // Eight rays, 45 degrees apart, from radius 5 to 7.5. For i = 2 the angle is a quarter
        // turn, and the ray runs from (8, 13) down to (8, 15.5), as y grows downwards.
        const double a = i * M_PI / 4;
        p.drawLine(centre + QPointF(5 * std::cos(a), 5 * std::sin(a)),
                   centre + QPointF(7.5 * std::cos(a), 7.5 * std::sin(a)));
    }
    QRadialGradient sun(centre, 4.5, QPointF(7, 7));
    sun.setColorAt(0, QColor(255, 255, 170));
    sun.setColorAt(1, QColor(255, 200, 0));
    p.setPen(QPen(QColor(220, 140, 0), 1));
    p.setBrush(sun);
    p.drawEllipse(centre, 4, 4);
}

void DrawFourSquares(QPainter& p) {
    // Without a pen each square fills exactly 6 by 6 pixels, which leaves a margin of 1 and a gap
    // of 2 between them.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 60, 40));
    p.drawRect(1, 1, 6, 6);
    p.setBrush(QColor(60, 180, 60));
    p.drawRect(9, 1, 6, 6);
    p.setBrush(QColor(40, 110, 230));
    p.drawRect(1, 9, 6, 6);
    p.setBrush(QColor(250, 200, 20));
    p.drawRect(9, 9, 6, 6);
}

} // namespace

QPixmap DrawStatePicture(int index) {
    if (index < 1 || index > 7)
        return {};
    QPixmap picture(kSize, kSize);
    // A new pixmap's contents are undefined; without this the area around the shapes would hold
    // stray pixels.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case 1:
        DrawRingedLamp(p, QColor(40, 220, 40), QColor(0, 110, 0));
        break;
    case 2:
        DrawRingedLamp(p, QColor(50, 54, 50), QColor(15, 15, 15));
        break;
    case 3:
        DrawComputer(p);
        DrawPlay(p);
        break;
    case 4:
        DrawComputer(p);
        DrawStop(p);
        break;
    case 5:
        DrawRingedLamp(p, QColor(255, 215, 0), QColor(170, 120, 0));
        break;
    case 6:
        DrawSun(p);
        break;
    case 7:
        DrawFourSquares(p);
        break;
    }
    return picture;
}

TImageList::TImageList(QObject* parent) : QObject(parent) {
    // Starts at 0, although that yields a null pixmap, so that a picture's place in the vector
    // equals its index.
    for (int i = 0; i < 8; ++i)
        pictures_.push_back(DrawStatePicture(i));
}

QPixmap TImageList::Picture(int index) const {
    if (index < 0 || index >= Count())
        return {};
    return pictures_[static_cast<size_t>(index)];
}
