// Transaction start and end: shared, write and upgraded locks kept in the
// shared monitor, with writers first.
#include "database.h"

#include <algorithm>

namespace {
// Scope of the monitor's main section.
struct MonitorSection {
    dbSharedCriticalSection &cs;
    bool held = true;
    explicit MonitorSection(dbSharedCriticalSection &s) : cs(s) { cs.enter(); }
    ~MonitorSection()
    {
        if (held)
            cs.leave();
    }
    void leave()
    {
        cs.leave();
        held = false;
    }
    void enter()
    {
        cs.enter();
        held = true;
    }
};
} // namespace

// A lock may be taken back only from a holder that is verifiably gone: the
// wait has lasted the time-out, no other process is attached any more, and
// the stale count is not held by a thread of this process.
bool dbDatabase::isRevocable(bool writer)
{
    if (waitLockTimeout == dbWaitForever)
        return false;
    if ((uint32_t)(dbGetTickCount() - monitor->lastRecoveryTime) < waitLockTimeout)
        return false;
    int ownReaders = 0;
    bool ownWriter = false;
    {
        dbCriticalSection guard(threadContextListMutex);
        for (dbL2List *l = threadContextList.next; l != &threadContextList; l = l->next) {
            dbDatabaseThreadContext *ctx = static_cast<dbDatabaseThreadContext *>(l);
            ownReaders += ctx->readAccess ? 1 : 0;
            ownWriter |= ctx->writeAccess && monitor->writerId == ctx->threadId;
        }
    }
    if (writer ? ownWriter : monitor->nReaders <= ownReaders)
        return false;
    return !initMutex.othersAttached();
}

bool dbDatabase::beginTransaction(dbLockType mode)
{
    dbDatabaseThreadContext *ctx = threadContext.get();
    dbAssertText(ctx != nullptr, "ctx != NULL");

    if (commitDelay != 0 && mode != dbUpdateLock) {
        dbCriticalSection guard(delayedCommitStopTimerMutex);
        monitor->nStarting += 1;
        if (delayedCommitContext == ctx && ctx->commitDelayed) {
            // Our own commit waits for the delay: keep the changes going in
            // this transaction instead.
            delayedCommitContext = nullptr;
            ctx->commitDelayed = false;
            if (commitTimerStarted != 0) {
                unsigned elapsed = (dbGetTickCount() - commitTimerStarted) / 1000;
                commitTimeout = commitTimeout > elapsed ? commitTimeout - elapsed : 0;
            }
            delayedCommitStopTimerEvent.signal();
        }
    }

    if (accessType == dbConcurrentUpdate && mode != dbUpdateLock) {
        if (!ctx->mutatorLocked) {
            mutatorCS.enter();
            ctx->mutatorLocked = true;
        }
    } else if (mode != dbSharedLock) {
        if (ctx->writeAccess) {
            if (monitor->writerId != ctx->threadId)
                fatalError(LockRevoked, "Lock is revoked by some other client");
        } else {
            dbAssertText(accessType != dbReadOnly && accessType != dbConcurrentRead,
                         "accessType != dbReadOnly && accessType != dbConcurrentRead");
            MonitorSection section(cs);
            if (ctx->readAccess) {
                dbAssertText(monitor->nWriters == 0, "monitor->nWriters == 0");
                if (monitor->nReaders == 1) {
                    monitor->nWriters = 1;
                    monitor->nReaders = 0;
                    section.leave();
                } else {
                    if (monitor->waitForUpgrade) {
                        section.leave();
                        fatalError(Deadlock, "Deadlock is caused by upgrading shared locks to exclusive");
                    }
                    monitor->waitForUpgrade = 1;
                    monitor->nWaitWriters += 1;
                    section.leave();
                    if (commitDelay != 0)
                        delayedCommitStopTimerEvent.signal();
                    while (true) {
                        if (upgradeSem.wait(waitLockTimeout)) {
                            // The releasing reader set the counts for us.
                            dbAssert(monitor->nWriters == 1 && monitor->nReaders == 0);
                            break;
                        }
                        section.enter();
                        if (isRevocable(false)) {
                            monitor->lastRecoveryTime = dbGetTickCount();
                            monitor->nReaders -= 1;
                            if (monitor->nReaders == 1) {
                                monitor->nWriters = 1;
                                monitor->nReaders = 0;
                                monitor->nWaitWriters -= 1;
                                monitor->waitForUpgrade = 0;
                                section.leave();
                                break;
                            }
                        }
                        section.leave();
                    }
                }
                ctx->readAccess = false;
            } else {
                if (monitor->nWriters == 0 && monitor->nReaders == 0) {
                    monitor->nWriters = 1;
                    section.leave();
                } else {
                    monitor->nWaitWriters += 1;
                    section.leave();
                    if (commitDelay != 0)
                        delayedCommitStopTimerEvent.signal();
                    while (true) {
                        if (writeSem.wait(waitLockTimeout)) {
                            dbAssert(monitor->nWriters == 1 && monitor->nReaders == 0);
                            break;
                        }
                        section.enter();
                        if (isRevocable(monitor->nWriters != 0)) {
                            monitor->lastRecoveryTime = dbGetTickCount();
                            if (monitor->nWriters != 0) {
                                // The writer died: take its lock and drop its changes.
                                remapIfNeeded();
                                setCurrentView();
                                recover();
                                monitor->nWriters = 1;
                                monitor->nWaitWriters -= 1;
                                section.leave();
                                break;
                            }
                            monitor->nReaders -= 1;
                            if (monitor->nReaders == 0) {
                                monitor->nWriters = 1;
                                monitor->nWaitWriters -= 1;
                                section.leave();
                                break;
                            }
                        }
                        section.leave();
                    }
                }
            }
            monitor->writerId = ctx->threadId;
            ctx->writeAccess = true;
        }
    } else if (!ctx->readAccess && !ctx->writeAccess) {
        MonitorSection section(cs);
        if (monitor->nWriters + monitor->nWaitWriters != 0) {
            monitor->nWaitReaders += 1;
            section.leave();
            if (commitDelay != 0)
                delayedCommitStopTimerEvent.signal();
            while (true) {
                if (readSem.wait(waitLockTimeout)) {
                    dbAssert(monitor->nWriters == 0 && monitor->nReaders > 0);
                    break;
                }
                section.enter();
                if (isRevocable(monitor->nWriters != 0)) {
                    monitor->lastRecoveryTime = dbGetTickCount();
                    if (monitor->nWriters != 0) {
                        remapIfNeeded();
                        setCurrentView();
                        recover();
                        monitor->nWriters = 0;
                    } else {
                        monitor->nWaitWriters -= 1;
                    }
                    monitor->nReaders += 1;
                    monitor->nWaitReaders -= 1;
                    section.leave();
                    break;
                }
                section.leave();
            }
        } else {
            monitor->nReaders += 1;
            section.leave();
        }
        ctx->readAccess = true;
    }

    if (mode == dbUpdateLock)
        return true;
    if (commitDelay != 0) {
        dbCriticalSection guard(delayedCommitStopTimerMutex);
        monitor->nStarting -= 1;
    }
    if (!remapIfNeeded())
        return false;
    MonitorSection section(cs);
    setCurrentView();
    return true;
}

