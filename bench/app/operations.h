#pragma once
// The timed operations of the program at scale. Each runs in a process of its own on
// the opened data set: it prepares untimed, then times `runs` passes of the operation
// as the user meets it (the window filled and painted, the file written).

#include "dataset.h"

#include <QString>

#include <functional>
#include <vector>

namespace appbench {

struct Operation {
    QString name;        // command-line name
    QString description; // the table's row
    QString target;      // the goal, as text ("1 s, 300 MiB"), or empty
    double targetSeconds = 0; // 0: no time goal
    double targetMiB = 0;     // 0: no memory goal
    int runs = 5;        // passes for a full run
    // Times the passes and reports each in seconds; notes are added to the report.
    std::function<void(const DatasetFacts &facts, int runs, const QString &workDir,
                       std::vector<double> &seconds, std::vector<QString> &notes)>
        run;
};

const std::vector<Operation> &operations();

} // namespace appbench
