#pragma once
// The printers a preview can print on: the queues of the printing system, then a PDF
// printer of the program's own that asks for a file name. A printer is held by what
// it is (a queue's name, or the PDF printer), never by its place in a list that may
// have changed since it was chosen.

#include "kit/progress.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

namespace kit {

class PageDocument;

struct PrinterEntry {
    QString label;  // as the printer box shows it
    QString queue;  // the queue's name; empty for the PDF printer
    bool isPdfFile() const { return queue.isEmpty(); }
    bool operator==(const PrinterEntry &) const = default;
};

// How a print ended.
struct PrintOutcome {
    enum Status {
        Printed,
        Cancelled,      // the file dialog or the progress box
        PrinterGone,    // the queue is no longer in the system
        Unavailable,    // the printing system itself does not answer
        Failed,         // refused by the system, or the PDF file could not be written
        JobUnwritten,   // the job for a queue could not be written here; the queue never saw it
        NothingToPrint, // no page in the range
    };
    Status status = Printed;
    QString reason; // Failed, JobUnwritten: the system's reason
    bool printed() const { return status == Printed; }
};

// Whether an existing file may be replaced by the one printed to it.
using ReplaceQuestion = std::function<bool(const QString &fileName)>;

// The printers as one answer of the printing system lists them.
struct Printers {
    std::vector<PrinterEntry> entries; // the queues in the system's order, the PDF printer last
    size_t defaultIndex = 0;           // the system's default queue, else the PDF printer
    const PrinterEntry &defaultPrinter() const { return entries.at(defaultIndex); }
    QStringList labels() const;
};

class PrinterList {
public:
    static QString pdfPrinterName() { return QStringLiteral("PDF"); }
    // The PDF printer's label: its name, told apart from a queue of the same name.
    static QString pdfPrinterLabel(const QStringList &queues);
    static PrinterEntry pdfPrinter(const QStringList &queues);
    // One ask of the system. A system that does not answer lists the PDF printer alone.
    static Printers current();

    // Prints pages from..to (clamped to the document) on the printer. A queue is looked
    // for by its name in the system's list as it is now; when it is gone, or the system
    // does not answer, nothing is printed. pageDone is told after each page and may
    // cancel between pages. The PDF printer replaces an existing file only when
    // mayReplace agrees (never without one).
    static PrintOutcome print(const PageDocument &document, const PrinterEntry &printer, int from,
                              int to, QWidget *owner = nullptr, const ProgressStep &pageDone = {},
                              const ReplaceQuestion &mayReplace = {});
};

} // namespace kit
