// Shadow-index commit, rollback and recovery, and the delayed commit.
//
// 1. The committed state is what the header's committedRoot names: that
//    root's index and the objects its live entries name, bitmap pages
//    included. None of it is written while it is committed. The first change
//    of an object in a transaction (getObjectForUpdate, putInternalObject)
//    moves it to fresh space and repoints the working index only; the space
//    of a committed object is freed in the working copies of the bitmap pages
//    alone (cloneBitmap, then the commit's release). The one write in place:
//    repairTableChains clears the next id of a table's last row, which in
//    files of earlier versions can name a record that was never committed.
// 2. Every change of a working entry of a committed id marks its index page
//    in the monitor's dirty-page map; commit and rollback visit only those
//    pages, the last, partial page of the committed index and the ids beyond
//    it.
// 3. A commit (commitContext; its crash points in brackets), with c the
//    committed root and w the working one:
//    a. [commit.start] a working index that outgrew the committed area gets
//       an area of its capacity for the next working index, and the
//       committed area is released;
//    b. in the section, the write lock becomes a shared lock marked as
//       committing (in the concurrent-update mode the monitor's
//       committedRoot turns to w here);
//    c. the space of every committed object the transaction replaced or
//       freed is released in the working bitmap pages;
//    d. [commit.beforeFirstFlush] the first flush puts all of the new state
//       on the disk but the flip;
//    e. [commit.afterFirstFlush, commit.flip] in the section, the flip: w is
//       written to the header's committedRoot, one 32-bit word through the
//       file, and the lock entry is marked as flipped;
//    f. [commit.afterFlip] the second flush puts the flip on the disk
//       [commit.afterSecondFlush];
//    g. c becomes the working root and its index is brought up to date from
//       the newly committed one, a changed page at a time (whole when the
//       index grew);
//    h. in the section the commit ends: its lock entry is no longer marked,
//       the monitor's committedRoot turns to w (unless it did at b) and
//       commitCount grows; then the shared lock is released.
//    A process that dies before e leaves the old state, from e on the new
//    one; a machine that stops between e and f may come back with either,
//    both whole on the disk since d.
// 4. A write that fails stops the process (writeFailed) before the commit
//    returns: no commit that did not reach the disk passes for one.
// 5. Recovery (recover: at the open of a dirty file, and once a writer is
//    found dead, in the next transaction of an open that may write, before
//    anybody reads the working index) rebuilds the working root from the
//    committed one and copies back every working entry that differs,
//    dropping whatever an unfinished transaction changed.
// 6. What a reader sees. A transaction reads one state from its first read
//    to its end: its view of the index is set, in the section, when it takes
//    its first lock, and kept. It reads the working index (the committed one
//    in a concurrent-read open, and in a read-only one while a dead writer's
//    changes wait to be dropped), which equals the committed one whenever a
//    reader is let in: nobody holds the write lock or the mutator section
//    then, nor a commit before its flip; a commit brings it up to date at g,
//    a rollback puts it back, recovery drops a dead writer's changes. A
//    reader that waits while a commit runs is let in once the flip has made
//    the commit's state the committed one, and reads the index just
//    committed, which the commit no longer changes; readers of the committed
//    root wait for the commit's end, as at g it rewrites the index they read.
// 7. Order. A thread takes its lock from the lock manager before it reads the
//    file and keeps it to the end of its transaction; a commit keeps it from a
//    to h (made a shared lock at b), so the next writer starts after h.
//    Process-local mutexes come first: the delayed commit's start-timer
//    mutex, then its bookkeeping mutex, then the shared section, inside which
//    nothing else is taken. The section is held for no wait: lock waits leave
//    it, and a commit waits for a backup outside it. A commit flushes outside
//    it; close flushes inside it, so that no writer begins before the file is
//    marked clean.
// 8. With a commit delay, commit hands the context, write lock and all, to
//    the commit thread, which commits it holding the start-timer mutex. The
//    context's thread takes a commit that has not started back at its next
//    transaction start and goes on with it, or runs it at a rollback, and
//    waits for one in progress: two threads never work in one context.
#include "database.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "schema/table_row.h"
#include "storage/crash_points.h"
#include "storage/index_pages.h"
#include "storage/row_membership.h"
#include "storage/row_walk.h"

void (*dbCrashPoint)(const char *name) = nullptr;

