#pragma once
// The printing system: its queues, its default queue, and the submission of a job
// as a finished PDF file. The real one is CUPS, asked on a connection of its own for
// each ask, which is given up once the server has been silent for printSystemLimitMs;
// tests put their own system in its place, so that no print server is needed.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace kit {

// How long the print server may stay silent before an ask of it is given up. libcups
// adds a wait of its own of up to a second to each request; the windows repaint
// throughout.
inline constexpr int printSystemLimitMs = 5000;

using CupsOptions = std::vector<std::pair<QByteArray, QByteArray>>;

// What a job asks of the queue besides its pages.
struct PrintJob {
    QString title;
    QString media;          // the paper, by its key ("A4")
    bool landscape = false;
    bool duplex = false;
    bool color = false;     // in colour, else in grey
};

// A queue as the system lists it.
struct PrintQueue {
    QString name;      // "queue", or "queue/instance" for an instance of it
    CupsOptions saved; // the options kept for it (lpoptions), which its jobs carry
};

// The system's queues from one answer.
struct PrintQueues {
    bool answered = false;        // false: no server, or none that answered within the limit
    std::vector<PrintQueue> list; // in the system's order
    QString defaultName;          // empty when there is none
    const PrintQueue *find(const QString &name) const;
};

// How the system took a job.
struct Submission {
    enum Status {
        Taken,
        Refused,    // the system answered no: reason holds its words
        Unanswered, // the system could not be reached, or went silent; it has no job
    };
    Status status = Taken;
    QString reason;
};

class PrintSystem {
public:
    virtual ~PrintSystem() = default;
    // One ask: the queues and the default as they are now. The list may change at any time.
    virtual PrintQueues queues() const = 0;
    // Hands the file to the queue, as listed, as one job.
    virtual Submission submit(const PrintQueue &queue, const QString &pdfFile, const PrintJob &job) = 0;
};

// The system in use: CUPS, unless a test has put another in its place.
PrintSystem &printSystem();

class ScopedPrintSystem {
public:
    explicit ScopedPrintSystem(PrintSystem &system);
    ~ScopedPrintSystem();
    ScopedPrintSystem(const ScopedPrintSystem &) = delete;
    ScopedPrintSystem &operator=(const ScopedPrintSystem &) = delete;

private:
    PrintSystem *previous_;
};

// A destination as CUPS lists it.
struct CupsDest {
    QByteArray name;
    QByteArray instance; // empty for the queue itself
    bool isDefault = false;
    CupsOptions options;
};

// One job as CUPS is handed it.
struct CupsJob {
    QByteArray destination; // a queue's name, never "queue/instance"
    QByteArray file;        // in the file system's encoding
    QByteArray title;       // UTF-8
    CupsOptions options;    // later ones win
    // The last value given for the option; empty when there is none.
    QByteArray option(const QByteArray &name) const;
};

// The calls into CUPS, each one ask of the server; tests record them instead.
class CupsCalls {
public:
    virtual ~CupsCalls() = default;
    // The destinations from one answer; none when the server did not answer.
    virtual std::optional<std::vector<CupsDest>> destinations() = 0;
    virtual Submission printFile(const CupsJob &job) = 0;
};

// The calls into libcups, on the server that the calling thread is set to.
CupsCalls &libCupsCalls();

// The destination's name as Qt names it: "queue" or "queue/instance".
QString queueName(const CupsDest &dest);

// The job for a queue as Qt names it ("queue" or "queue/instance").
CupsJob cupsJob(const QString &queue, const QString &pdfFile, const PrintJob &job,
                const CupsOptions &saved);

// The print system that asks CUPS through the calls given.
class CupsPrintSystem : public PrintSystem {
public:
    explicit CupsPrintSystem(CupsCalls &calls) : calls_(calls) {}
    PrintQueues queues() const override;
    Submission submit(const PrintQueue &queue, const QString &pdfFile, const PrintJob &job) override;

private:
    CupsCalls &calls_;
};

} // namespace kit
