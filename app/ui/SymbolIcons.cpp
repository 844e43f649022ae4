/*
 * Turns a fixed set of symbol names into small vector icons. drawingFor maps a name to a painting
 * routine that works in a 24×24 box and sets its own pen and brush. symbolIcon scales that box to
 * the requested size and renders it at 1× and 2× into one QIcon.
 */
#include "SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace corvane {

namespace {

// Each drawing works in a 24 × 24 box.
using Draw = void (*)(QPainter&, const QColor&);

QPen line(const QColor& color, qreal width = 1.8)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A hexagonal box outline, a V from the side corners to the centre, the front edge down, and a
// strap across the top face.
void shippingBox(QPainter& p, const QColor& c)
{
    p.setPen(line(c));
    p.setBrush(Qt::NoBrush);
    QPainterPath box;
    box.moveTo(12, 2.5);
    box.lineTo(21, 7);
    box.lineTo(21, 17);
    box.lineTo(12, 21.5);
    box.lineTo(3, 17);
    box.lineTo(3, 7);
    box.closeSubpath();
    p.drawPath(box);
    p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(12, 11.5), QPointF(21, 7)}));
    p.drawLine(QPointF(12, 11.5), QPointF(12, 21.5));
    p.drawLine(QPointF(7.5, 4.8), QPointF(16.5, 9.3));
}

// A cone drawn as one closed path, plus a handle stroke and a short sound stroke at x = 21.
void megaphone(QPainter& p, const QColor& c)
{
    p.setPen(line(c));
    p.setBrush(Qt::NoBrush);
    QPainterPath cone;
    cone.moveTo(3, 9.5);
    cone.lineTo(8, 9.5);
    cone.lineTo(18, 4);
    cone.lineTo(18, 20);
    cone.lineTo(8, 14.5);
    cone.lineTo(3, 14.5);
    cone.closeSubpath();
    p.drawPath(cone);
    p.drawLine(QPointF(6, 14.5), QPointF(7.5, 20));
    p.drawLine(QPointF(21, 10), QPointF(21, 14));
}

void lockShield(QPainter& p, const QColor& c)
{
    p.setPen(line(c));
    p.setBrush(Qt::NoBrush);
    QPainterPath shield;
    shield.moveTo(12, 2.5);
    shield.lineTo(20, 5.5);
    shield.cubicTo(20, 14, 17, 19, 12, 21.5);
    shield.cubicTo(7, 19, 4, 14, 4, 5.5);
    shield.closeSubpath();
    p.drawPath(shield);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(9, 11, 6, 5), 1, 1);
    p.setBrush(Qt::NoBrush);
    // Arc angles are in sixteenths of a degree, so 0 to 180 × 16 draws the upper half of the
    // shackle.
    p.drawArc(QRectF(10, 8, 4, 5.5), 0, 180 * 16);
}

void archiveBoxFill(QPainter& p, const QColor& c)
{
    p.setPen(line(c, 1.2));
    p.setBrush(c);
    p.drawRoundedRect(QRectF(2.5, 4, 19, 5), 1.2, 1.2);
    p.drawRoundedRect(QRectF(4, 10.5, 16, 10), 1.2, 1.2);
    // The slot line is always white, whatever the icon colour, so it reads as a cut in the filled
    // body.
    p.setPen(line(Qt::white, 1.8));
    p.drawLine(QPointF(9.5, 14), QPointF(14.5, 14));
}

void hammerFill(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // save and restore keep the translate-and-rotate about the box centre local to this drawing.
    p.save();
    p.translate(12, 12);
    p.rotate(-40);
    p.drawRoundedRect(QRectF(-1.6, -3, 3.2, 13.5), 1.2, 1.2);   // handle
    QPainterPath head;
    head.moveTo(-7.5, -8);
    head.lineTo(5.5, -8);
    head.lineTo(7.5, -6);
    head.lineTo(7.5, -3.5);
    head.lineTo(-7.5, -3.5);
    head.closeSubpath();
    p.drawPath(head);
    p.restore();
}

void bookClosed(QPainter& p, const QColor& c)
{
    p.setPen(line(c));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(5, 2.5, 14, 19), 2, 2);
    p.drawLine(QPointF(8.5, 2.5), QPointF(8.5, 21.5));
    p.drawLine(QPointF(11.5, 7), QPointF(16, 7));
}

// Matching is exact and case-sensitive. Any other name gives null, which symbolIcon turns into a
// null QIcon.
Draw drawingFor(const QString& name)
{
    if (name == QLatin1String("shippingbox")) return &shippingBox;
    if (name == QLatin1String("megaphone")) return &megaphone;
    if (name == QLatin1String("lock.shield")) return &lockShield;
    if (name == QLatin1String("archivebox.fill")) return &archiveBoxFill;
    if (name == QLatin1String("hammer.fill")) return &hammerFill;
    if (name == QLatin1String("book.closed")) return &bookClosed;
    return nullptr;
}

} // namespace

QIcon symbolIcon(const QString& name, const QColor& color, int size)
{
    const Draw draw = drawingFor(name);
    if (!draw)
        return QIcon();
    QIcon icon;
    // Each pass renders size × scale device pixels. For size 14 at 2×, that is a 28-pixel pixmap
    // scaled by 28/24.
    for (int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(size * scale / 24.0, size * scale / 24.0);
            draw(painter, color);
        }
        // With its device pixel ratio set, the 2× pixmap reports the same logical size as the 1×
        // one, so QIcon can choose by screen density.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace corvane
