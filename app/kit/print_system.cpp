#include "kit/print_system.h"

#include "kit/run_aside.h"

#include <QFile>

#include <cups/cups.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kit {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds limit{printSystemLimitMs};
// How often a wait on the server looks at the limit.
constexpr double waitSeconds = 0.1;
// How long a job waits for a temporary queue to be started, and how often it looks.
constexpr std::chrono::seconds temporaryQueueReadyWait{30};
constexpr std::chrono::milliseconds temporaryQueuePoll{250};

void setOption(CupsOptions &options, const QByteArray &name, const QByteArray &value)
{
    for (auto &[key, old] : options)
        if (key == name) {
            old = value;
            return;
        }
    options.emplace_back(name, value);
}

bool succeeded(ipp_status_t status)
{
    return status < IPP_STATUS_REDIRECTION_OTHER_SITE;
}

// The server that the calling thread is set to (cupsSetServer), for the thread an
// ask runs on: libcups keeps it per thread.
struct CupsServer {
    QByteArray host = cupsServer();
    int port = ippPort();
    http_encryption_t encryption = cupsEncryption();

    void use() const
    {
        cupsSetServer(host.constData());
        ippSetPort(port);
        cupsSetEncryption(encryption);
    }
};

// One ask's connection, given up once the server has been silent for the limit. When
// a job's file is watched, a block read from it is the server's progress: libcups
// reads the next block only once the server has taken the one before, so that a large
// job on a slow server that still takes it goes through.
class CupsConnection {
public:
    explicit CupsConnection(const CupsServer &server, int watchedFile = -1)
        : deadline_(Clock::now() + limit), watched_(watchedFile)
    {
        http_ = httpConnect2(server.host.constData(), server.port, nullptr, AF_UNSPEC, server.encryption, 1,
                             printSystemLimitMs, nullptr);
        if (http_)
            httpSetTimeout(http_, waitSeconds, &CupsConnection::stillWaiting, this);
    }

    ~CupsConnection()
    {
        if (!http_)
            return;
        // Reset rather than closed: a server that wakes later finds the connection
        // gone before it takes the request's body, and makes no job of it.
        if (gaveUp_) {
            const linger reset{1, 0};
            setsockopt(httpGetFd(http_), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        httpClose(http_);
    }

    CupsConnection(const CupsConnection &) = delete;
    CupsConnection &operator=(const CupsConnection &) = delete;

    http_t *http() const { return http_; }
    // Whether the server could not be reached or stayed silent.
    bool silent() const { return !http_ || gaveUp_; }
    // The limit runs afresh for each request on the connection.
    void startAsk()
    {
        if (!gaveUp_)
            deadline_ = Clock::now() + limit;
    }

private:
    static int stillWaiting(http_t *, void *data)
    {
        auto *self = static_cast<CupsConnection *>(data);
        const Clock::time_point now = Clock::now();
        if (self->watched_ >= 0) {
            const off_t read = lseek(self->watched_, 0, SEEK_CUR);
            if (read != self->read_) {
                self->read_ = read;
                self->deadline_ = now + limit;
            }
        }
        if (now < self->deadline_)
            return 1;
        self->gaveUp_ = true;
        return 0;
    }

    http_t *http_ = nullptr;
    Clock::time_point deadline_;
    int watched_;
    off_t read_ = 0;
    bool gaveUp_ = false;
};

std::vector<CupsDest> destsOf(const cups_dest_t *dests, int count)
{
    std::vector<CupsDest> out;
    for (int i = 0; i < count; ++i) {
        const cups_dest_t &dest = dests[i];
        CupsDest &entry = out.emplace_back();
        entry.name = dest.name;
        entry.instance = dest.instance;
        entry.isDefault = dest.is_default != 0;
        for (int o = 0; o < dest.num_options; ++o)
            entry.options.emplace_back(dest.options[o].name, dest.options[o].value);
    }
    return out;
}

// The server's answer to a request as a submission: taken, refused in its own words,
// or not answered at all.
Submission answerOf(const CupsConnection &connection, const ipp_t *response)
{
    Submission out;
    if (connection.silent() || (!response && httpError(connection.http()) != 0))
        out.status = Submission::Unanswered;
    else if (!response || !succeeded(cupsLastError()))
        out = {Submission::Refused, QString::fromUtf8(cupsLastErrorString())};
    return out;
}

// A request of the operation for the printer, its operation attributes begun.
ipp_t *newRequest(ipp_op_t operation, const char *printerUri)
{
    ipp_t *request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

ipp_t *ask(CupsConnection &connection, ipp_t *request, const char *resource, int file = -1)
{
    connection.startAsk();
    return cupsDoIORequest(connection.http(), request, resource, file, -1);
}

ipp_pstate_t printerState(ipp_t *response)
{
    ipp_attribute_t *state = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
    return state ? static_cast<ipp_pstate_t>(ippGetInteger(state, 0)) : IPP_PSTATE_IDLE;
}

// A printer that the system found on the network and keeps no queue for (a driverless
// one) is listed with its device's URI alone. The server makes a temporary queue of it
// first, as libcups has it do before a job: the queue starts stopped, and is started
// once the server has asked the printer what it can do, which the job waits for a while.
Submission temporaryQueue(CupsConnection &connection, const CupsJob &job, QByteArray &uri)
{
    ipp_t *request = newRequest(IPP_OP_CUPS_CREATE_LOCAL_PRINTER, "ipp://localhost/");
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, job.option("device-uri").constData());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, job.destination.constData());
    if (const QByteArray info = job.option("printer-info"); !info.isEmpty())
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, info.constData());
    ipp_t *response = ask(connection, request, "/");
    Submission out = answerOf(connection, response);
    // A queue made already is told as "not possible", with its URI.
    ipp_attribute_t *made = ippFindAttribute(response, "printer-uri-supported", IPP_TAG_URI);
    if (connection.silent() || !made) {
        if (out.status == Submission::Taken)
            out = {Submission::Refused, QStringLiteral("No queue was made for the printer.")};
        ippDelete(response);
        return out;
    }
    uri = ippGetString(made, 0, nullptr);
    ipp_pstate_t state = printerState(response);
    ippDelete(response);
    const Clock::time_point readyBy = Clock::now() + temporaryQueueReadyWait;
    while (state == IPP_PSTATE_STOPPED && Clock::now() < readyBy) {
        std::this_thread::sleep_for(temporaryQueuePoll);
        ipp_t *poll = newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, uri.constData());
        ippAddString(poll, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state");
        ipp_t *answer = ask(connection, poll, "/");
        const Submission polled = answerOf(connection, answer);
        state = printerState(answer);
        ippDelete(answer);
        if (polled.status == Submission::Unanswered)
            return polled;
        if (polled.status == Submission::Refused)
            break;
    }
    return Submission{};
}

