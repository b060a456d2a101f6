#pragma once
// Draws the pages of a page document with a QPainter: on the screen preview, on
// printers and into PDF files, all from the same operations.

#include "kit/page_document.h"

#include <QImage>
#include <QString>

class QPainter;
class QPrinter;

namespace kit {

// Paints one page (its operations and its footer caption) in page units: the caller's
// painter transform maps page units to the device.
void renderPage(const PageDocument &document, int page, QPainter &painter);

// The page as an image at the given scale (1 = one pixel per page unit), white paper.
QImage renderPageImage(const PageDocument &document, int page, double scale = 1.0);

// Pages from..to, clamped to the document; false when nothing is left to print or
// the printer cannot be started.
bool printPages(const PageDocument &document, QPrinter &printer, int from, int to);

// Writes pages from..to into a PDF file; false (with a reason) when it cannot.
bool exportPdf(const PageDocument &document, const QString &fileName, int from, int to,
               QString *error = nullptr);

} // namespace kit
