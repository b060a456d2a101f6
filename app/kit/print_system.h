#pragma once
// The printing system: its queues, its default queue, and the submission of a job
// as a finished PDF file. The real one is CUPS, with the queues as QPrinterInfo lists
// them; tests put their own in its place, so that no print server is needed.

#include <QString>
#include <QStringList>

namespace kit {

// What a job asks of the queue besides its pages.
struct PrintJob {
    QString title;
    QString media;          // the paper, by its key ("A4")
    bool landscape = false;
    bool duplex = false;
};

class PrintSystem {
public:
    virtual ~PrintSystem() = default;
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

} // namespace kit