// The queue's URI: as the server lists it, or made for a printer found on the network.
Submission queueUri(CupsConnection &connection, const CupsJob &job, QByteArray &uri)
{
    uri = job.option("printer-uri-supported");
    if (!uri.isEmpty())
        return Submission{};
    if (!job.option("device-uri").isEmpty())
        return temporaryQueue(connection, job, uri);
    char assembled[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, assembled, sizeof assembled, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", job.destination.constData());
    uri = assembled;
    return Submission{};
}

// The job as one Print-Job request with the document inside, on the ask's own
// connection: cupsPrintFile2 looks the queue up again and, when that fails, asks on a
// connection of libcups's own without the limit. A request that the server never takes
// whole makes no job at all.
Submission sendJob(CupsConnection &connection, int file, const CupsJob &job)
{
    QByteArray uri;
    if (const Submission found = queueUri(connection, job, uri); found.status != Submission::Taken)
        return found;
    char scheme[32], user[256], host[HTTP_MAX_HOST], resource[HTTP_MAX_URI];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.constData(), scheme, sizeof scheme, user, sizeof user, host,
                        sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
        return {Submission::Refused, QStringLiteral("The queue's address is not valid: ") + QString::fromUtf8(uri)};
    ipp_t *request = newRequest(IPP_OP_PRINT_JOB, uri.constData());
    if (!job.title.isEmpty())
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job.title.constData());
    int count = 0;
    cups_option_t *options = nullptr;
    for (const auto &[name, value] : job.options)
        count = cupsAddOption(name.constData(), value.constData(), count, &options);
    // As cupsPrintFile2 encodes them.
    for (ipp_tag_t group : {IPP_TAG_OPERATION, IPP_TAG_JOB, IPP_TAG_SUBSCRIPTION})
        cupsEncodeOptions2(request, count, options, group);
    cupsFreeOptions(count, options);

    ipp_t *response = ask(connection, request, resource, file);
    const Submission out = answerOf(connection, response);
    ippDelete(response);
    return out;
}

class LibCupsCalls : public CupsCalls {
public:
    std::optional<std::vector<CupsDest>> destinations() override
    {
        std::optional<std::vector<CupsDest>> out;
        const CupsServer server;
        runAside([&] {
            server.use();
            const CupsConnection connection(server);
            if (connection.silent())
                return;
            cups_dest_t *dests = nullptr;
            const int count = cupsGetDests2(connection.http(), &dests);
            // A server without queues answers "not found".
            const ipp_status_t status = cupsLastError();
            if (!connection.silent() && (count > 0 || succeeded(status) || status == IPP_STATUS_ERROR_NOT_FOUND))
                out = destsOf(dests, count);
            cupsFreeDests(count, dests);
        });
        return out;
    }

    Submission printFile(const CupsJob &job) override
    {
        const int file = open(job.file.constData(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return {Submission::Refused, qt_error_string(errno)};
        Submission out{Submission::Unanswered, QString()};
        const CupsServer server;
        runAside([&] {
            server.use();
            CupsConnection connection(server, file);
            if (!connection.silent())
                out = sendJob(connection, file, job);
        });
        close(file);
        return out;
    }
};

PrintSystem *&current()
{
    static CupsPrintSystem cups(libCupsCalls());
    static PrintSystem *system = &cups;
    return system;
}

} // namespace

const PrintQueue *PrintQueues::find(const QString &name) const
{
    for (const PrintQueue &queue : list)
        if (queue.name == name)
            return &queue;
    return nullptr;
}

CupsCalls &libCupsCalls()
{
    static LibCupsCalls calls;
    return calls;
}

QString queueName(const CupsDest &dest)
{
    const QString name = QString::fromLocal8Bit(dest.name);
    return dest.instance.isEmpty() ? name : name + QLatin1Char('/') + QString::fromLocal8Bit(dest.instance);
}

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

PrintQueues CupsPrintSystem::queues() const
{
    PrintQueues out;
    const std::optional<std::vector<CupsDest>> dests = calls_.destinations();
    if (!dests)
        return out;
    out.answered = true;
    for (const CupsDest &dest : *dests) {
        out.list.push_back(PrintQueue{queueName(dest), dest.options});
        if (dest.isDefault)
            out.defaultName = out.list.back().name;
    }
    return out;
}

Submission CupsPrintSystem::submit(const PrintQueue &queue, const QString &pdfFile, const PrintJob &job)
{
    Submission out = calls_.printFile(cupsJob(queue.name, pdfFile, job, queue.saved));
    if (out.status == Submission::Refused && out.reason.isEmpty())
        out.reason = QStringLiteral("the job was refused");
    return out;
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
