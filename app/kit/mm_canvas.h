#pragma once
// A millimetre view of a page document's current page, for drawings made to size
// (barcodes): positions and sizes in mm from the paper's top-left corner. Font, font
// colour, pen and brush are the document's own canvas state.

#include "kit/page_document.h"

namespace kit {

class MmCanvas {
public:
    explicit MmCanvas(PageDocument &document) : doc_(document) {}

    PageDocument &document() { return doc_; }

    QFont font() const { return doc_.font(); }
    void setFont(const QFont &font) { doc_.setFont(font); }
    QColor fontColor() const { return doc_.fontColor(); }
    void setFontColor(const QColor &color) { doc_.setFontColor(color); }
    // The pen's width stays in page units (1 = one pixel line).
    QPen pen() const { return doc_.pen(); }
    void setPen(const QPen &pen) { doc_.setPen(pen); }
    QBrush brush() const { return doc_.brush(); }
    void setBrush(const QBrush &brush) { doc_.setBrush(brush); }

    // A rectangle from corner (x1, y1) to corner (x2, y2): filled with the brush,
    // outlined with the pen.
    void rectangle(double x1, double y1, double x2, double y2);
    void line(double x1, double y1, double x2, double y2);
    void polygon(const QPolygonF &pointsMm);
    // Text with its left end at x and its top at y.
    void textOut(double x, double y, const QString &text);

    double textWidth(const QString &text) const { return unitsToMm(doc_.textWidth(text)); }
    double textHeight() const { return unitsToMm(doc_.textHeight()); }
    // The width in page units (pixels), as the Windows canvas measures it.
    double textWidthPixels(const QString &text) const { return doc_.textWidth(text); }

    double pageWidth() const { return doc_.pageSizeMm().width(); }
    double pageHeight() const { return doc_.pageSizeMm().height(); }

private:
    PageDocument &doc_;
};

} // namespace kit