namespace {
// Copies index entries [from, to) page by page through the file, leaving
// alone the pages that already match. Written beside the view, a copied page
// costs the next flush no write-protection unless the next transaction
// changes it again; an unchanged page is not written at all. 0 or an errno.
int copyChangedEntries(dbMappedFile &file, offs_t *dst, const offs_t *src, oid_t from, oid_t to)
{
    while (from < to) {
        oid_t end = std::min<oid_t>(to, (from / dbHandlesPerPage + 1) * dbHandlesPerPage);
        size_t bytes = (size_t)(end - from) * sizeof(offs_t);
        if (memcmp(dst + from, src + from, bytes) != 0) {
            if (int rc = file.store((size_t)((char *)(dst + from) - file.getBase()), src + from, bytes))
                return rc;
        }
        from = end;
    }
    return 0;
}
} // namespace

void dbDatabase::commit()
{
    dbDatabaseThreadContext *ctx = threadContext.get();
    if (ctx == nullptr)
        return;
    if (commitDelay != 0) {
        dbCriticalSection guard(delayedCommitStopTimerMutex);
        if (ctx->commitDelayed)
            return; // nothing began since: that commit is on its way
    }
    if (ctx->writeAccess && writeLockRevoked(ctx))
        fatalError(LockRevoked, "Lock is revoked by some other client");
    bool work;
    {
        dbSharedSectionGuard section(cs);
        work = modified && !monitor->commitInProgress &&
               (monitor->forceCommit || ctx->writeAccess || ctx->mutatorLocked ||
                ctx->savedCommitCount == monitor->commitCount);
    }
    if (work) {
        if (!ctx->writeAccess)
            beginTransaction(ctx->mutatorLocked ? dbUpdateLock : dbExclusiveLock);
        if (commitDelay != 0) {
            // The transaction ends here for this thread; the commit thread
            // only writes it, and never touches this thread's cursors.
            resetCursors(ctx);
            dbCriticalSection guard(delayedCommitStartTimerMutex);
            {
                dbCriticalSection bookkeeping(delayedCommitStopTimerMutex);
                delayedCommitContext = ctx;
                ctx->commitDelayed = true;
            }
            delayedCommitStartTimerEvent.signal();
        } else {
            commitContext(ctx);
        }
    } else if (ctx->writeAccess || ctx->readAccess || ctx->mutatorLocked) {
        endTransaction(ctx);
    }
}

