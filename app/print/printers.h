#pragma once
// The printers the preview can print on: the installed ones and a PDF printer that
// asks for a file name. Printing goes through one seam, so that a test can see what
// was sent where without paper.

#include "kit/page_document.h"

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace print {

// The entry of the PDF printer in the printer list.
inline const QString pdfPrinterName = QStringLiteral("PDF 檔案");

// The installed printers, then the PDF printer.
QStringList printerNames();
// The index of the current (default) printer in the list; the PDF printer when none.
int currentPrinterIndex(const QStringList &names);

// Sends pages from..to (already within the document) to the printer of that name;
// the PDF printer first asks for a file. False when nothing was printed; a failure
// is told to the user.
bool printDocument(QWidget *owner, const kit::PageDocument &document, const QString &printer,
                   int from, int to);

using PrintHandler = std::function<bool(const kit::PageDocument &document, const QString &printer,
                                        int from, int to)>;

// Replaces the printing for as long as it lives (tests).
class ScopedPrintHandler {
public:
    explicit ScopedPrintHandler(PrintHandler handler);
    ~ScopedPrintHandler();
    ScopedPrintHandler(const ScopedPrintHandler &) = delete;
    ScopedPrintHandler &operator=(const ScopedPrintHandler &) = delete;

private:
    PrintHandler previous_;
};

} // namespace print
