#pragma once
// A counter record and a log of its increments, for tests where several
// processes write one database: every increment adds one to the counter and
// appends (process, sequence, new counter) in the same transaction, so a
// reader can tell lost, doubled or half-made transactions.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "database.h"

namespace stockora::test {

struct LogEntry {
    uint32_t process, sequence, counter;
};

class CounterLog {
public:
    // Makes both tables in a new file; the caller holds the write lock and commits.
    static CounterLog create(dbDatabase &db);
    // A new database file at path holding both tables, with `increments`
    // already made by process 1 and committed; the file is closed again.
    static bool createFile(const std::string &path, CounterLog &out, uint32_t increments = 0);
    // Finds them again (any transaction); false when the file has none.
    static bool find(dbDatabase &db, CounterLog &out);

    // Adds one and logs it; the caller holds the write lock and commits.
    uint32_t increment(dbDatabase &db, uint32_t process, uint32_t sequence) const;
    uint32_t counter(dbDatabase &db) const;
    std::vector<LogEntry> entries(dbDatabase &db) const;

    oid_t counterTable = 0, logTable = 0, counterRecord = 0;
};

// What a reader checks of a counter and its log, in one transaction.
struct LogSummary {
    uint32_t counter = 0;
    size_t records = 0;
    std::map<uint32_t, uint32_t> lastSequence; // per process
    std::string problems;                       // one per line; empty when sound
};
// Counter equals the number of log records, the log's chain ends at its last
// row, no (process, sequence) repeats, each process's sequences run 1, 2, 3,
// ... and the logged counters are 1..n.
LogSummary summarize(dbDatabase &db, const CounterLog &log);

} // namespace stockora::test
