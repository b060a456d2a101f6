#pragma once
// The locks that the processes and threads on one database share: the
// shared lock, the write lock (with upgrade and the downgrade of a commit)
// and the mutator section of the concurrent-update mode.
//
// Every thread context that holds or awaits one of them has an entry in the
// presence slot of its open, and the entries are the whole truth: the counts
// in the monitor are only derived from them. Each change of an entry is one
// store inside the monitor's section, and a grant writes the grantee's own
// entry, so whatever point a process dies at, its share is exactly the
// entries of its slot, taken off once the slot is found free (the process is
// gone). Nobody waits for a wake-up that a dead process owes: waiters look at
// their entry again after every change and at least every check interval.

#include <cstdint>

#include "sync.h"

// Each attached open takes a presence slot (dbPresenceSlot); an open that
// finds none free is refused.
constexpr int dbPresenceSlots = 256;
constexpr int dbNoPresenceSlot = -1;
// Thread contexts of one open that may hold or await a lock at once.
constexpr int dbLockEntriesPerSlot = 16;

enum dbLockState : uint32_t {
    dbLockNone = 0,
    dbLockWaitRead,
    dbLockHoldRead,
    dbLockWaitWrite,
    dbLockHoldWrite,
    dbLockWaitUpgrade, // holds a shared lock and waits to make it the write lock
};

enum dbMutatorState : uint32_t { dbMutatorNone = 0, dbMutatorWait, dbMutatorHold };

// Where a commit that has downgraded its write lock stands.
enum dbCommitState : uint32_t {
    dbCommitNone = 0,
    dbCommitWriting, // its state is not committed yet: a reader must not read it
    dbCommitFlipped, // its state is the committed one; the other index is being brought up to date
};

struct dbLockEntry {
    uint32_t lock;       // dbLockState
    uint32_t mutator;    // dbMutatorState
    uint32_t committing; // dbCommitState
    int32_t threadId;
    uint64_t ticket; // when it began to wait: the oldest waiter goes first
};

struct dbLockSlot {
    int32_t busy;     // entries in use, so that idle slots are passed over quickly
    int32_t counted;  // the open counts in the monitor's users
    int32_t recovers;       // the open may write the file, so it drops a dead writer's changes
    int32_t readsCommitted; // the open reads the committed root (concurrent-read mode)
    dbLockEntry entries[dbLockEntriesPerSlot];
};

struct dbLockTable {
    dbSharedSectionState section; // the monitor's main section
    uint64_t nextTicket;
    uint64_t stateMark; // drawn by the initialiser; every open of this state holds its mark
    int32_t slotsInUse;    // slots below this have been claimed since initialisation
    int32_t needsRecovery; // a writer died: its changes are to be dropped before the next use
    int32_t mutatorReady;  // made by a concurrent-update initialiser
    dbLockSlot perSlot[dbPresenceSlots];
};

struct dbMonitor;

class dbLockManager {
public:
    dbLockManager() = default;
    dbLockManager(const dbLockManager &) = delete;
    dbLockManager &operator=(const dbLockManager &) = delete;

    // Binds to a monitor whose lock table reads as zeros and makes its
    // section; with `mutator` the mutator section of the concurrent-update
    // mode is made too.
    bool create(dbMonitor *monitor, bool mutator);
    // Binds to a monitor made by another process; false when its section, or
    // the mutator section that `mutator` asks for, was never made.
    bool open(dbMonitor *monitor, bool mutator);
    // With the election held, before anything of the monitor is written:
    // whether it is the state that every other attached open of the file
    // uses. Objects of this user that a dead process left beside the live
    // opens of another user are not.
    static bool usedByEveryOtherOpen(const dbMonitor *monitor, const dbInitMutex &election);
    dbSharedCriticalSection &section() { return cs; }
    // Whether the monitor was made by a concurrent-update initialiser.
    bool madeForConcurrentUpdate() const { return table->mutatorReady != 0; }

