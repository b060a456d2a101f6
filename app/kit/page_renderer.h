#pragma once
// Draws the pages of a page document with a QPainter: on the screen preview, on
// printers and into PDF files, all from the same operations.

#include "kit/page_document.h"
#include "kit/progress.h"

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

// How a run over pages ended.
enum class PageRun { Completed, Cancelled, Failed };

// Pages from..to, clamped to the document. pageDone is told after each page how many
// are done, and may stop the run between pages. Failed when nothing is left to print
// or the printer cannot be started or written.
PageRun printPages(const PageDocument &document, QPrinter &printer, int from, int to,
                   const ProgressStep &pageDone = {});

// Writes pages from..to into a PDF file (with a reason when it fails). The file takes
// its name only once complete, so a cancelled or failed run leaves no partial file and
// an older file of that name untouched.
PageRun exportPdf(const PageDocument &document, const QString &fileName, int from, int to,
                  QString *error = nullptr, const ProgressStep &pageDone = {});

} // namespace kit
