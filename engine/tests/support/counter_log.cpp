/*
 * Keeps a counter in one record and a log of its increments in a second table, and reads both back
 * for checking. create or createFile builds the two tables in that order. increment bumps the
 * counter and appends a 32-byte log row inside the caller's transaction. find locates the tables
 * again in an existing file by their position in the metatable. summarize walks the log and
 * reports each inconsistency as a line of text.
 */
#include "counter_log.h"

#include <cstring>
#include <set>

#include "db_fixture.h"

namespace stockora::test {

namespace {
// Each log row is 32 bytes, its record header included; the three uint32 fields sit at byte
// offsets 12, 16 and 20.
constexpr uint32_t logRecordSize = 32;
constexpr size_t fieldProcess = 12, fieldSequence = 16, fieldCounter = 20;

// memcpy reads the four bytes without an unaligned or type-punned access to the mapped file.
uint32_t load32(const char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
} // namespace

CounterLog CounterLog::create(dbDatabase &db)
{
    CounterLog log;
    log.counterTable = createTestTable(db);
    log.logTable = createTestTable(db);
    log.counterRecord = appendTestRecord(db, log.counterTable, 0);
    return log;
}

bool CounterLog::createFile(const std::string &path, CounterLog &out, uint32_t increments)
{
    auto db = makeAppDatabase();
    if (!db->open("counter", path.c_str()))
        return false;
    db->beginTransaction(dbDatabase::dbExclusiveLock);
    out = create(*db);
    for (uint32_t seq = 1; seq <= increments; seq++)
        out.increment(*db, 1, seq);
    db->commit();
    db->close();
    return true;
}

bool CounterLog::find(dbDatabase &db, CounterLog &out)
{
    const char *meta = db.getObject(dbMetaTableId);
    // The counter table is taken as the metatable's first row and the log table as the row after
    // it, the order in which create made them.
    oid_t first = load32(meta + tableFirstRow);
    if (!db.isLiveRecord(first))
        return false;
    oid_t second = ((const dbRecord *)db.getObject(first))->next;
    if (!db.isLiveRecord(second))
        return false;
    // The counter record is the counter table's first row; it is checked against the same 32-byte
    // size as a log row.
    oid_t record = load32(db.getObject(first) + tableFirstRow);
    if (!db.isLiveRecord(record, logRecordSize))
        return false;
    out.counterTable = first;
    out.logTable = second;
    out.counterRecord = record;
    return true;
}

uint32_t CounterLog::increment(dbDatabase &db, uint32_t process, uint32_t sequence) const
{
    // The value lives at byte 12 of the counter record; this read followed by the write is only
    // consistent while the caller holds the write lock.
    uint32_t value = counter(db) + 1;
    memcpy(db.getObjectForUpdate(counterRecord) + 12, &value, 4);
    oid_t id = db.allocateRow(logTable, logRecordSize);
    char *p = db.getObjectForUpdate(id);
    // Zeroes the whole payload before filling the three fields, so no stale bytes remain in the
    // new row.
    memset(p + sizeof(dbRecord), 0, logRecordSize - sizeof(dbRecord));
    memcpy(p + fieldProcess, &process, 4);
    memcpy(p + fieldSequence, &sequence, 4);
    memcpy(p + fieldCounter, &value, 4);
    return value;
}

uint32_t CounterLog::counter(dbDatabase &db) const
{
    return load32(db.getObject(counterRecord) + 12);
}

std::vector<LogEntry> CounterLog::entries(dbDatabase &db) const
{
    std::vector<LogEntry> out;
    const char *t = db.getObject(logTable);
    oid_t last = load32(t + tableLastRow);
    // Follows next links from firstRow, stopping at lastRow, at a dead or wrongly sized record, or
    // after ten million entries as a guard against a cycle.
    for (oid_t id = load32(t + tableFirstRow); id != 0;) {
        if (!db.isLiveRecord(id, logRecordSize))
            break;
        const char *p = db.getObject(id);
        out.push_back({load32(p + fieldProcess), load32(p + fieldSequence), load32(p + fieldCounter)});
        if (id == last || out.size() > 10000000)
            break;
        id = ((const dbRecord *)p)->next;
    }
    return out;
}

LogSummary summarize(dbDatabase &db, const CounterLog &log)
{
    LogSummary s;
    s.counter = log.counter(db);
    std::vector<LogEntry> all = log.entries(db);
    s.records = all.size();
    auto problem = [&](const std::string &text) {
        // Problem text is capped at about 4000 characters, so a badly broken log still gives a
        // readable message.
        if (s.problems.size() < 4000)
            s.problems += text + "\n";
    };
    const uint32_t rows = load32(db.getObject(log.logTable) + tableRows);
    // A committed chain ends at its last row: a link beyond it is another
    // transaction's, seen through.
    const oid_t last = load32(db.getObject(log.logTable) + tableLastRow);
    if (last != 0 && db.isLiveRecord(last) && ((const dbRecord *)db.getObject(last))->next != 0)
        problem("the last log record links to " + std::to_string(((const dbRecord *)db.getObject(last))->next));
    if (rows != all.size())
        problem("log table counts " + std::to_string(rows) + " rows but chains " + std::to_string(all.size()));
    if (s.counter != all.size())
        problem("counter " + std::to_string(s.counter) + " but " + std::to_string(all.size()) + " log records");
    std::set<uint32_t> counters;
    for (const LogEntry &e : all) {
        // operator[] starts an unseen process at 0, so that process's first entry must carry
        // sequence 1.
        uint32_t &lastSeq = s.lastSequence[e.process];
        if (e.sequence != lastSeq + 1)
            problem("process " + std::to_string(e.process) + " sequence " + std::to_string(e.sequence) +
                    " after " + std::to_string(lastSeq));
        // Taking the max keeps a backwards jump from lowering the next expected sequence: after 1,
        // 2, 5, 3 the entry 3 is flagged and the next must be 6.
        lastSeq = std::max(lastSeq, e.sequence);
        // With n entries, distinct values all in 1..n mean exactly 1..n; for 3 records logging 1,
        // 2, 2, the second 2 fails the insert and is flagged.
        if (!counters.insert(e.counter).second || e.counter == 0 || e.counter > all.size())
            problem("logged counter " + std::to_string(e.counter) + " repeated or out of range");
    }
    return s;
}

} // namespace stockora::test
