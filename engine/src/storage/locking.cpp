// Transaction start and end: shared, write and upgraded locks kept in the
// shared monitor, with writers first. Every shared lock and every wait for
// one is also counted in the presence slot of the open that holds it, and
// the write lock names its holder's slot, so that a waiter can give up the
// locks of a process that died and never those of one that is only slow.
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

// Called by open once the monitor is there: takes this open's presence slot
// and a stamp that no earlier holder of the slot had. What the slot still
// counts belongs to an open that is gone and is dropped now, or this open
// would inherit it.
void dbDatabase::attachPresence()
{
    int s = presence.claim(fileName.c_str(), dbPresenceSlots);
    MonitorSection section(cs);
    dbLockOwners &o = monitor->owners;
    if (++o.lastStamp == 0) // 0 means "not known"
        o.lastStamp = 1;
    presenceStamp = o.lastStamp;
    presenceSlot = s >= 0 ? s : dbNoPresenceSlot;
    if (s < 0)
        return;
    if (dropSlot(s))
        passLockOn();
    o.perSlot[s].stamp = presenceStamp;
    o.slotsInUse = std::max(o.slotsInUse, s + 1);
}

// Drops what the slot of an open that is gone still counts: its shared
// locks, its waits for one and its wait to upgrade. A write lock needs the
// file recovered first and is left to takeOverDeadWriter.
bool dbDatabase::dropSlot(int s)
{
    dbLockOwners &o = monitor->owners;
    dbSlotLocks &slot = o.perSlot[s];
    bool dropped = slot.nReaders != 0 || slot.nWaitReaders != 0;
    monitor->nReaders -= slot.nReaders;
    monitor->nWaitReaders -= slot.nWaitReaders;
    slot.nReaders = slot.nWaitReaders = 0;
    if (monitor->waitForUpgrade && o.upgraderStamp != 0 && o.upgraderSlot == s) {
        monitor->waitForUpgrade = 0;
        monitor->nWaitWriters -= 1;
        o.upgraderStamp = 0;
        dropped = true;
    }
    return dropped;
}

// Whether the open named by a slot and stamp may still be alive. Not known
// and this very open are alive; so is every open that found no slot.
bool dbDatabase::ownerAlive(int32_t slot, uint32_t stamp) const
{
    if (stamp == 0 || slot < 0 || slot >= dbNoPresenceSlot)
        return true;
    if (monitor->owners.perSlot[slot].stamp != stamp)
        return false; // the slot was taken again: its holder is gone
    return slot == presenceSlot || presence.heldByOther(slot);
}

// Drops the shared locks and waits of every open that is gone; true when
// there were any.
bool dbDatabase::dropDeadReaders()
{
    dbLockOwners &o = monitor->owners;
    bool dropped = false;
    for (int s = 0; s < o.slotsInUse; s++) {
        const dbSlotLocks &slot = o.perSlot[s];
        bool upgrader = monitor->waitForUpgrade && o.upgraderStamp != 0 && o.upgraderSlot == s;
        if (s == presenceSlot || (slot.nReaders == 0 && slot.nWaitReaders == 0 && !upgrader))
            continue;
        if (!presence.heldByOther(s))
            dropped |= dropSlot(s);
    }
    return dropped;
}

// A waiter may take a lock back once it has waited the time-out since the
// last time one was.
bool dbDatabase::isRevocable() const
{
    if (waitLockTimeout == dbWaitForever)
        return false;
    return (uint32_t)(dbGetTickCount() - monitor->lastRecoveryTime) >= waitLockTimeout;
}

// The releasing side sets the counts for whom it wakes; these hand a free
// lock on, in the order a release does.
void dbDatabase::grantWriter()
{
    monitor->nWaitWriters -= 1;
    monitor->nWriters = 1;
    monitor->owners.writerStamp = 0; // the writer that wakes names itself
    writeSem.signal();
}

void dbDatabase::grantUpgrade()
{
    dbLockOwners &o = monitor->owners;
    monitor->waitForUpgrade = 0;
    monitor->nWaitWriters -= 1;
    monitor->nWriters = 1;
    monitor->nReaders = 0;
    if (o.upgraderSlot >= 0 && o.upgraderSlot <= dbNoPresenceSlot)
        o.perSlot[o.upgraderSlot].nReaders -= 1;
    o.writerSlot = o.upgraderSlot;
    o.writerStamp = o.upgraderStamp;
    o.upgraderStamp = 0;
    upgradeSem.signal();
}

