#pragma once
// A printing system the tests fill: its queues change when a test says so, jobs are
// kept instead of printed, and a queue may refuse them; the whole system may be down,
// or fall silent once it has listed its queues. It counts the asks for its queues.
// No print server is needed.

#include "kit/print_system.h"

#include <QFile>

#include <map>
#include <utility>
#include <vector>

namespace printtest {

struct FakePrintSystem : kit::PrintSystem {
    FakePrintSystem() = default;
    explicit FakePrintSystem(QStringList queues, QString defaultQueue = QString())
        : list(std::move(queues)), defaultName(std::move(defaultQueue))
    {
    }

    struct Job {
        QString queue;
        QByteArray pdf;
        kit::PrintJob job;
    };

    QStringList list;
    QString defaultName;
    std::map<QString, QString> refusing; // queue -> the system's reason
    std::vector<Job> jobs;
    bool running = true;
    bool silentOnJobs = false; // lists its queues, then does not answer a job
    mutable int asks = 0;      // of the queues

    kit::PrintQueues queues() const override
    {
        ++asks;
        kit::PrintQueues out;
        out.answered = running;
        if (running) {
            for (const QString &name : list)
                out.list.push_back(kit::PrintQueue{name, {}});
            out.defaultName = defaultName;
        }
        return out;
    }
    kit::Submission submit(const kit::PrintQueue &queue, const QString &pdfFile, const kit::PrintJob &job) override
    {
        if (!running || silentOnJobs)
            return {kit::Submission::Unanswered, QString()};
        if (!list.contains(queue.name))
            return {kit::Submission::Refused, QStringLiteral("The printer or class does not exist.")};
        if (auto it = refusing.find(queue.name); it != refusing.end())
            return {kit::Submission::Refused, it->second};
        QFile file(pdfFile);
        file.open(QIODevice::ReadOnly);
        jobs.push_back({queue.name, file.readAll(), job});
        return {};
    }

    kit::ScopedPrintSystem scope{*this};
};

} // namespace printtest
