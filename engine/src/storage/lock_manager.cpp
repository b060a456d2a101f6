#include "lock_manager.h"

#include <algorithm>
#include <cstring>

#include "database.h"

namespace {

struct Section {
    dbSharedCriticalSection &cs;
    explicit Section(dbSharedCriticalSection &s) : cs(s) { cs.enter(); }
    ~Section() { cs.leave(); }
};

bool inUse(const dbLockEntry &e)
{
    return e.lock != dbLockNone || e.mutator != dbMutatorNone || e.committing != 0;
}

// Whether a process that died with this entry may have left changes.
bool mayHaveWritten(const dbLockEntry &e)
{
    return e.lock == dbLockHoldWrite || e.committing != 0 || e.mutator == dbMutatorHold;
}

// Visits every entry in use, slot by slot.
template <class F>
void forEachEntry(dbLockTable *t, F f)
{
    auto visit = [&](dbLockSlot &slot) {
        if (slot.busy == 0)
            return;
        for (dbLockEntry &e : slot.entries) {
            if (inUse(e))
                f(e, slot);
        }
    };
    int n = std::clamp(t->slotsInUse, 0, dbPresenceSlots);
    for (int s = 0; s < n; s++)
        visit(t->perSlot[s]);
}

// What commitsInProgress tells.
constexpr uint32_t commitBeforeFlip = 1, commitAfterFlip = 2;

} // namespace

bool dbLockManager::bind(dbMonitor *m)
{
    monitor = m;
    table = &m->locks;
    cs.setRepair(repair, this);
    return true;
}

bool dbLockManager::create(dbMonitor *m, bool mutator)
{
    bind(m);
    table->nextTicket = 1;
    table->stateMark = dbInitMutex::newStateMark();
    table->mutatorReady = mutator ? 1 : 0;
    return cs.create(&table->section);
}

bool dbLockManager::open(dbMonitor *m, bool mutator)
{
    bind(m);
    if (!cs.open(&table->section))
        return false;
    return !mutator || table->mutatorReady != 0;
}

bool dbLockManager::usedByEveryOtherOpen(const dbMonitor *m, const dbInitMutex &election)
{
    return election.othersMarkOnly(m->locks.stateMark);
}

int dbLockManager::attach(dbInitMutex &election, bool mayRecover, bool readsCommitted)
{
    // No slot, no way for the others to find this open dead: refused. No
    // mark, no way for a joining open to tell this state is in use: refused.
    if (!election.markState(table->stateMark))
        return dbNoPresenceSlot;
    int s = presence.claim(election, dbPresenceSlots);
    ownSlot = s >= 0 ? s : dbNoPresenceSlot;
    recovers = mayRecover;
    if (s >= 0) {
        Section g(cs);
        // The slot's last holder is gone: its share goes now, or this open
        // would inherit it.
        dropSlot(s);
        table->perSlot[s].recovers = mayRecover;
        table->perSlot[s].readsCommitted = readsCommitted;
        table->slotsInUse = std::max(table->slotsInUse, s + 1);
        dispatch();
        recount();
    }
    return ownSlot;
}

void dbLockManager::countUser()
{
    if (ownSlot != dbNoPresenceSlot)
        table->perSlot[ownSlot].counted = 1;
    recount();
}

void dbLockManager::uncountUser()
{
    if (ownSlot != dbNoPresenceSlot)
        table->perSlot[ownSlot].counted = 0;
    recount();
}

void dbLockManager::detach()
{
    if (cs.isOpen() && ownSlot != dbNoPresenceSlot) {
        Section g(cs);
        dropSlot(ownSlot); // what contexts that never ended their transaction left
        dispatch();
        recount();
    }
    presence.release();
    ownSlot = dbNoPresenceSlot;
}

bool dbLockManager::othersAttached() const
{
    return presence.anyHeldByOther(dbPresenceSlots);
}

dbLockEntry &dbLockManager::own(int entry) const
{
    return table->perSlot[ownSlot].entries[entry];
}

// Inside the section.
int dbLockManager::claimEntry(int32_t threadId)
{
    while (true) {
        dbLockSlot &slot = table->perSlot[ownSlot];
        for (int i = 0; i < dbLockEntriesPerSlot; i++) {
            dbLockEntry &e = slot.entries[i];
            if (!inUse(e)) {
                e.threadId = threadId;
                e.ticket = 0;
                slot.busy += 1;
                return i;
            }
        }
        // Every entry is taken by threads of this open: one frees at their
        // next release.
        cs.wait(checkInterval);
    }
}

void dbLockManager::freeIfIdle(int &entry)
{
    if (entry >= 0 && !inUse(own(entry))) {
        table->perSlot[ownSlot].busy -= 1;
        entry = -1;
    }
}