void dbDatabase::grantWaitingReaders()
{
    dbLockOwners &o = monitor->owners;
    int n = monitor->nWaitReaders;
    monitor->nReaders += n;
    monitor->nWaitReaders = 0;
    auto join = [](dbSlotLocks &slot) {
        slot.nReaders += slot.nWaitReaders;
        slot.nWaitReaders = 0;
    };
    for (int s = 0; s < o.slotsInUse; s++)
        join(o.perSlot[s]);
    join(o.perSlot[dbNoPresenceSlot]);
    readSem.signal(n);
}

void dbDatabase::passLockOn()
{
    if (monitor->nWriters != 0)
        return;
    if (monitor->waitForUpgrade) {
        if (monitor->nReaders == 1) // only the upgrader is left
            grantUpgrade();
    } else if (monitor->nReaders == 0 && monitor->nWaitWriters > 0) {
        grantWriter();
    } else if (monitor->nWaitWriters == 0 && monitor->nWaitReaders > 0) {
        grantWaitingReaders();
    }
}

// Under the main section: the write lock of an open that is gone. Its
// uncommitted changes are dropped as at open, and the lock passes on as if
// it had ended its transaction. False when the holder may be alive, or when
// this process cannot write the file to recover it.
bool dbDatabase::takeOverDeadWriter()
{
    dbLockOwners &o = monitor->owners;
    if (ownerAlive(o.writerSlot, o.writerStamp))
        return false;
    if (accessType == dbReadOnly || accessType == dbConcurrentRead)
        return false; // left to a process that may write
    if (!remapIfNeeded())
        return false;
    recover();
    monitor->committedRoot = header->committedRoot;
    monitor->lastRecoveryTime = dbGetTickCount();
    monitor->nWriters = 0;
    monitor->writerId = 0;
    o.writerStamp = 0;
    passLockOn();
    return true;
}

// Under the main section, by the thread that now has the write lock.
void dbDatabase::recordWriter(dbDatabaseThreadContext *ctx)
{
    monitor->writerId = ctx->threadId;
    monitor->owners.writerSlot = presenceSlot;
    monitor->owners.writerStamp = presenceStamp;
}

// Under the main section: commit keeps a shared lock while it writes, and
// the readers that waited for the writer may join it.
void dbDatabase::downgradeWriteLock(dbDatabaseThreadContext *ctx)
{
    monitor->nWriters -= 1;
    monitor->nReaders += 1;
    monitor->owners.perSlot[presenceSlot].nReaders += 1;
    monitor->writerId = 0;
    monitor->owners.writerStamp = 0;
    if (monitor->nWaitReaders > 0)
        grantWaitingReaders();
    ctx->writeAccess = false;
    ctx->readAccess = true;
}

bool dbDatabase::writeLockRevoked(const dbDatabaseThreadContext *ctx) const
{
    const dbLockOwners &o = monitor->owners;
    return monitor->writerId != ctx->threadId || o.writerSlot != presenceSlot ||
           o.writerStamp != presenceStamp;
}

