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
    const PrintQueues listed = system.queues();
    if (!listed.answered)
        return with(PrintOutcome::Unavailable);
    const PrintQueue *target = listed.find(queue);
    if (!target)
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
    const Submission submitted = system.submit(*target, job.fileName(), request);
    switch (submitted.status) {
    case Submission::Taken:
        break;
    case Submission::Refused:
        return failed(submitted.reason);
    case Submission::Unanswered:
        return with(PrintOutcome::Unavailable);
    }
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

QStringList Printers::labels() const
{
    QStringList out;
    for (const PrinterEntry &entry : entries)
        out << entry.label;
    return out;
}

Printers PrinterList::current()
{
    const PrintQueues listed = printSystem().queues();
    Printers out;
    QStringList names;
    for (const PrintQueue &queue : listed.list) {
        names << queue.name;
        if (!queue.name.isEmpty())
            out.entries.push_back(PrinterEntry{queue.name, queue.name});
    }
    out.entries.push_back(pdfPrinter(names));
    out.defaultIndex = out.entries.size() - 1;
    for (size_t i = 0; i < out.entries.size(); ++i)
        if (!listed.defaultName.isEmpty() && out.entries[i].queue == listed.defaultName) {
            out.defaultIndex = i;
            break;
        }
    return out;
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
