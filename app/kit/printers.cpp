#include "kit/printers.h"

#include "kit/modal.h"
#include "kit/page_document.h"
#include "kit/page_renderer.h"
#include "kit/print_system.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace kit {
namespace {

PrintOutcome failed(const QString &reason)
{
    PrintOutcome outcome;
    outcome.status = PrintOutcome::Failed;
    outcome.reason = reason;
    return outcome;
}

// Where the job was to be written, and what the system said of the write.
PrintOutcome jobUnwritten(QFileDevice &job)
{
    // A flush that fell short names no reason; asked again, the system gives its own.
    if (job.isOpen())
        job.flush();
    PrintOutcome outcome;
    outcome.status = PrintOutcome::JobUnwritten;
    outcome.reason = QDir::toNativeSeparators(QDir::tempPath()) + QStringLiteral(": ") + job.errorString();
    return outcome;
}

PrintOutcome with(PrintOutcome::Status status)
{
    PrintOutcome outcome;
    outcome.status = status;
    return outcome;
}

PrintOutcome printToFile(const PageDocument &document, int from, int to, QWidget *owner,
                         const ProgressStep &pageDone, const ReplaceQuestion &mayReplace)
{
    FileDialogSpec spec;
    spec.mode = FileDialogSpec::Save;
    spec.title = PrinterList::pdfPrinterName();
    spec.filter = QStringLiteral("PDF|*.pdf");
    spec.defaultExt = QStringLiteral(".pdf");
    spec.fileName = document.jobSettings().title == QStringLiteral("<document>")
                        ? QStringLiteral("document.pdf")
                        : document.jobSettings().title + QStringLiteral(".pdf");
    std::optional<QString> file = runFileDialog(owner, spec);
    if (!file)
        return with(PrintOutcome::Cancelled);
    // The file dialog does not ask (kit/modal turns its question off).
    if (QFileInfo::exists(*file) && !(mayReplace && mayReplace(*file)))
        return with(PrintOutcome::Cancelled);
    QString error;
    switch (exportPdf(document, *file, from, to, &error, pageDone)) {
    case PageRun::Completed:
        return with(PrintOutcome::Printed);
    case PageRun::Cancelled:
        return with(PrintOutcome::Cancelled);
    case PageRun::Failed:
        break;
    }
    return failed(error);
}

PrintOutcome printToQueue(const PageDocument &document, const QString &queue, int from, int to,
                          const ProgressStep &pageDone)
{
    PrintSystem &system = printSystem();
    if (!system.available())
        return with(PrintOutcome::Unavailable);
    if (!system.queues().contains(queue))
        return with(PrintOutcome::PrinterGone);
    // The job is made as Qt's own CUPS printing makes it, a PDF of the pages, and
    // handed over only when written whole, so that the system's answer can be told.
    QTemporaryFile job(QDir::temp().filePath(QStringLiteral("stockora-job-XXXXXX.pdf")));
    if (!job.open())
        return jobUnwritten(job);
    const PrintJobSettings &settings = document.jobSettings();
    const int resolution = settings.lowQuality ? screenResolution() : pdfFileResolution;
    switch (writePdf(document, job, from, to, resolution, pageDone)) {
    case PageRun::Completed:
        break;
    case PageRun::Cancelled:
        return with(PrintOutcome::Cancelled);
    case PageRun::Failed:
        return jobUnwritten(job);
    }
    if (!job.flush() || job.error() != QFileDevice::NoError)
        return jobUnwritten(job);
    job.close();
    PrintJob request;
    request.title = settings.title;
    request.media = document.paperSize().key();
    request.landscape = document.orientation() == PageOrientation::Landscape;
    request.duplex = settings.duplex;
    request.color = settings.color;
    const QString refused = system.submit(queue, job.fileName(), request);
    if (!refused.isEmpty())
        return system.available() ? failed(refused) : with(PrintOutcome::Unavailable);
    return with(PrintOutcome::Printed);
}

} // namespace

QString PrinterList::pdfPrinterLabel(const QStringList &queues)
{
    QString label = pdfPrinterName();
    if (!queues.contains(label))
        return label;
    label = pdfPrinterName() + QStringLiteral(" (檔案)");
    for (int n = 2; queues.contains(label); ++n)
        label = pdfPrinterName() + QStringLiteral(" (檔案 %1)").arg(n);
    return label;
}

PrinterEntry PrinterList::pdfPrinter(const QStringList &queues)
{
    return PrinterEntry{pdfPrinterLabel(queues), QString()};
}

std::vector<PrinterEntry> PrinterList::entries()
{
    const QStringList queues = printSystem().queues();
    std::vector<PrinterEntry> list;
    for (const QString &queue : queues)
        if (!queue.isEmpty())
            list.push_back(PrinterEntry{queue, queue});
    list.push_back(pdfPrinter(queues));
    return list;
}

QStringList PrinterList::names()
{
    QStringList labels;
    for (const PrinterEntry &entry : entries())
        labels << entry.label;
    return labels;
}

int PrinterList::defaultIndexIn(const std::vector<PrinterEntry> &list)
{
    const QString queue = printSystem().defaultQueue();
    for (size_t i = 0; i < list.size(); ++i)
        if (!queue.isEmpty() && list[i].queue == queue)
            return static_cast<int>(i);
    return static_cast<int>(list.size()) - 1;
}

int PrinterList::defaultIndex()
{
    return defaultIndexIn(entries());
}

PrinterEntry PrinterList::defaultPrinter()
{
    const std::vector<PrinterEntry> list = entries();
    return list.at(static_cast<size_t>(defaultIndexIn(list)));
}

PrintOutcome PrinterList::print(const PageDocument &document, const PrinterEntry &printer, int from,
                                int to, QWidget *owner, const ProgressStep &pageDone,
                                const ReplaceQuestion &mayReplace)
{
    if (std::max(from, 1) > std::min(to, document.pageCount()))
        return with(PrintOutcome::NothingToPrint);
    if (printer.isPdfFile())
        return printToFile(document, from, to, owner, pageDone, mayReplace);
    return printToQueue(document, printer.queue, from, to, pageDone);
}

} // namespace kit