bool dbDatabase::beginTransaction(dbLockType mode)
{
    dbDatabaseThreadContext *ctx = threadContext.get();
    dbAssertText(ctx != nullptr, "ctx != NULL");

    if (commitDelay != 0 && mode != dbUpdateLock)
        enterTransactionStart(ctx);

    bool tookWriteLock = false;
    if (accessType == dbConcurrentUpdate && mode != dbUpdateLock) {
        if (!ctx->mutatorLocked) {
            mutatorCS.enter();
            ctx->mutatorLocked = true;
        }
    } else if (mode != dbSharedLock) {
        if (ctx->writeAccess) {
            if (writeLockRevoked(ctx))
                fatalError(LockRevoked, "Lock is revoked by some other client");
        } else {
            dbAssertText(accessType != dbReadOnly && accessType != dbConcurrentRead,
                         "accessType != dbReadOnly && accessType != dbConcurrentRead");
            tookWriteLock = true;
            MonitorSection section(cs);
            if (ctx->readAccess) {
                dbAssertText(monitor->nWriters == 0, "monitor->nWriters == 0");
                if (monitor->nReaders == 1) {
                    monitor->nWriters = 1;
                    monitor->nReaders = 0;
                    monitor->owners.perSlot[presenceSlot].nReaders -= 1;
                    recordWriter(ctx);
                    section.leave();
                } else {
                    if (monitor->waitForUpgrade) {
                        section.leave();
                        fatalError(Deadlock, "Deadlock is caused by upgrading shared locks to exclusive");
                    }
                    monitor->waitForUpgrade = 1;
                    monitor->nWaitWriters += 1;
                    monitor->owners.upgraderSlot = presenceSlot;
                    monitor->owners.upgraderStamp = presenceStamp;
                    section.leave();
                    if (commitDelay != 0)
                        delayedCommitStopTimerEvent.signal();
                    while (true) {
                        if (upgradeSem.wait(waitLockTimeout)) {
                            // The releasing reader set the counts for us.
                            dbAssert(monitor->nWriters == 1 && monitor->nReaders == 0);
                            section.enter();
                            recordWriter(ctx);
                            section.leave();
                            break;
                        }
                        section.enter();
                        if (isRevocable() && dropDeadReaders()) {
                            monitor->lastRecoveryTime = dbGetTickCount();
                            passLockOn();
                        }
                        section.leave();
                    }
                }
                ctx->readAccess = false;
            } else {
                if (monitor->nWriters == 0 && monitor->nReaders == 0) {
                    monitor->nWriters = 1;
                    recordWriter(ctx);
                    section.leave();
                } else {
                    monitor->nWaitWriters += 1;
                    section.leave();
                    if (commitDelay != 0)
                        delayedCommitStopTimerEvent.signal();
                    while (true) {
                        if (writeSem.wait(waitLockTimeout)) {
                            dbAssert(monitor->nWriters == 1 && monitor->nReaders == 0);
                            section.enter();
                            recordWriter(ctx);
                            section.leave();
                            break;
                        }
                        // Whatever is given up here passes on as a release
                        // would, so the lock may come to another waiter; we
                        // then wait for it in turn.
                        section.enter();
                        if (isRevocable()) {
                            if (monitor->nWriters != 0) {
                                takeOverDeadWriter();
                            } else if (dropDeadReaders()) {
                                monitor->lastRecoveryTime = dbGetTickCount();
                                passLockOn();
                            }
                        }
                        section.leave();
                    }
                }
            }
            ctx->writeAccess = true;
        }
    } else if (!ctx->readAccess && !ctx->writeAccess) {
        MonitorSection section(cs);
        dbSlotLocks &mine = monitor->owners.perSlot[presenceSlot];
        if (monitor->nWriters + monitor->nWaitWriters != 0) {
            monitor->nWaitReaders += 1;
            mine.nWaitReaders += 1;
            section.leave();
            if (commitDelay != 0)
                delayedCommitStopTimerEvent.signal();
            while (true) {
                if (readSem.wait(waitLockTimeout)) {
                    dbAssert(monitor->nWriters == 0 && monitor->nReaders > 0);
                    break;
                }
                section.enter();
                if (isRevocable() && monitor->nWriters != 0)
                    takeOverDeadWriter();
                section.leave();
            }
        } else {
            monitor->nReaders += 1;
            mine.nReaders += 1;
            section.leave();
        }
        ctx->readAccess = true;
    }

    if (mode == dbUpdateLock)
        return true;
    if (commitDelay != 0)
        leaveTransactionStart();
    if (!remapIfNeeded())
        return false;
    MonitorSection section(cs);
    if (tookWriteLock && monitor->commitInProgress && !ctx->commitDelayed) {
        // A live committer keeps a shared lock until its commit ends, so it
        // died: keep what its flip made durable, drop the rest.
        recover();
        monitor->committedRoot = header->committedRoot;
        monitor->commitInProgress = 0;
    }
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
    resetCursors(ctx);
    if (ctx->writeAccess) {
        MonitorSection section(cs);
        monitor->nWriters -= 1;
        monitor->writerId = 0;
        monitor->owners.writerStamp = 0;
        dbAssertText(monitor->nWriters == 0 && !monitor->waitForUpgrade,
                     "monitor->nWriters == 0 && !monitor->waitForUpgrade");
        if (monitor->nWaitWriters > 0)
            grantWriter();
        else if (monitor->nWaitReaders > 0)
            grantWaitingReaders();
    } else if (ctx->readAccess) {
        MonitorSection section(cs);
        monitor->nReaders -= 1;
        monitor->owners.perSlot[presenceSlot].nReaders -= 1;
        if (monitor->nReaders == 1 && monitor->waitForUpgrade) {
            dbAssertText(monitor->nWriters == 0, "monitor->nWriters == 0");
            grantUpgrade();
        } else if (monitor->nReaders == 0 && monitor->nWaitWriters > 0) {
            dbAssertText(monitor->nWriters == 0 && !monitor->waitForUpgrade,
                         "monitor->nWriters == 0 && !monitor->waitForUpgrade");
            grantWriter();
        }
    }
    ctx->writeAccess = false;
    ctx->readAccess = false;
    if (ctx->mutatorLocked) {
        ctx->mutatorLocked = false;
        mutatorCS.leave();
    }
}
