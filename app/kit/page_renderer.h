#pragma once
// Draws the pages of a page document with a QPainter: on the screen preview and into
// PDF files (those the PDF printer writes and the jobs handed to a print queue), all
// from the same operations.

#include "kit/page_document.h"
#include "kit/progress.h"

#include <QImage>
#include <QString>

class QIODevice;
class QPainter;

namespace kit {

// Paints one page (its operations and its footer caption) in page units: the caller's
// painter transform maps page units to the device.
void renderPage(const PageDocument &document, int page, QPainter &painter);

// The page as an image at the given scale (1 = one pixel per page unit), white paper.
QImage renderPageImage(const PageDocument &document, int page, double scale = 1.0);

// How a run over pages ended.
enum class PageRun { Completed, Cancelled, Failed };

// The resolutions PDF pages are written at: a file, and a job that asks for low quality
// (the screen's, as a printer at screen resolution has it).
inline constexpr int pdfFileResolution = 1200;
int screenResolution();

// Writes pages from..to, clamped to the document, as one PDF into the device, which is
// open for writing. pageDone is told after each page how many are done, and may stop
// the run between pages. Failed when nothing is left to print or a write to the device
// falls short (the PDF writer itself does not look), then without the pages after it.
PageRun writePdf(const PageDocument &document, QIODevice &device, int from, int to, int resolution = pdfFileResolution,
                 const ProgressStep &pageDone = {});

// Writes pages from..to into a PDF file (with a reason when it fails). The file takes
// its name only once written whole and on the disk, so a cancelled or failed run (a
// full disk) leaves no partial file and an older file of that name untouched.
PageRun exportPdf(const PageDocument &document, const QString &fileName, int from, int to,
                  QString *error = nullptr, const ProgressStep &pageDone = {});

} // namespace kit
