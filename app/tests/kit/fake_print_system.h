#pragma once
// A printing system the tests fill: its queues change when a test says so, jobs are
// kept instead of printed, and a queue may refuse them; the whole system may be down.
// No print server is needed.

#include "kit/print_system.h"

#include <QFile>

#include <map>
#include <vector>

namespace printtest {

struct FakePrintSystem : kit::PrintSystem {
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

    bool available() const override { return running; }
    QStringList queues() const override { return list; }
    QString defaultQueue() const override { return defaultName; }
    QString submit(const QString &queue, const QString &pdfFile, const kit::PrintJob &job) override
    {
        if (!running)
            return QStringLiteral("Connection refused");
        if (!list.contains(queue))
            return QStringLiteral("The printer or class does not exist.");
        if (auto it = refusing.find(queue); it != refusing.end())
            return it->second;
        QFile file(pdfFile);
        file.open(QIODevice::ReadOnly);
        jobs.push_back({queue, file.readAll(), job});
        return QString();
    }

    kit::ScopedPrintSystem scope{*this};
};

} // namespace printtest
