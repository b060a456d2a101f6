#pragma once
// The printers a preview can print on: the installed ones, then a PDF printer that
// asks for a file name.

#include <QString>
#include <QStringList>

class QWidget;

namespace kit {

class PageDocument;

class PrinterList {
public:
    static QString pdfPrinterName() { return QStringLiteral("PDF"); }
    // Installed printers in the system's order, the PDF printer last.
    static QStringList names();
    // The system's default printer, or the PDF printer when there is none.
    static int defaultIndex();
    // Prints pages from..to (clamped to the document) on the printer of that index;
    // false when nothing was printed (cancelled file dialog, no such printer, failure).
    static bool print(const PageDocument &document, int printerIndex, int from, int to,
                      QWidget *owner = nullptr);
};

} // namespace kit
