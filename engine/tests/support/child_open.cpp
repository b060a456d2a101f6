/*
 * Helpers that run inside forked test children. One opens a database, reports 'o' to the parent
 * and waits for a go byte. One installs a hook that halts the process at a named crash point. One
 * runs a single-record exclusive transaction and turns the outcome into an exit code.
 */
#include "child_open.h"

#include <cstring>
#include <unistd.h>

#include "db_fixture.h"
#include "storage/crash_points.h"

namespace stockora::test {

namespace {
// Both are set together by stopAtCrashPoint; while stopPoint is null, stopHere does nothing.
const char *stopPoint = nullptr;
const Pipe *stopReport = nullptr;

void stopHere(const char *name)
{
    if (stopPoint != nullptr && strcmp(name, stopPoint) == 0) {
        stopReport->send('c');
        // Blocks until a signal arrives, leaving the process halted inside the crash point for the
        // parent to kill.
        pause();
    }
}
} // namespace

std::unique_ptr<dbDatabase> openAndAwait(const std::string &path, unsigned timeoutMs, dbDatabase::dbAccessType type,
                                         const Pipe &toParent, const Pipe &from, char go, int &failed)
{
    auto db = makeAppDatabase(type);
    if (!db->open("t", path.c_str(), timeoutMs)) {
        failed = childOpenFailed;
        return nullptr;
    }
    toParent.send('o');
    // receive returns 0 once its bound passes, so a silent parent also ends as childNoGo.
    if (from.receive() != go) {
        failed = childNoGo;
        return nullptr;
    }
    return db;
}

void stopAtCrashPoint(const char *point, const Pipe &report)
{
    stopPoint = point;
    stopReport = &report;
    dbCrashPoint = stopHere;
}

int appendAndCommit(const std::string &path, oid_t table, uint32_t value, unsigned timeoutMs)
{
    auto db = makeAppDatabase();
    if (!db->open("t", path.c_str(), timeoutMs))
        return childOpenFailed;
    db->beginTransaction(dbDatabase::dbExclusiveLock);
    appendTestRecord(*db, table, value);
    db->commit();
    db->close();
    return childOk;
}

} // namespace stockora::test