void dbDatabase::commitContext(dbDatabaseThreadContext *ctx)
{
    const int c = header->committedRoot;
    const int w = 1 - c;
    const bool indexGrew = header->root[w].indexSize > header->root[c].indexSize;

    if (dbCrashPoint)
        dbCrashPoint("commit.start");
    if (indexGrew) {
        // The next working index will not fit the committed area: give it an
        // area of the grown capacity and free the old one at this commit.
        offs_t newPos = allocate(header->root[w].indexSize * sizeof(offs_t));
        header->root[w].shadowIndex = newPos;
        header->root[w].shadowIndexSize = header->root[w].indexSize;
        cloneBitmap(header->root[c].index, header->root[c].indexSize * sizeof(offs_t));
        deallocate(header->root[c].index, header->root[c].indexSize * sizeof(offs_t));
    }
    {
        dbSharedSectionGuard section(cs);
        dbAssertText(ctx->writeAccess, "ctx->writeAccess");
        if (accessType == dbConcurrentUpdate)
            monitor->committedRoot = w;
        downgradeWriteLock(ctx);
    }

    // Release the space of every committed object this transaction replaced.
    offs_t *committed = index[c];
    offs_t *working = currIndex;
    const oid_t committedSize = committedIndexSize;
    const uint32_t *dirty = monitor->dirtyPagesMap;
    const oid_t wholePages = committedSize / dbHandlesPerPage;
    auto release = [&](oid_t oid) {
        offs_t pos = committed[oid];
        if (pos != working[oid] && !dbIndexEntry::isFree(pos)) {
            const int kind = dbIndexEntry::kind(pos);
            const offs_t at = dbIndexEntry::position(pos);
            offs_t size = kind != dbRecordObject ? dbInternalObjectSize[kind] : ((dbRecord *)(baseAddr + at))->size;
            if (mayRelease(at, size))
                deallocate(at, size);
            // The release may have moved the mapping.
            committed = index[c];
            working = currIndex;
        }
    };
    for (oid_t page = 0; page < wholePages; page++) {
        if (dirty[page >> 5] & (1u << (page & 31))) {
            for (oid_t oid = page * dbHandlesPerPage, end = oid + dbHandlesPerPage; oid < end; oid++)
                release(oid);
        }
    }
    for (oid_t oid = wholePages * dbHandlesPerPage; oid < committedSize; oid++)
        release(oid);

    if (dbCrashPoint)
        dbCrashPoint("commit.beforeFirstFlush");
    // A commit that did not reach the disk must never pass for one.
    if (int rc = file.flush())
        writeFailed(rc);
    if (dbCrashPoint)
        dbCrashPoint("commit.afterFirstFlush");
    int flipRc;
    {
        dbSharedSectionGuard section(cs);
        while (monitor->backupInProgress)
            section.outside([this] { backupCompletedEvent.wait(dbWaitForever); });
        if (dbCrashPoint)
            dbCrashPoint("commit.flip");
        // The flip goes through the file: stored through the view, it would
        // cost a write fault now and a write-protection of the header page at
        // the second flush, more than the write itself.
        const uint32_t flipped = (uint32_t)w;
        flipRc = file.store(offsetof(dbFileHeader, committedRoot), &flipped, sizeof flipped);
        if (flipRc == 0)
            locks.flipped(ctx->lockEntry); // its state is the committed one: readers may join
    }
    if (flipRc != 0)
        writeFailed(flipRc);
    if (dbCrashPoint)
        dbCrashPoint("commit.afterFlip");
    if (int rc = file.flush())
        writeFailed(rc);
    if (dbCrashPoint)
        dbCrashPoint("commit.afterSecondFlush");

    // The old committed root becomes the next working root.
    dbRootRecord &oldRoot = header->root[c];
    dbRootRecord &newRoot = header->root[w];
    // Stored only when they change, so that a commit of updates alone
    // leaves the header page clean for the next commit's first flush.
    if (oldRoot.indexUsed != currIndexSize)
        oldRoot.indexUsed = currIndexSize;
    if (oldRoot.freeList != newRoot.freeList)
        oldRoot.freeList = newRoot.freeList;
    uint32_t *dirtyMap = monitor->dirtyPagesMap;
    const size_t dirtyWords = (currIndexSize + 32767) / 32768;
    // The new state is durable already; a working index left half copied is
    // not, so a failed copy stops the process and the next open recovers.
    auto copied = [this](int rc) {
        if (rc != 0)
            writeFailed(rc);
    };
    if (!indexGrew) {
        offs_t *src = (offs_t *)(baseAddr + newRoot.index);
        offs_t *dst = (offs_t *)(baseAddr + oldRoot.index);
        for (oid_t page = 0; page < wholePages; page++) {
            if (dirtyMap[page >> 5] & (1u << (page & 31))) {
                dirtyMap[page >> 5] &= ~(1u << (page & 31));
                copied(copyChangedEntries(file, dst, src, page * dbHandlesPerPage, (page + 1) * dbHandlesPerPage));
            }
        }
        if (currIndexSize > wholePages * dbHandlesPerPage) {
            oid_t from = wholePages * dbHandlesPerPage;
            copied(copyChangedEntries(file, dst, src, from, currIndexSize));
            for (size_t word = wholePages >> 5; word < dirtyWords; word++)
                dirtyMap[word] = 0;
        }
    } else {
        oldRoot.index = newRoot.shadowIndex;
        oldRoot.indexSize = newRoot.shadowIndexSize;
        oldRoot.shadowIndex = newRoot.index;
        oldRoot.shadowIndexSize = newRoot.indexSize;
        copied(file.store(oldRoot.index, baseAddr + newRoot.index, currIndexSize * sizeof(offs_t)));
        memset(dirtyMap, 0, dirtyWords * sizeof(uint32_t));
    }
    {
        dbSharedSectionGuard section(cs);
        modified = false;
        monitor->forceCommit = 0;
        locks.commitEnded(ctx->lockEntry);
        if (accessType != dbConcurrentUpdate)
            monitor->committedRoot = w;
        monitor->commitCount += 1;
        // Unlinked records were forgotten as they went; the rest holds.
        dbListHeadsCommitted(this, monitor->commitCount - 1, monitor->commitCount);
    }
    // The next transaction works on the new working index.
    index[0] = (offs_t *)(baseAddr + header->root[0].index);
    index[1] = (offs_t *)(baseAddr + header->root[1].index);
    currIndex = index[c];
    committedIndexSize = currIndexSize;
    if (ctx->writeAccess || ctx->readAccess || ctx->mutatorLocked)
        endTransaction(ctx);
}