void dbLockManager::waitFor(int entry, bool (*granted)(const dbLockEntry &), bool reader)
{
    bool first = true;
    while (!granted(own(entry))) {
        dbLockEntry &e = own(entry);
        if (reader && e.lock == dbLockWaitRead && table->needsRecovery != 0 && recovers) {
            e.lock = dbLockWaitWrite; // in its turn, it drops the dead writer's changes
            dispatch();
            continue;
        }
        recount();
        if (first && beforeWaitFn != nullptr)
            beforeWaitFn(beforeWaitArg);
        first = false;
        uint32_t now = dbGetTickCount();
        uint32_t since = now - lastCheck;
        cs.wait(since >= checkInterval ? 1 : checkInterval - since);
        now = dbGetTickCount();
        if (now - lastCheck >= checkInterval) {
            lastCheck = now;
            dropDeadOpens();
        }
    }
}

// Puts the entry, claimed first where the thread has none, at the end of
// the queue for the lock given.
void dbLockManager::queue(int &entry, int32_t threadId, dbLockState lock)
{
    if (entry < 0)
        entry = claimEntry(threadId);
    dbLockEntry &e = own(entry);
    e.threadId = threadId;
    e.ticket = table->nextTicket++;
    e.lock = lock;
}

bool dbLockManager::lockShared(int &entry, int32_t threadId)
{
    Section g(cs);
    queue(entry, threadId, dbLockWaitRead);
    dispatch();
    waitFor(
        entry, [](const dbLockEntry &x) { return x.lock == dbLockHoldRead || x.lock == dbLockHoldWrite; }, true);
    recount();
    return own(entry).lock == dbLockHoldWrite;
}

bool dbLockManager::lockWrite(int &entry, int32_t threadId)
{
    Section g(cs);
    if (entry >= 0 && own(entry).lock == dbLockHoldRead) {
        bool otherUpgrader = false;
        forEachEntry(table, [&](dbLockEntry &x, dbLockSlot &) { otherUpgrader |= x.lock == dbLockWaitUpgrade; });
        if (otherUpgrader)
            return false;
        queue(entry, threadId, dbLockWaitUpgrade);
    } else {
        queue(entry, threadId, dbLockWaitWrite);
    }
    dispatch();
    waitFor(entry, [](const dbLockEntry &x) { return x.lock == dbLockHoldWrite; });
    recount();
    return true;
}

void dbLockManager::lockMutator(int &entry, int32_t threadId)
{
    Section g(cs);
    if (entry < 0)
        entry = claimEntry(threadId);
    dbLockEntry &e = own(entry);
    e.ticket = table->nextTicket++;
    e.mutator = dbMutatorWait;
    dispatch();
    waitFor(entry, [](const dbLockEntry &x) { return x.mutator == dbMutatorHold; });
    recount();
}

void dbLockManager::downgrade(int entry)
{
    dbLockEntry &e = own(entry);
    e.committing = dbCommitWriting;
    e.lock = dbLockHoldRead;
    recount();
}

void dbLockManager::flipped(int entry)
{
    own(entry).committing = dbCommitFlipped;
    dispatch();
    recount();
}

void dbLockManager::commitEnded(int entry)
{
    if (entry < 0)
        return;
    own(entry).committing = dbCommitNone;
    dispatch();
    recount();
}

void dbLockManager::writeToShared(int entry)
{
    own(entry).lock = dbLockHoldRead;
    dispatch();
    recount();
}

void dbLockManager::release(int &entry)
{
    if (entry < 0)
        return;
    Section g(cs);
    dbLockEntry &e = own(entry);
    e.lock = dbLockNone;
    e.mutator = dbMutatorNone;
    e.committing = 0;
    freeIfIdle(entry);
    dispatch();
    recount();
}

bool dbLockManager::holdsWrite(int entry) const
{
    return entry >= 0 && own(entry).lock == dbLockHoldWrite;
}

bool dbLockManager::noWriterAnywhere() const
{
    bool writer = false;
    forEachEntry(table, [&](dbLockEntry &e, dbLockSlot &) { writer |= mayHaveWritten(e); });
    return !writer && table->needsRecovery == 0;
}

bool dbLockManager::recoveryNeeded() const
{
    return table->needsRecovery != 0;
}

void dbLockManager::recoveryDone()
{
    table->needsRecovery = 0;
}

// While a dead writer's changes wait to be dropped, readers of opens that
// can drop them wait for the write lock instead; the others (which cannot
// write the file) go on as before. No reader reads the state of a commit
// before its flip has made it the committed one; readers of the committed
// root wait for the whole commit: once flipped, it rewrites the area they read.
bool dbLockManager::readerHeldBack(const dbLockSlot &slot, uint32_t commits) const
{
    if (table->needsRecovery != 0 && slot.recovers != 0)
        return true;
    return slot.readsCommitted != 0 ? commits != 0 : (commits & commitBeforeFlip) != 0;
}

uint32_t dbLockManager::commitsInProgress() const
{
    uint32_t commits = 0;
    forEachEntry(table, [&](dbLockEntry &e, dbLockSlot &) {
        if (e.committing == dbCommitFlipped)
            commits |= commitAfterFlip;
        else if (e.committing != dbCommitNone)
            commits |= commitBeforeFlip; // what a damaged table holds counts as the worst
    });
    return commits;
}

