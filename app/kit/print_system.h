#pragma once
// The printing system: its queues, its default queue, and the submission of a job
// as a finished PDF file. The real one is CUPS, with the queues as QPrinterInfo lists
// them; tests put their own in its place, so that no print server is needed.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace kit {

// What a job asks of the queue besides its pages.
struct PrintJob {
    QString title;
    QString media;          // the paper, by its key ("A4")
    bool landscape = false;
    bool duplex = false;
    bool color = false;     // in colour, else in grey
};

class PrintSystem {
public:
    virtual ~PrintSystem() = default;
    // Whether the system itself answers (a print server that is not running does not).
    virtual bool available() const = 0;
    // The queues in the system's order; the list may change at any time.
    virtual QStringList queues() const = 0;
    // Empty when there is none.
    virtual QString defaultQueue() const = 0;
    // Hands the file to the queue as one job: empty when the system took it, else the
    // system's reason for refusing it (a queue that is gone or rejects jobs).
    virtual QString submit(const QString &queue, const QString &pdfFile, const PrintJob &job) = 0;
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

using CupsOptions = std::vector<std::pair<QByteArray, QByteArray>>;

// One job as CUPS is handed it.
struct CupsJob {
    QByteArray destination; // a queue's name, never "queue/instance"
    QByteArray file;        // in the file system's encoding
    QByteArray title;       // UTF-8
    CupsOptions options;    // later ones win
    // The last value given for the option; empty when there is none.
    QByteArray option(const QByteArray &name) const;
};

// The calls into CUPS that a job makes; tests record them instead.
class CupsCalls {
public:
    virtual ~CupsCalls() = default;
    virtual bool serverAnswers() = 0;
    // The options kept for the queue or its instance (lpoptions); none when unknown.
    virtual CupsOptions savedOptions(const QByteArray &queue, const QByteArray &instance) = 0;
    // The job's id; 0 when CUPS refused it.
    virtual int printFile(const CupsJob &job) = 0;
    // Why the last call failed, in CUPS's words.
    virtual QString lastError() = 0;
};

// The job for a queue as Qt names it ("queue" or "queue/instance").
CupsJob cupsJob(const QString &queue, const QString &pdfFile, const PrintJob &job,
                const CupsOptions &saved);

// The print system that hands its jobs to CUPS through the calls given.
class CupsPrintSystem : public PrintSystem {
public:
    explicit CupsPrintSystem(CupsCalls &calls) : calls_(calls) {}
    bool available() const override;
    QStringList queues() const override;
    QString defaultQueue() const override;
    QString submit(const QString &queue, const QString &pdfFile, const PrintJob &job) override;

private:
    CupsCalls &calls_;
};

} // namespace kit
