#include "app/artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace korbalind::app {

namespace {

QLinearGradient Sky(const QRectF& area) {
    QLinearGradient sky(area.topLeft(), area.bottomRight());
    sky.setColorAt(0, QColor(12, 34, 84));
    sky.setColorAt(1, QColor(28, 96, 160));
    return sky;
}

// A dish and its signal arcs in the square of side h at the painter's origin.
void DrawDish(QPainter& p, double h) {
    p.setPen(QPen(QColor(230, 236, 245), h * 0.05, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(QColor(200, 212, 228));
    QPainterPath dish;
    dish.moveTo(h * 0.22, h * 0.30);
    dish.quadTo(h * 0.30, h * 0.88, h * 0.78, h * 0.74);
    dish.closeSubpath();
    p.drawPath(dish);
    p.drawLine(QPointF(h * 0.45, h * 0.62), QPointF(h * 0.62, h * 0.42));
    p.drawLine(QPointF(h * 0.48, h * 0.70), QPointF(h * 0.40, h * 0.90));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 196, 64), h * 0.035, Qt::SolidLine, Qt::RoundCap));
    for (int arc = 1; arc <= 3; ++arc) {
        const double r = h * 0.10 * arc;
        p.drawArc(QRectF(h * 0.62 - r, h * 0.42 - r, 2 * r, 2 * r), 10 * 16, 70 * 16);
    }
}

}  // namespace

QPixmap BannerPicture(QSize size) {
    QPixmap picture(size);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area(0, 0, size.width(), size.height());
    p.fillRect(area, Sky(area));
    const double h = area.height();
    DrawDish(p, h);  // on the left
    // The name and a subtitle.
    QFont title("Arial");
    title.setPixelSize(static_cast<int>(h * 0.36));
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(245, 248, 252));
    p.drawText(QRectF(h * 1.05, h * 0.12, area.width() - h * 1.1, h * 0.48),
               Qt::AlignLeft | Qt::AlignVCenter, "Korbalind");
    QFont subtitle("Arial");
    subtitle.setPixelSize(static_cast<int>(h * 0.14));
    p.setFont(subtitle);
    p.setPen(QColor(190, 208, 232));
    p.drawText(QRectF(h * 1.07, h * 0.60, area.width() - h * 1.1, h * 0.24),
               Qt::AlignLeft | Qt::AlignVCenter, "Receiver service tool  -  RS-232 upgrade");
    return picture;
}

QImage AppIconPicture(int side) {
    QImage picture(side, side, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area(0, 0, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(Sky(area));
    p.drawRoundedRect(area, side * 0.16, side * 0.16);
    DrawDish(p, side);
    return picture;
}

QIcon AppIcon() {
    QIcon icon;
    for (const int side : kAppIconSides) {
        icon.addPixmap(QPixmap::fromImage(AppIconPicture(side)));
    }
    return icon;
}

QIcon GlyphIcon(Glyph glyph) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPen outline(QColor(40, 40, 40), 1.2);
    switch (glyph) {
        case Glyph::Open:  // a folder
            p.setPen(outline);
            p.setBrush(QColor(240, 200, 80));
            p.drawRect(QRectF(1.5, 4.5, 13, 9));
            p.drawRect(QRectF(1.5, 2.5, 5, 2));
            break;
        case Glyph::Save:  // a disk
            p.setPen(outline);
            p.setBrush(QColor(70, 110, 190));
            p.drawRect(QRectF(1.5, 1.5, 13, 13));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(4.5, 1.5, 7, 5));
            break;
        case Glyph::Start:  // a play triangle
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(40, 160, 60));
            p.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(14, 8), QPointF(4, 14)}));
            break;
        case Glyph::Reset:  // a circular arrow
            p.setPen(QPen(QColor(200, 120, 20), 2));
            p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 280 * 16);
            p.setBrush(QColor(200, 120, 20));
            p.drawPolygon(QPolygonF({QPointF(9, 1), QPointF(13, 4), QPointF(9, 6)}));
            break;
        case Glyph::Close:  // a cross
            p.setPen(QPen(QColor(190, 30, 30), 2.4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(4, 4), QPointF(12, 12));
            p.drawLine(QPointF(12, 4), QPointF(4, 12));
            break;
        case Glyph::Info:  // an i in a circle
            p.setPen(outline);
            p.setBrush(QColor(60, 120, 200));
            p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
            p.setPen(QPen(Qt::white, 2));
            p.drawLine(QPointF(8, 7), QPointF(8, 12));
            p.drawPoint(QPointF(8, 4.5));
            break;
        case Glyph::Ok:  // a tick
            p.setPen(QPen(QColor(40, 150, 60), 2.4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(3, 8), QPointF(7, 12));
            p.drawLine(QPointF(7, 12), QPointF(13, 4));
            break;
    }
    return QIcon(pixmap);
}

}  // namespace korbalind::app
