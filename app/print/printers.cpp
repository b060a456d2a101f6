/*
 * Lists the printers the preview offers and sends a range of a document's pages to one of them.
 * printerNames puts the PDF entry last, after removing any installed queue of that name.
 * currentPrinterIndex picks the system default, or else that entry. printDocument checks the
 * range, then uses an installed handler, else a PDF file the user names, else the named queue;
 * each failure it sees is shown to the user before it returns false.
 */
#include "print/printers.h"

#include "kit/modal.h"
#include "kit/page_renderer.h"
#include "shell/boxes.h"

#include <QPrinter>
#include <QPrinterInfo>

namespace print {
namespace {

PrintHandler &printHandler()
{
    // One handler shared by every call; it stays empty until a ScopedPrintHandler sets it.
    static PrintHandler handler;
    return handler;
}

bool printToPdf(QWidget *owner, const kit::PageDocument &document, int from, int to)
{
    kit::FileDialogSpec spec;
    spec.mode = kit::FileDialogSpec::Save;
    spec.filter = QStringLiteral("PDF 檔案|*.pdf");
    spec.defaultExt = QStringLiteral(".pdf");
    std::optional<QString> file = kit::runFileDialog(owner, spec);
    // A cancelled dialog returns false without a notice.
    if (!file)
        return false;
    QString reason;
    if (!kit::exportPdf(document, *file, from, to, &reason)) {
        showNotice(QStringLiteral("檔案 '") + *file + QStringLiteral("' 不能寫入."), owner);
        return false;
    }
    return true;
}

} // namespace

QStringList printerNames()
{
    QStringList names = QPrinterInfo::availablePrinterNames();
    names.removeAll(pdfPrinterName);
    names << pdfPrinterName;
    return names;
}

int currentPrinterIndex(const QStringList &names)
{
    int index = static_cast<int>(names.indexOf(QPrinterInfo::defaultPrinterName()));
    // Stays -1 when names holds neither the default printer nor the PDF entry, as with an empty
    // list.
    if (index < 0)
        index = static_cast<int>(names.indexOf(pdfPrinterName));
    return index;
}

bool printDocument(QWidget *owner, const kit::PageDocument &document, const QString &printer,
                   int from, int to)
{
    // For example, from 2 and to 5 on a 4-page document returns false with no notice.
    if (from < 1 || to > document.pageCount() || from > to)
        return false;
    // An empty std::function tests false, so the real printers are used unless a handler was
    // installed.
    if (PrintHandler handler = printHandler())
        return handler(document, printer, from, to);
    if (printer == pdfPrinterName)
        return printToPdf(owner, document, from, to);
    QPrinterInfo info = QPrinterInfo::printerInfo(printer);
    if (info.isNull()) {
        showNotice(QStringLiteral("找不到列印機 '") + printer + QStringLiteral("'."), owner);
        return false;
    }
    QPrinter device(info, document.jobSettings().lowQuality ? QPrinter::ScreenResolution
                                                           : QPrinter::HighResolution);
    if (!kit::printPages(document, device, from, to)) {
        showNotice(QStringLiteral("列印機 '") + printer + QStringLiteral("' 不能列印."), owner);
        return false;
    }
    return true;
}

// Keeps the handler it replaces, so nested scopes restore in reverse order.
ScopedPrintHandler::ScopedPrintHandler(PrintHandler handler) : previous_(printHandler())
{
    printHandler() = std::move(handler);
}

ScopedPrintHandler::~ScopedPrintHandler()
{
    printHandler() = std::move(previous_);
}

} // namespace print
