/*
 * Converts millimetre coordinates to page units with mmToUnits and passes each drawing call on to
 * the document's current page.
 */
#include "kit/mm_canvas.h"

namespace kit {

void MmCanvas::rectangle(double x1, double y1, double x2, double y2)
{
    // The corners may come in any order; normalized gives the rectangle a positive width and
    // height.
    doc_.rectangle(QRectF(QPointF(mmToUnits(x1), mmToUnits(y1)), QPointF(mmToUnits(x2), mmToUnits(y2)))
                       .normalized());
}

void MmCanvas::line(double x1, double y1, double x2, double y2)
{
    doc_.line(mmToUnits(x1), mmToUnits(y1), mmToUnits(x2), mmToUnits(y2));
}

void MmCanvas::polygon(const QPolygonF &pointsMm)
{
    QPolygonF units;
    units.reserve(pointsMm.size());
    for (const QPointF &p : pointsMm)
        units << QPointF(mmToUnits(p.x()), mmToUnits(p.y()));
    doc_.polygon(units);
}

void MmCanvas::textOut(double x, double y, const QString &text)
{
    doc_.textOut(mmToUnits(x), mmToUnits(y), text);
}

} // namespace kit