void dbDatabase::rollback()
{
    dbDatabaseThreadContext *ctx = threadContext.get();
    dbAssertText(ctx != nullptr, "ctx != NULL");
    if (commitDelay != 0) {
        // What commit returned from is committed before anything is rolled
        // back; a delayed commit that has not started runs here and now.
        bool pending;
        {
            dbCriticalSection guard(delayedCommitStopTimerMutex);
            pending = reclaimDelayedCommit(ctx);
        }
        if (pending)
            commitContext(ctx);
    }
    if (modified &&
        (monitor->forceCommit || ctx->writeAccess || ctx->mutatorLocked ||
         ctx->savedCommitCount == monitor->commitCount)) {
        if (!ctx->writeAccess && !ctx->mutatorLocked)
            beginTransaction(dbExclusiveLock);
        currRBitmapPage = currPBitmapPage = dbFirstBitmapId;
        currRBitmapOffs = currPBitmapOffs = 0;
        const int c = header->committedRoot;
        const int w = 1 - c;
        dbRootRecord &cr = header->root[c];
        dbRootRecord &wr = header->root[w];
        const oid_t pages = (committedIndexSize + dbHandlesPerPage - 1) / dbHandlesPerPage;
        offs_t *committed = (offs_t *)(baseAddr + cr.index);
        uint32_t *dirtyMap = monitor->dirtyPagesMap;
        if (wr.index == cr.shadowIndex) {
            offs_t *working = (offs_t *)(baseAddr + wr.index);
            for (oid_t page = 0; page < pages; page++) {
                if (dirtyMap[page >> 5] & (1u << (page & 31)))
                    memcpy(working + page * dbHandlesPerPage, committed + page * dbHandlesPerPage, dbPageSize);
            }
        } else {
            memcpy(baseAddr + cr.shadowIndex, committed, (size_t)pages * dbPageSize);
        }
        wr.indexSize = cr.shadowIndexSize;
        wr.indexUsed = cr.indexUsed;
        wr.freeList = cr.freeList;
        wr.index = cr.shadowIndex;
        memset(dirtyMap, 0, ((currIndexSize + 32767) / 32768) * sizeof(uint32_t));
        {
            dbSharedSectionGuard section(cs);
            modified = false;
            monitor->forceCommit = 0;
            monitor->commitCount += 1;
        }
        // Our own view of the index must follow the working root back.
        index[0] = (offs_t *)(baseAddr + header->root[0].index);
        index[1] = (offs_t *)(baseAddr + header->root[1].index);
        currIndex = index[w];
        currIndexSize = wr.indexUsed;
        committedIndexSize = cr.indexUsed;
        repairTableChains();
    }
    if (monitor->users != 0)
        endTransaction(ctx);
}

// A new row is linked into a copy of the last one, but files written by
// earlier versions, which linked it in place, may end a committed chain at a
// record that never was committed.
void dbDatabase::repairTableChains()
{
    auto repair = [this](oid_t tableId) {
        char *table = baseAddr + currIndex[tableId];
        oid_t last = dbTableRow::get(table, dbTableRow::lastRow);
        if (last != 0) {
            dbRecord *rec = (dbRecord *)(baseAddr + currIndex[last]);
            if (rec->next != 0)
                rec->next = 0;
        }
    };
    repair(dbMetaTableId);
    // The repairs write a link of a record in place, and move nothing.
    const char *meta = baseAddr + currIndex[dbMetaTableId];
    for (dbRowWalk tables(dbRecords::current(this), dbTableRow::get(meta, dbTableRow::firstRow)); tables.current() != 0;
         tables.next())
        repair(tables.current());
}

void dbDatabase::recover()
{
    const int c = header->committedRoot;
    const int w = 1 - c;
    header->size = file.getSize();
    dbRootRecord &cr = header->root[c];
    dbRootRecord &wr = header->root[w];
    wr.indexUsed = cr.indexUsed;
    wr.freeList = cr.freeList;
    wr.index = cr.shadowIndex;
    wr.indexSize = cr.shadowIndexSize;
    wr.shadowIndex = cr.index;
    wr.shadowIndexSize = cr.indexSize;
    index[0] = (offs_t *)(baseAddr + header->root[0].index);
    index[1] = (offs_t *)(baseAddr + header->root[1].index);
    currIndex = index[w];
    const offs_t *committed = index[c];
    offs_t *working = currIndex;
    forEachDifferingIndexPage(working, committed, cr.indexUsed, [&](oid_t from, oid_t count) {
        memcpy(working + from, committed + from, count * sizeof(offs_t));
        return true;
    });
    currIndexSize = wr.indexUsed;
    committedIndexSize = cr.indexUsed;
    repairTableChains();
}

