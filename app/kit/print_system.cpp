#include "kit/print_system.h"

#include <QFile>
#include <QPrinterInfo>

#include <cups/cups.h>

namespace kit {
namespace {

class CupsPrintSystem : public PrintSystem {
public:
    QStringList queues() const override { return QPrinterInfo::availablePrinterNames(); }
    QString defaultQueue() const override { return QPrinterInfo::defaultPrinterName(); }

    QString submit(const QString &queue, const QString &pdfFile, const PrintJob &job) override
    {
        // Qt names an instance of a queue "queue/instance"; its options come with it.
        const QByteArray name = queue.section(QLatin1Char('/'), 0, 0).toLocal8Bit();
        const QByteArray instance = queue.section(QLatin1Char('/'), 1).toLocal8Bit();
        int count = 0;
        cups_option_t *options = nullptr;
        if (cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(),
                                                 instance.isEmpty() ? nullptr : instance.constData())) {
            for (int i = 0; i < dest->num_options; ++i)
                count = cupsAddOption(dest->options[i].name, dest->options[i].value, count, &options);
            cupsFreeDests(1, dest);
        }
        // The options Qt's own CUPS printing gives a job.
        if (!job.media.isEmpty())
            count = cupsAddOption("media", job.media.toLatin1().constData(), count, &options);
        count = cupsAddOption("sides", job.duplex ? "two-sided-long-edge" : "one-sided", count, &options);
        if (job.landscape)
            count = cupsAddOption("landscape", "", count, &options);
        const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, name.constData(),
                                      QFile::encodeName(pdfFile).constData(),
                                      job.title.toUtf8().constData(), count, options);
        cupsFreeOptions(count, options);
        if (id > 0)
            return QString();
        const QString reason = QString::fromUtf8(cupsLastErrorString());
        return reason.isEmpty() ? QStringLiteral("the job was refused") : reason;
    }
};

PrintSystem *&current()
{
    static CupsPrintSystem cups;
    static PrintSystem *system = &cups;
    return system;
}

} // namespace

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