    // With the election held: marks the election's open as one of this
    // state, takes a presence slot of the election's file and drops what an
    // earlier holder of it left behind; -1 (and no slot taken) when no slot
    // is free. `recovers`: this open may write the file and so drop the
    // changes of a writer that died. `readsCommitted`: its
    // transactions read the committed root, which a commit rewrites once it
    // has flipped, so its shared locks are never granted while a commit is in
    // progress.
    int attach(dbInitMutex &election, bool recovers, bool readsCommitted = false);
    // Inside the section: this open's part of the users count, kept with
    // the slot so that a dead process's goes with the rest of its share.
    void countUser();
    void uncountUser();
    // Gives the slot up; the open holds nothing any more.
    void detach();
    int slot() const { return ownSlot; }
    // Whether another open, of any process, has a presence slot of the file.
    bool othersAttached() const;

    // How often a waiter looks for dead holders.
    void setCheckInterval(unsigned msec) { checkInterval = msec; }
    // Run inside the section when a dead process is found to have held the
    // write lock, a commit or the mutator section.
    void setWriterGone(void (*fn)(void *), void *arg)
    {
        writerGoneFn = fn;
        writerGoneArg = arg;
    }
    // Run inside the section before a thread first waits for a lock.
    void setBeforeWait(void (*fn)(void *), void *arg)
    {
        beforeWaitFn = fn;
        beforeWaitArg = arg;
    }

    // The calls below take the entry of a thread context: -1 while the
    // context has none; it gets one with its first lock and loses it when
    // release leaves it nothing. Each waits as long as it takes.
    // While a dead writer's changes wait to be dropped, a reader that can
    // drop them is given the write lock instead, so that nobody reads while
    // it does: then the result is true, and writeToShared follows.
    bool lockShared(int &entry, int32_t threadId);
    // A fresh write lock, or an upgrade when the entry holds a shared lock;
    // false when another thread already waits to upgrade (a deadlock).
    bool lockWrite(int &entry, int32_t threadId);
    void lockMutator(int &entry, int32_t threadId);
    // Inside the section. Commit: the write lock becomes a shared one marked
    // as committing. Threads that wait for a shared lock join it once its
    // flip has made its state the committed one (those that read the
    // committed root only once it has ended), so that no reader reads a
    // state that a committer dying before its flip leaves uncommitted.
    void downgrade(int entry);
    void flipped(int entry);
    void commitEnded(int entry);
    // Inside the section: the write lock taken to recover becomes a shared one.
    void writeToShared(int entry);
    void release(int &entry);
    bool holdsWrite(int entry) const;

    // Inside the section: whether the file may be marked clean, that is no
    // write lock, commit or mutator section is held by anybody (dead or
    // alive) and no dead writer's changes wait to be dropped.
    bool noWriterAnywhere() const;
    bool recoveryNeeded() const;
    void recoveryDone();
    // Inside the section: drops the share of every open whose process is
    // gone; true when there was one.
    bool dropDeadOpens();

private:
    bool bind(dbMonitor *monitor);
    dbLockEntry &own(int entry) const;
    int claimEntry(int32_t threadId);
    void queue(int &entry, int32_t threadId, dbLockState lock);
    void freeIfIdle(int &entry);
    void waitFor(int entry, bool (*granted)(const dbLockEntry &), bool reader = false);
    bool readerHeldBack(const dbLockSlot &slot, uint32_t commits) const;
    uint32_t commitsInProgress() const;
    void dispatch();
    void grantWaitingReaders();
    void dropSlot(int s);
    void recount();
    static void repair(void *self);

    dbMonitor *monitor = nullptr;
    dbLockTable *table = nullptr;
    dbSharedCriticalSection cs;
    dbPresenceSlot presence;
    int ownSlot = dbNoPresenceSlot;
    bool recovers = false;
    unsigned checkInterval = 100;
    uint32_t lastCheck = 0;
    void (*writerGoneFn)(void *) = nullptr;
    void *writerGoneArg = nullptr;
    void (*beforeWaitFn)(void *) = nullptr;
    void *beforeWaitArg = nullptr;
};
