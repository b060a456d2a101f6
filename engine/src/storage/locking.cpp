// Transaction start and end: the locks of the lock manager, the mapping of
// the file and the view of the index a transaction works on.
#include "database.h"

// Under the main section, with a lock held and the file mapped: a writer
// died (inside its transaction or its commit), so its uncommitted changes
// are dropped as at open, and what its flip made durable stays.
void dbDatabase::recoverAfterDeadWriter()
{
    recover();
    monitor->committedRoot = header->committedRoot;
    locks.recoveryDone();
}

// Under the main section, when a dead writer is found: readers of the
// committed root go back to the root the file has.
void dbDatabase::writerGone(void *self)
{
    dbDatabase *db = static_cast<dbDatabase *>(self);
    if (db->header != nullptr)
        db->monitor->committedRoot = db->header->committedRoot;
}

void dbDatabase::beforeLockWait(void *self)
{
    dbDatabase *db = static_cast<dbDatabase *>(self);
    if (db->commitDelay != 0)
        db->delayedCommitStopTimerEvent.signal();
}

// Under the main section: commit keeps a shared lock while it writes, and
// the readers that waited for the writer join it once it has flipped.
void dbDatabase::downgradeWriteLock(dbDatabaseThreadContext *ctx)
{
    locks.downgrade(ctx->lockEntry);
    ctx->writeAccess = false;
    ctx->readAccess = true;
}

bool dbDatabase::writeLockRevoked(const dbDatabaseThreadContext *ctx) const
{
    return !locks.holdsWrite(ctx->lockEntry);
}

bool dbDatabase::beginTransaction(dbLockType mode)
{
    dbDatabaseThreadContext *ctx = threadContext.get();
    dbAssertText(ctx != nullptr, "ctx != NULL");

    if (commitDelay != 0 && mode != dbUpdateLock)
        enterTransactionStart(ctx);

    // Set when this call took the context's first lock of its transaction,
    // or made its shared lock the write lock: the view of the index is chosen
    // then, and kept by every later call of the transaction, so that one
    // transaction reads one committed state from its first read to its end.
    bool fresh = false;
    bool recoveringReader = false;
    if (accessType == dbConcurrentUpdate && mode != dbUpdateLock) {
        if (!ctx->mutatorLocked) {
            locks.lockMutator(ctx->lockEntry, ctx->threadId);
            ctx->mutatorLocked = true;
            fresh = true;
        }
    } else if (mode != dbSharedLock) {
        if (ctx->writeAccess) {
            if (writeLockRevoked(ctx))
                fatalError(LockRevoked, "Lock is revoked by some other client");
        } else {
            dbAssertText(accessType != dbReadOnly && accessType != dbConcurrentRead,
                         "accessType != dbReadOnly && accessType != dbConcurrentRead");
            if (!locks.lockWrite(ctx->lockEntry, ctx->threadId))
                fatalError(Deadlock, "Deadlock is caused by upgrading shared locks to exclusive");
            ctx->readAccess = false;
            ctx->writeAccess = true;
            fresh = true;
        }
    } else if (!ctx->readAccess && !ctx->writeAccess) {
        recoveringReader = locks.lockShared(ctx->lockEntry, ctx->threadId);
        ctx->readAccess = true;
        fresh = true;
    }

    if (mode == dbUpdateLock)
        return true;
    if (commitDelay != 0)
        leaveTransactionStart();
    if (!remapIfNeeded())
        return false;
    if (!fresh)
        return true;
    dbSharedSectionGuard section(cs);
    // Only a holder of the write lock or the mutator section drops a dead
    // writer's changes: nobody else reads while it does.
    bool exclusive = ctx->writeAccess || ctx->mutatorLocked || recoveringReader;
    if (locks.recoveryNeeded()) {
        // The root the file has committed is the one to read, whatever the
        // dead writer had set.
        monitor->committedRoot = header->committedRoot;
        if (exclusive && accessType != dbReadOnly && accessType != dbConcurrentRead)
            recoverAfterDeadWriter();
    }
    if (recoveringReader)
        locks.writeToShared(ctx->lockEntry);
    // A read-only open cannot drop a dead writer's changes from the working
    // index: until somebody has, it reads the committed one.
    setCurrentView(accessType == dbConcurrentRead || (accessType == dbReadOnly && locks.recoveryNeeded()));
    return true;
}

void dbDatabase::setCurrentView(bool committedIndex)
{
    index[0] = (offs_t *)(baseAddr + header->root[0].index);
    index[1] = (offs_t *)(baseAddr + header->root[1].index);
    int c = monitor->committedRoot;
    if (committedIndex) {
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
        // The file must be the one whose locks this open holds.
        if (rc == 0 && !file.isFile(initMutex.device(), initMutex.inode())) {
            file.close();
            handleError(DatabaseOpenError, "Database file was replaced while it was opened");
            endTransaction(threadContext.get());
            return false;
        }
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
    locks.release(ctx->lockEntry);
    ctx->writeAccess = false;
    ctx->readAccess = false;
    ctx->mutatorLocked = false;
}