// Hands free locks to those that wait for them: the mutator section to its
// oldest waiter; the write lock to the upgrader once it is the only reader,
// else to the oldest waiting writer once there is no reader; with no writer
// holding or waiting, every waiting reader. A grant is a store into the
// grantee's own entry, so a grantee that dies before it wakes is found
// with its slot like any holder.
void dbLockManager::dispatch()
{
    dbLockEntry *upgrader = nullptr, *writer = nullptr, *mutatorWaiter = nullptr;
    bool writerHeld = false, mutatorHeld = false, readersWait = false;
    int readers = 0;
    const uint32_t commits = commitsInProgress();
    forEachEntry(table, [&](dbLockEntry &e, dbLockSlot &slot) {
        switch (e.lock) {
        case dbLockHoldWrite:
            writerHeld = true;
            break;
        case dbLockHoldRead:
            readers++;
            break;
        case dbLockWaitUpgrade:
            readers++;
            upgrader = &e;
            break;
        case dbLockWaitWrite:
            if (writer == nullptr || e.ticket < writer->ticket)
                writer = &e;
            break;
        case dbLockWaitRead:
            readersWait |= !readerHeldBack(slot, commits);
            break;
        }
        if (e.mutator == dbMutatorHold)
            mutatorHeld = true;
        else if (e.mutator == dbMutatorWait && (mutatorWaiter == nullptr || e.ticket < mutatorWaiter->ticket))
            mutatorWaiter = &e;
    });
    bool granted = false;
    if (!mutatorHeld && mutatorWaiter != nullptr) {
        mutatorWaiter->mutator = dbMutatorHold;
        granted = true;
    }
    if (!writerHeld) {
        if (upgrader != nullptr) {
            if (readers == 1) {
                upgrader->lock = dbLockHoldWrite;
                granted = true;
            }
        } else if (writer != nullptr) {
            if (readers == 0) {
                writer->lock = dbLockHoldWrite;
                granted = true;
            }
        } else if (readersWait) {
            grantWaitingReaders();
        }
    }
    if (granted)
        cs.notifyAll();
}

void dbLockManager::grantWaitingReaders()
{
    bool granted = false;
    const uint32_t commits = commitsInProgress();
    forEachEntry(table, [&](dbLockEntry &e, dbLockSlot &slot) {
        if (e.lock == dbLockWaitRead && !readerHeldBack(slot, commits)) {
            e.lock = dbLockHoldRead;
            granted = true;
        }
    });
    if (granted)
        cs.notifyAll();
}

bool dbLockManager::dropDeadOpens()
{
    bool dropped = false;
    int n = std::clamp(table->slotsInUse, 0, dbPresenceSlots);
    for (int s = 0; s < n; s++) {
        const dbLockSlot &slot = table->perSlot[s];
        if (s == ownSlot || (slot.busy == 0 && slot.counted == 0))
            continue;
        if (!presence.heldByOther(s)) {
            dropSlot(s);
            dropped = true;
        }
    }
    if (dropped) {
        monitor->lastRecoveryTime = dbGetTickCount();
        dispatch();
        recount();
        cs.notifyAll();
    }
    return dropped;
}

// Idempotent, so that a process dying halfway leaves it to be done again.
void dbLockManager::dropSlot(int s)
{
    dbLockSlot &slot = table->perSlot[s];
    bool writer = false;
    for (const dbLockEntry &e : slot.entries)
        writer |= mayHaveWritten(e);
    if (writer) {
        table->needsRecovery = 1;
        if (writerGoneFn != nullptr)
            writerGoneFn(writerGoneArg);
    }
    for (dbLockEntry &e : slot.entries)
        memset(&e, 0, sizeof e);
    slot.busy = 0;
    slot.counted = 0;
    slot.recovers = 0;
    slot.readsCommitted = 0;
}

// The monitor's counts, as the entries have them.
void dbLockManager::recount()
{
    int32_t readers = 0, writers = 0, waitReaders = 0, waitWriters = 0, upgrade = 0, writerId = 0;
    int32_t committing = 0;
    forEachEntry(table, [&](dbLockEntry &e, dbLockSlot &) {
        switch (e.lock) {
        case dbLockWaitRead:
            waitReaders++;
            break;
        case dbLockHoldRead:
            readers++;
            break;
        case dbLockWaitWrite:
            waitWriters++;
            break;
        case dbLockHoldWrite:
            writers++;
            writerId = e.threadId;
            break;
        case dbLockWaitUpgrade:
            readers++;
            waitWriters++;
            upgrade = 1;
            break;
        }
        committing |= e.committing != 0;
    });
    monitor->nReaders = readers;
    monitor->nWriters = writers;
    monitor->nWaitReaders = waitReaders;
    monitor->nWaitWriters = waitWriters;
    monitor->waitForUpgrade = upgrade;
    monitor->writerId = writerId;
    monitor->commitInProgress = committing;
    int32_t users = 0;
    for (int s = 0, n = std::clamp(table->slotsInUse, 0, dbPresenceSlots); s < n; s++)
        users += table->perSlot[s].counted != 0;
    monitor->users = users;
}

void dbLockManager::repair(void *self)
{
    static_cast<dbLockManager *>(self)->recount();
}