void dbDatabase::precommit()
{
    dbAssertText(accessType != dbConcurrentUpdate, "accessType != dbConcurrentUpdate");
    dbDatabaseThreadContext *ctx = threadContext.get();
    if (ctx != nullptr && (ctx->writeAccess || ctx->readAccess)) {
        ctx->savedCommitCount = monitor->commitCount;
        endTransaction(ctx);
    }
}

// ---- delayed commit

void dbDatabase::delayedCommitProc(void *arg)
{
    static_cast<dbDatabase *>(arg)->delayedCommit();
}

void dbDatabase::delayedCommit()
{
    // Held throughout but while the thread waits for a commit to start.
    dbCriticalSection held(delayedCommitStartTimerMutex);
    commitThreadSyncEvent.signal();
    while (!stopDelayedCommitThread) {
        delayedCommitStartTimerEvent.waitWhileUnlocking(delayedCommitStartTimerMutex);
        delayedCommitStartTimerEvent.reset();
        bool deferred = false;
        {
            dbCriticalSection guard(delayedCommitStopTimerMutex);
            if (__atomic_load_n(&monitor->nStarting, __ATOMIC_SEQ_CST) == 0) {
                commitTimerStarted = dbGetTickCount();
                deferred = true;
            }
        }
        if (deferred && !stopDelayedCommitThread) {
            delayedCommitStopTimerEvent.wait(commitTimeout * 1000);
            delayedCommitStopTimerEvent.reset();
        }
        dbDatabaseThreadContext *ctx = nullptr;
        {
            dbCriticalSection guard(delayedCommitStopTimerMutex);
            ctx = delayedCommitContext;
            if (ctx != nullptr) {
                commitTimeout = commitDelay;
                delayedCommitContext = nullptr;
            }
        }
        if (ctx == nullptr)
            continue;
        // The context's own thread waits in its next transaction start, or
        // in a rollback, until this commit is done (this thread holds the
        // start-timer mutex meanwhile).
        threadContext.set(ctx);
        commitContext(ctx);
        threadContext.set(nullptr);
        bool remove;
        {
            dbCriticalSection guard(delayedCommitStopTimerMutex);
            ctx->commitDelayed = false;
            remove = ctx->removeWhenCommitted;
        }
        if (remove) {
            dbCriticalSection guard(threadContextListMutex);
            delete ctx;
        }
    }
}

// Under the bookkeeping mutex. Returns once the commit thread is not
// committing ctx's last transaction; true when that commit had not started
// and now belongs to the caller again.
bool dbDatabase::reclaimDelayedCommit(dbDatabaseThreadContext *ctx)
{
    while (ctx->commitDelayed && delayedCommitContext != ctx) {
        // The commit thread holds the start-timer mutex until it is done.
        delayedCommitStopTimerMutex.unlock();
        delayedCommitStartTimerMutex.lock();
        delayedCommitStartTimerMutex.unlock();
        delayedCommitStopTimerMutex.lock();
    }
    if (!ctx->commitDelayed)
        return false;
    delayedCommitContext = nullptr;
    ctx->commitDelayed = false;
    return true;
}

// A transaction start with a commit delay: a thread whose own commit still
// waits for its delay takes it back and goes on with its changes; one whose
// commit is being written waits for it, so two threads never work in one
// context at once.
void dbDatabase::enterTransactionStart(dbDatabaseThreadContext *ctx)
{
    dbCriticalSection guard(delayedCommitStopTimerMutex);
    // Other processes read the count too; a process that dies inside a start
    // leaves it raised, which only makes delayed commits run at once.
    __atomic_add_fetch(&monitor->nStarting, 1, __ATOMIC_SEQ_CST);
    if (reclaimDelayedCommit(ctx)) {
        if (commitTimerStarted != 0) {
            unsigned elapsed = (dbGetTickCount() - commitTimerStarted) / 1000;
            commitTimeout = commitTimeout > elapsed ? commitTimeout - elapsed : 0;
        }
        delayedCommitStopTimerEvent.signal(); // the commit thread stops waiting for it
    }
}

void dbDatabase::leaveTransactionStart()
{
    __atomic_sub_fetch(&monitor->nStarting, 1, __ATOMIC_SEQ_CST);
}

void dbDatabase::resetCursors(dbDatabaseThreadContext *ctx)
{
    while (!ctx->cursors.isEmpty()) {
        dbCursorLink *cursor = static_cast<dbCursorLink *>(ctx->cursors.next);
        cursor->resetCursor();
        if (ctx->cursors.next == cursor) // a cursor that did not unlink itself
            cursor->unlink();
    }
}
