#include "kit/print_system.h"

#include <QFile>
#include <QPrinterInfo>

#include <cups/cups.h>

namespace kit {
namespace {

void setOption(CupsOptions &options, const QByteArray &name, const QByteArray &value)
{
    for (auto &[key, old] : options)
        if (key == name) {
            old = value;
            return;
        }
    options.emplace_back(name, value);
}

class LibCupsCalls : public CupsCalls {
public:
    bool serverAnswers() override
    {
        http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                    3000, nullptr);
        if (!http)
            return false;
        httpClose(http);
        return true;
    }

    CupsOptions savedOptions(const QByteArray &queue, const QByteArray &instance) override
    {
        CupsOptions saved;
        if (cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.constData(),
                                                 instance.isEmpty() ? nullptr : instance.constData())) {
            for (int i = 0; i < dest->num_options; ++i)
                saved.emplace_back(dest->options[i].name, dest->options[i].value);
            cupsFreeDests(1, dest);
        }
        return saved;
    }

    int printFile(const CupsJob &job) override
    {
        int count = 0;
        cups_option_t *options = nullptr;
        for (const auto &[name, value] : job.options)
            count = cupsAddOption(name.constData(), value.constData(), count, &options);
        const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, job.destination.constData(), job.file.constData(),
                                      job.title.constData(), count, options);
        cupsFreeOptions(count, options);
        return id;
    }

    QString lastError() override { return QString::fromUtf8(cupsLastErrorString()); }
};

PrintSystem *&current()
{
    static LibCupsCalls calls;
    static CupsPrintSystem cups(calls);
    static PrintSystem *system = &cups;
    return system;
}

} // namespace

QByteArray CupsJob::option(const QByteArray &name) const
{
    QByteArray value;
    for (const auto &[key, given] : options)
        if (key == name)
            value = given;
    return value;
}

CupsJob cupsJob(const QString &queue, const QString &pdfFile, const PrintJob &job,
                const CupsOptions &saved)
{
    CupsJob out;
    // Qt names an instance of a queue "queue/instance"; the job goes to the queue, with
    // the instance's options.
    out.destination = queue.section(QLatin1Char('/'), 0, 0).toLocal8Bit();
    out.file = QFile::encodeName(pdfFile);
    out.title = job.title.toUtf8();
    out.options = saved;
    if (!job.media.isEmpty())
        setOption(out.options, "media", job.media.toLatin1());
    setOption(out.options, "sides", job.duplex ? "two-sided-long-edge" : "one-sided");
    // As "lp -o print-color-mode=color" asks; a queue's default may be monochrome.
    setOption(out.options, "print-color-mode", job.color ? "color" : "monochrome");
    // As "lp -o landscape" gives it: an option without a value would read as false.
    if (job.landscape)
        setOption(out.options, "landscape", "true");
    return out;
}

bool CupsPrintSystem::available() const
{
    return calls_.serverAnswers();
}

QStringList CupsPrintSystem::queues() const
{
    return QPrinterInfo::availablePrinterNames();
}

QString CupsPrintSystem::defaultQueue() const
{
    return QPrinterInfo::defaultPrinterName();
}

QString CupsPrintSystem::submit(const QString &queue, const QString &pdfFile, const PrintJob &job)
{
    const QByteArray name = queue.section(QLatin1Char('/'), 0, 0).toLocal8Bit();
    const QByteArray instance = queue.section(QLatin1Char('/'), 1).toLocal8Bit();
    const CupsJob request = cupsJob(queue, pdfFile, job, calls_.savedOptions(name, instance));
    if (calls_.printFile(request) > 0)
        return QString();
    const QString reason = calls_.lastError();
    return reason.isEmpty() ? QStringLiteral("the job was refused") : reason;
}

PrintSystem &printSystem()
{
    return *current();
}

ScopedPrintSystem::ScopedPrintSystem(PrintSystem &system) : previous_(current())
{
    current() = &system;
}

ScopedPrintSystem::~ScopedPrintSystem()
{
    current() = previous_;
}

} // namespace kit