void dbDatabase::setCurrentView()
{
    index[0] = (offs_t *)(baseAddr + header->root[0].index);
    index[1] = (offs_t *)(baseAddr + header->root[1].index);
    int c = monitor->committedRoot;
    if (accessType == dbConcurrentRead) {
        currIndex = index[c];
        currIndexSize = committedIndexSize = header->root[c].indexUsed;
    } else {
        currIndex = index[1 - c];
        currIndexSize = header->root[1 - c].indexUsed;
        committedIndexSize = header->root[c].indexUsed;
    }
}

bool dbDatabase::remapIfNeeded()
{
    int32_t newVersion = monitor->mappingVersion;
    if (version == newVersion)
        return true;
    std::string mapName = databaseName + "." + std::to_string(newVersion);
    if (version != 0) {
        int rc = file.setSize(header->size, mapName.c_str(), false);
        if (rc != 0)
            fatalError(FileError, "Failed to reopen database file", rc);
    } else {
        bool ro = accessType == dbReadOnly || accessType == dbConcurrentRead;
        int rc = file.open(fileName.c_str(), mapName.c_str(), ro, 0);
        if (rc != 0) {
            handleError(DatabaseOpenError, "Failed to open database file", rc);
            endTransaction(threadContext.get());
            return false;
        }
    }
    version = newVersion;
    baseAddr = file.getBase();
    header = (dbFileHeader *)baseAddr;
    dbAssertText(file.getSize() == header->size, "file.getSize() == header->size");
    return true;
}

void dbDatabase::endTransaction(dbDatabaseThreadContext *ctx)
{
    dbAssertText(ctx != nullptr, "ctx != NULL");
    while (!ctx->cursors.isEmpty()) {
        dbCursorLink *cursor = static_cast<dbCursorLink *>(ctx->cursors.next);
        cursor->resetCursor();
        if (ctx->cursors.next == cursor) // a cursor that did not unlink itself
            cursor->unlink();
    }
    if (ctx->writeAccess) {
        MonitorSection section(cs);
        monitor->nWriters -= 1;
        monitor->writerId = 0;
        dbAssertText(monitor->nWriters == 0 && !monitor->waitForUpgrade,
                     "monitor->nWriters == 0 && !monitor->waitForUpgrade");
        if (monitor->nWaitWriters > 0) {
            monitor->nWaitWriters -= 1;
            monitor->nWriters = 1;
            writeSem.signal();
        } else if (monitor->nWaitReaders > 0) {
            int n = monitor->nWaitReaders;
            monitor->nReaders = n;
            monitor->nWaitReaders = 0;
            readSem.signal(n);
        }
    } else if (ctx->readAccess) {
        MonitorSection section(cs);
        monitor->nReaders -= 1;
        if (monitor->nReaders == 1 && monitor->waitForUpgrade) {
            dbAssertText(monitor->nWriters == 0, "monitor->nWriters == 0");
            monitor->waitForUpgrade = 0;
            monitor->nWaitWriters -= 1;
            monitor->nWriters = 1;
            monitor->nReaders = 0;
            upgradeSem.signal();
        } else if (monitor->nReaders == 0 && monitor->nWaitWriters > 0) {
            dbAssertText(monitor->nWriters == 0 && !monitor->waitForUpgrade,
                         "monitor->nWriters == 0 && !monitor->waitForUpgrade");
            monitor->nWaitWriters -= 1;
            monitor->nWriters = 1;
            writeSem.signal();
        }
    }
    ctx->writeAccess = false;
    ctx->readAccess = false;
    if (ctx->mutatorLocked) {
        ctx->mutatorLocked = false;
        mutatorCS.leave();
    }
}
