#include "kit/printers.h"

#include "kit/modal.h"
#include "kit/page_document.h"
#include "kit/page_renderer.h"

#include <QPrinter>
#include <QPrinterInfo>

namespace kit {

QStringList PrinterList::names()
{
    QStringList list = QPrinterInfo::availablePrinterNames();
    list.removeAll(pdfPrinterName());
    list << pdfPrinterName();
    return list;
}

int PrinterList::defaultIndex()
{
    const QStringList list = names();
    int index = static_cast<int>(list.indexOf(QPrinterInfo::defaultPrinterName()));
    return index >= 0 ? index : static_cast<int>(list.size()) - 1;
}

bool PrinterList::print(const PageDocument &document, int printerIndex, int from, int to,
                        QWidget *owner)
{
    const QStringList list = names();
    if (printerIndex < 0 || printerIndex >= list.size())
        return false;
    const QString name = list.at(printerIndex);
    if (name == pdfPrinterName() && printerIndex == list.size() - 1) {
        FileDialogSpec spec;
        spec.mode = FileDialogSpec::Save;
        spec.title = pdfPrinterName();
        spec.filter = QStringLiteral("PDF|*.pdf");
        spec.defaultExt = QStringLiteral(".pdf");
        spec.fileName = document.jobSettings().title == QStringLiteral("<document>")
                            ? QStringLiteral("document.pdf")
                            : document.jobSettings().title + QStringLiteral(".pdf");
        std::optional<QString> file = runFileDialog(owner, spec);
        if (!file)
            return false;
        return exportPdf(document, *file, from, to);
    }
    QPrinterInfo info = QPrinterInfo::printerInfo(name);
    if (info.isNull())
        return false;
    QPrinter printer(info, document.jobSettings().lowQuality ? QPrinter::ScreenResolution
                                                            : QPrinter::HighResolution);
    return printPages(document, printer, from, to);
}

} // namespace kit
