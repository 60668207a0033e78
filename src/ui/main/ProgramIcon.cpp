/*
 * Paints the emblem from shapes placed as fractions of the picture's side, so that one routine
 * serves any size. ProgramPicture lays the background and calls the two helpers, and ProgramIcon
 * gathers its pictures.
 */
#include "ui/main/ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace {

void DrawBase(QPainter& p, const QRectF& r)
{
    const qreal cap = r.height() * 0.22;
    p.setBrush(QColor(0xf2, 0xb1, 0x34));
    p.setPen(QPen(QColor(0x7a, 0x4f, 0x00), r.width() * 0.05));
    QPainterPath body;
    body.moveTo(r.left(), r.top() + cap / 2);
    body.lineTo(r.left(), r.bottom() - cap / 2);
    // Angles run counter-clockwise from three o'clock: starting at 180, the left end where the
    // line stopped, the arc passes the bottom and ends at the right side.
    body.arcTo(QRectF(r.left(), r.bottom() - cap, r.width(), cap), 180, 180);
    body.lineTo(r.right(), r.top() + cap / 2);
    p.drawPath(body);
    p.drawEllipse(QRectF(r.left(), r.top(), r.width(), cap));
}

void DrawArrow(QPainter& p, QPointF from, QPointF to, qreal width)
{
    p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    const qreal head = width * 1.6;
    // The head's strokes point back along the line. At size 100 the upper arrow ends at (62, 40)
    // with width 6, so they run to (52.4, 30.4) and (52.4, 49.6).
    const qreal dir = to.x() > from.x() ? -1 : 1;
    p.drawLine(to, to + QPointF(dir * head, -head));
    p.drawLine(to, to + QPointF(dir * head, head));
}

} // namespace

QPixmap ProgramPicture(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x5f, 0xa8));
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
    DrawBase(p, QRectF(s * 0.08, s * 0.22, s * 0.26, s * 0.56));
    DrawBase(p, QRectF(s * 0.66, s * 0.22, s * 0.26, s * 0.56));
    DrawArrow(p, QPointF(s * 0.38, s * 0.40), QPointF(s * 0.62, s * 0.40), s * 0.06);
    DrawArrow(p, QPointF(s * 0.62, s * 0.62), QPointF(s * 0.38, s * 0.62), s * 0.06);
    return pixmap;
}

QIcon ProgramIcon()
{
    QIcon icon;
    // Each size is drawn by itself, so small icons are not scaled down from a large one.
    for (const int size : {16, 22, 32, 48, 64, 128})
        icon.addPixmap(ProgramPicture(size));
    return icon;
}
