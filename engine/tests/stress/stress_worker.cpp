// One process of the engine's kill stress: a writer that increments the
// shared counter and acknowledges each commit only after commit returned, or
// a reader that checks the counter and its log twice in one transaction.
// Usage: engine_stress_worker CONTROL SLOT ROLE(w|r) MODE(rw|rwd|cr|cu|ro) DBFILE ACKDIR SEED TIMEOUT
// DBFILE may be any path of the database file (a link to it among them);
// TIMEOUT is the lock wait time-out in milliseconds, 0 for none.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "counter_log.h"
#include "database.h"
#include "storage/crash_points.h"
#include "stress_control.h"

using namespace stockora;
using namespace stockora::stress;

namespace {

WorkerSlot *me = nullptr;
Control *control = nullptr;

void announce(int32_t state)
{
    me->stateSince.store(dbGetTickCount());
    me->state.store(state);
}

void fail(const std::string &text)
{
    if (me->failed.exchange(1) == 0) {
        snprintf(me->failure, sizeof me->failure, "%s", text.c_str());
    }
    fprintf(stderr, "%s\n", text.c_str());
}

void atCrashPoint(const char *name)
{
    for (int i = 0; i < crashPointCount; i++) {
        if (strcmp(name, crashPoints[i]) == 0) {
            int32_t before = me->state.load();
            announce(CrashPointBase + i);
            // Told apart from the state, which another thread (a delayed
            // commit's) may set meanwhile.
            if (me->dieAt.load() == i + 1) {
                me->diedAt.store(i + 1);
                // Lingers so that readers may come in meanwhile.
                if (uint32_t ms = me->lingerMs.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                me->diedAtTick.store(dbGetTickCount());
                kill(getpid(), SIGKILL);
            }
            announce(before);
            return;
        }
    }
}

class StressDatabase : public dbDatabase {
public:
    using dbDatabase::dbDatabase;
    void handleError(dbErrorClass error, const char *msg, int arg) override
    {
        if (error == DatabaseOpenError) {
            lastOpenError = msg ? msg : "";
        } else if (error != QueryError && error != FileLimitExeeded && error != InconsistentInverseReference) {
            fail("engine error " + std::to_string(error) + ": " + (msg ? msg : ""));
        }
        dbDatabase::handleError(error, msg, arg);
    }
    std::string lastOpenError;
};

std::string ackPath(const std::string &dir, int slot) { return dir + "/ack." + std::to_string(slot); }

// The last sequence a writer acknowledged, 0 for none.
uint32_t lastAck(const std::string &dir, int slot)
{
    int fd = open(ackPath(dir, slot).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    off_t size = lseek(fd, 0, SEEK_END);
    uint32_t seq = 0;
    if (size >= 4 && pread(fd, &seq, 4, (size / 4 - 1) * 4) != 4)
        seq = 0;
    close(fd);
    return seq;
}

uint32_t elapsedSince(uint32_t t) { return dbGetTickCount() - t; }

void noteWait(uint32_t started)
{
    uint32_t w = elapsedSince(started);
    if (w > me->maxWaitMs.load())
        me->maxWaitMs.store(w);
}

void hold(std::mt19937 &random)
{
    uint32_t ms = me->holdMs.exchange(0);
    if (ms != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    else if (random() % 4 == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 9) {
        fprintf(stderr, "usage: %s CONTROL SLOT w|r rw|rwd|cr|cu|ro DBFILE ACKDIR SEED TIMEOUT\n", argv[0]);
        return 2;
    }
    int cfd = open(argv[1], O_RDWR | O_CLOEXEC);
    if (cfd < 0)
        return 2;
    control = (Control *)mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED, cfd, 0);
    if (control == MAP_FAILED)
        return 2;
    const int slot = atoi(argv[2]);
    me = &control->slot[slot];
    const bool writer = argv[3][0] == 'w';
    const std::string mode = argv[4];
    const std::string path = argv[5], ackDir = argv[6];
    std::mt19937 random((unsigned)strtoul(argv[7], nullptr, 10));
    const unsigned timeoutMs = (unsigned)strtoul(argv[8], nullptr, 10);
    const bool delayed = mode == "rwd"; // commits after a delay of 1 s; acknowledges nothing
    dbDatabase::dbAccessType type = mode == "cr"   ? dbDatabase::dbConcurrentRead
                                    : mode == "cu" ? dbDatabase::dbConcurrentUpdate
                                    : mode == "ro" ? dbDatabase::dbReadOnly
                                                   : dbDatabase::dbReadWrite;
    dbCrashPoint = atCrashPoint;

    announce(Opening);
    StressDatabase db(type, 1048576, 4194304, 65536, 1);
    if (!db.open("stress", path.c_str(), timeoutMs == 0 ? dbWaitForever : timeoutMs, delayed ? 1 : 0)) {
        // A refusal, not a failure: the driver tells the refusals it expects
        // (a read-only open of a dirty file, a mode that may not join) from
        // those of a damaged file.
        snprintf(me->failure, sizeof me->failure, "open: %s", db.lastOpenError.c_str());
        me->refused.store(1);
        announce(Stopped);
        return 3;
    }
    announce(Idle);
    test::CounterLog log;
    uint32_t seq = 0;
    {
        announce(WaitRead);
        db.beginTransaction(dbDatabase::dbSharedLock);
        announce(HoldRead);
        if (!test::CounterLog::find(db, log)) {
            fail("no counter in the file");
            return 4;
        }
        if (writer)
            seq = test::summarize(db, log).lastSequence[slot];
        db.commit();
        announce(Idle);
    }
    if (writer && !delayed) {
        uint32_t acked = lastAck(ackDir, slot);
        if (seq < acked)
            fail("acknowledged sequence " + std::to_string(acked) + " of slot " + std::to_string(slot) +
                 " missing at restart; the file has " + std::to_string(seq));
        seq = std::max(seq, acked);
    }
    int ackFd = writer && !delayed ? open(ackPath(ackDir, slot).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (ackFd >= 0 && seq > lastAck(ackDir, slot)) {
        // The commit of an earlier incarnation that died before it wrote it
        // down, now seen in the file: acknowledged from here on.
        if (write(ackFd, &seq, 4) != 4 || fdatasync(ackFd) != 0)
            fail("cannot write the acknowledgement");
    }
    const int writers = control->writers.load();

    while (!control->stop.load()) {
        if (writer) {
            seq += 1;
            announce(WaitWrite);
            uint32_t t0 = dbGetTickCount();
            db.beginTransaction(dbDatabase::dbExclusiveLock);
            me->writeGrantedAt.store(dbGetTickCount());
            noteWait(t0);
            announce(HoldWrite);
            log.increment(db, (uint32_t)slot, seq);
            hold(random);
            announce(Committing);
            db.commit();
            announce(Idle);
            if (ackFd >= 0 && (write(ackFd, &seq, 4) != 4 || fdatasync(ackFd) != 0))
                fail("cannot write the acknowledgement");
            me->commits.fetch_add(1);
        } else {
            std::vector<uint32_t> acked(writers);
            for (int w = 0; w < writers; w++)
                acked[w] = lastAck(ackDir, w);
            announce(WaitRead);
            uint32_t t0 = dbGetTickCount();
            db.beginTransaction(dbDatabase::dbSharedLock);
            noteWait(t0);
            announce(HoldRead);
            test::LogSummary s = test::summarize(db, log);
            const std::map<uint32_t, uint32_t> firstSequences = s.lastSequence;
            std::string torn = s.problems;
            std::string problems;
            for (int w = 0; w < writers; w++) {
                if (s.lastSequence[w] < acked[w])
                    problems += "acknowledged commit " + std::to_string(w) + ":" + std::to_string(acked[w]) +
                                " not visible (last " + std::to_string(s.lastSequence[w]) + ")\n";
            }
            hold(random);
            // The second read of the transaction: the same state, whatever
            // happened meanwhile (a commit, a writer killed, a recovery).
            // Its start is as a selection's, inside the transaction.
            db.beginTransaction(dbDatabase::dbSharedLock);
            test::LogSummary again = test::summarize(db, log);
            torn += again.problems;
            if (again.counter != s.counter || again.records != s.records || again.lastSequence != firstSequences)
                torn += "two reads in one transaction: counter " + std::to_string(s.counter) + " with " +
                        std::to_string(s.records) + " records, then " + std::to_string(again.counter) + " with " +
                        std::to_string(again.records) + "\n";
            db.commit();
            announce(Idle);
            if (!torn.empty())
                me->tornReads.fetch_add(1);
            problems = torn + problems;
            if (!problems.empty())
                fail("reader (" + mode + ") found: " + problems);
            else
                me->reads.fetch_add(1);
        }
        if (random() % 3 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    }
    announce(Closing);
    db.close();
    announce(Stopped);
    return 0;
}
