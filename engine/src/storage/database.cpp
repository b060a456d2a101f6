// The database object: construction, open with its kernel objects and header
// checks, thread contexts, close and the error handler.
#include "database.h"

#include "index/index_checks.h"
#include "storage/crash_points.h"
#include "storage/open_checks.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

void (*dbDatabaseThreadContext::destroyCompiler)(dbCompiler *) = nullptr;

int32_t dbCurrentThreadId()
{
    return (int32_t)syscall(SYS_gettid);
}

dbDatabaseThreadContext::dbDatabaseThreadContext() : threadId(dbCurrentThreadId()) {}

dbDatabaseThreadContext::~dbDatabaseThreadContext()
{
    if (compiler != nullptr && destroyCompiler != nullptr)
        destroyCompiler(compiler);
}

namespace {

// Kernel object names come from the user and the file's device and inode,
// so every path, link or mount that reaches one file finds the same objects
// and two files never share them.
std::string kernelObjectPrefix(uint64_t device, uint64_t inode, unsigned user = getuid())
{
    char buf[80];
    snprintf(buf, sizeof buf, "/stockora-%u-%llx-%llx", user, (unsigned long long)device,
             (unsigned long long)inode);
    return buf;
}

uint64_t roundUp(uint64_t x, uint64_t n) { return (x + n - 1) / n * n; }

const char *const eventSuffixes[] = {".bce", ".dce"};

const char *const writeFailedText = "Failed to write changes to the database file";

// The refusal of an open that met another program's lock on the file.
std::string foreignLockRefusal(const dbForeignLock &lock)
{
    const std::string text = "Database file is locked by another program";
    return lock.pid > 0 ? text + " (process " + std::to_string(lock.pid) + ")" : text;
}

} // namespace

dbDatabase::dbDatabase(dbAccessType type, size_t dbInitSize, size_t dbExtensionQuantum,
                       size_t dbInitIndexSize, int nThreads)
    : accessType(type), initSize(dbInitSize), extensionQuantum(dbExtensionQuantum),
      initIndexSize(dbInitIndexSize)
{
    if (nThreads == 0) {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        nThreads = n > 0 ? (int)n : 1;
    }
    parThreads = std::min(nThreads, 64);
    bitmapPageAvailableSpace = new int32_t[dbFirstUserId];
    std::fill(bitmapPageAvailableSpace, bitmapPageAvailableSpace + dbFirstUserId, dbMaxHint);
}

dbDatabase::~dbDatabase()
{
    delete[] bitmapPageAvailableSpace;
    dbCriticalSection guard(threadContextListMutex);
    while (!threadContextList.isEmpty())
        delete static_cast<dbDatabaseThreadContext *>(threadContextList.next);
}

namespace {

// What the handler writes for an error class, and what it does then.
struct ErrorReport {
    std::string text; // without the line end
    bool written = true;
    bool lineEnd = true;
    bool stops = false;
};

std::string formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char *format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

ErrorReport errorReport(dbDatabase::dbErrorClass error, const char *msg, int arg)
{
    const char *text = msg ? msg : "";
    ErrorReport r;
    switch (error) {
    case dbDatabase::QueryError:
        r.text = formatted("%s in position %d", text, arg);
        break;
    case dbDatabase::ArithmeticError:
        r.text = text;
        r.stops = true;
        break;
    case dbDatabase::IndexOutOfRangeError:
        r.text = formatted("Index %d is out of range", arg);
        r.stops = true;
        break;
    case dbDatabase::DatabaseOpenError:
    case dbDatabase::InconsistentInverseReference:
        r.text = text;
        break;
    case dbDatabase::FileError: {
        char buf[256];
        r.text = formatted("%s: %s", text, formatSystemError(arg, buf, sizeof buf));
        r.stops = true;
        break;
    }
    case dbDatabase::OutOfMemoryError:
        r.text = formatted("Not enough memory: failed to allocate %d bytes", arg);
        r.stops = true;
        break;
    case dbDatabase::Deadlock:
        r.text = "Deadlock is caused by upgrading shared locks to exclusive";
        r.lineEnd = false;
        r.stops = true;
        break;
    case dbDatabase::NullReferenceError:
        r.text = "Null object reference is accessed";
        r.stops = true;
        break;
    case dbDatabase::LockRevoked:
        r.text = "Lock is revoked by some other client";
        r.lineEnd = false;
        r.stops = true;
        break;
    case dbDatabase::DatabaseReadOnly:
        r.text = "Attempt to modify readonly database";
        r.lineEnd = false;
        r.stops = true;
        break;
    default: // the file size limit and unknown classes: nothing
        r.written = false;
        break;
    }
    return r;
}

// The open's refusal of a file it could not open or make, with the system's
// reason when there is one (err 0: the path names no regular file).
std::string fileFailedText(int err)
{
    const char *text = "Failed to create database file";
    if (err == 0)
        return text;
    char buf[256];
    return formatted("%s: %s", text, formatSystemError(err, buf, sizeof buf));
}

} // namespace

void dbDatabase::handleError(dbErrorClass error, const char *msg, int arg)
{
    const ErrorReport r = errorReport(error, msg, arg);
    if (!r.written)
        return;
    {
        dbCriticalSection guard(lastErrorMutex);
        lastError = r.text;
    }
    fputs(r.text.c_str(), stderr);
    if (r.lineEnd)
        fputc('\n', stderr);
    if (!r.stops)
        return;
    fflush(stderr);
    if (queryErrorsReturn &&
        (error == ArithmeticError || error == IndexOutOfRangeError || error == NullReferenceError))
        return; // the evaluation that raised it makes its select fail
    stop(r.text);
}

void dbDatabase::fatalError(dbErrorClass error, const char *msg, int arg)
{
    handleError(error, msg, arg);
    stop(errorReport(error, msg, arg).text); // a handler that returns from a fatal class still stops here
}

void dbDatabase::writeFailed(int rc)
{
    fatalError(FileError, writeFailedText, rc);
}

void dbDatabase::outOfMemory(uint64_t size)
{
    // The message tells the size as a signed 32-bit number.
    fatalError(OutOfMemoryError, nullptr, (int)std::min<uint64_t>(size, 0x7FFFFFFF));
}

void dbDatabase::beforeFatalStop(const std::string &) {}

void dbDatabase::stop(const std::string &text)
{
    // The process ends once: an error while the application tells of one ends it at once.
    static std::atomic<bool> stopping{false};
    if (!stopping.exchange(true))
        beforeFatalStop(text);
    abort();
}

std::string dbDatabase::lastErrorText() const
{
    dbCriticalSection guard(lastErrorMutex);
    return lastError;
}

void dbDatabase::attachThread()
{
    if (threadContext.get() == nullptr) {
        dbDatabaseThreadContext *ctx = new dbDatabaseThreadContext;
        {
            dbCriticalSection guard(threadContextListMutex);
            threadContextList.link(ctx);
        }
        threadContext.set(ctx);
    }
}

void dbDatabase::detachThread(int flags)
{
    dbDatabaseThreadContext *ctx = threadContext.get();
    if (ctx == nullptr)
        return;
    if (flags & COMMIT) {
        commit();
    } else {
        {
            dbSharedSectionGuard section(cs);
            monitor->forceCommit = 1;
        }
        precommit();
    }
    if (flags & DESTROY_CONTEXT) {
        bool handedOver = false;
        if (commitDelay != 0) {
            dbCriticalSection guard(delayedCommitStopTimerMutex);
            if (ctx->commitDelayed) {
                ctx->removeWhenCommitted = true;
                handedOver = true;
            }
        }
        if (!handedOver) {
            dbCriticalSection guard(threadContextListMutex);
            delete ctx;
        }
        threadContext.set(nullptr);
    }
}

void dbDatabase::refreshCursors(oid_t id, bool removed)
{
    dbDatabaseThreadContext *ctx = threadContext.get();
    if (ctx == nullptr)
        return;
    for (dbL2List *l = ctx->cursors.next; l != &ctx->cursors;) {
        dbL2List *next = l->next; // a refresh may relink the cursor
        static_cast<dbCursorLink *>(l)->refreshCursor(id, removed);
        l = next;
    }
}

bool dbDatabase::openFailed(const char *msg)
{
    handleError(DatabaseOpenError, msg);
    return false;
}

void dbDatabase::removeNamedObjects()
{
    removeNamedObjects(objectPrefix);
}

void dbDatabase::removeNamedObjects(const std::string &prefix)
{
    for (const char *s : eventSuffixes)
        dbEvent::remove((prefix + s).c_str());
    dbSharedMemory::remove((prefix + ".dm").c_str());
}

std::string dbDatabase::sharedObjectPrefix(const char *fileName)
{
    return sharedObjectPrefix(fileName, (unsigned)getuid());
}

std::string dbDatabase::sharedObjectPrefix(const char *fileName, unsigned user)
{
    struct stat st;
    if (stat(fileName, &st) != 0)
        return kernelObjectPrefix(0, 0, user);
    return kernelObjectPrefix((uint64_t)st.st_dev, (uint64_t)st.st_ino, user);
}

bool dbDatabase::removeSharedObjects(const char *fileName)
{
    // Won as the initialiser, nobody is attached, and nobody attaches until
    // the election is given up. A file that is not there has no objects.
    dbInitMutex election;
    int rc = election.initialize(fileName);
    if (rc == 2)
        removeNamedObjects(kernelObjectPrefix(election.device(), election.inode()));
    election.close();
    return rc != 1;
}

void dbDatabase::closeNamedObjects()
{
    cs.close();
    backupCompletedEvent.close();
    delayedCommitStopTimerEvent.close();
    delayedCommitStartTimerEvent.close();
    commitThreadSyncEvent.close();
    backupInitEvent.close();
    shm.close();
    monitor = nullptr;
}

// A failed open leaves nothing behind: no lock, no binding, no mapping, so a
// later open in this process starts clean. An election it holds stays held
// to the end, so that nobody joins a shared state it leaves half made.
void dbDatabase::releaseAfterFailedOpen()
{
    dbDatabaseThreadContext *ctx = threadContext.get();
    if (ctx != nullptr && monitor != nullptr && header != nullptr) {
        if (modified && ctx->writeAccess)
            rollback();
        if (ctx->writeAccess || ctx->readAccess || ctx->mutatorLocked)
            endTransaction(ctx);
    }
    modified = false;
    unbindTables();
    if (ctx != nullptr) {
        threadContext.set(nullptr);
        dbCriticalSection guard(threadContextListMutex);
        delete ctx;
    }
    file.close();
    baseAddr = nullptr;
    header = nullptr;
    currIndex = index[0] = index[1] = nullptr;
    version = 0;
    locks.detach();
    presenceSlot = dbNoPresenceSlot;
    bool last = initMutex.detachAndCheckLast();
    closeNamedObjects();
    if (last) // whatever this open made or found, nobody else uses it now
        removeNamedObjects();
    initMutex.close();
}

// A header that holds nothing but zeros and the values a new file's layout
// writes first: a creation that did not finish. Anything else is data.
static bool isHalfCreated(const dbFileHeader *h)
{
    auto oneOf = [](uint32_t v, uint32_t a, uint32_t b) { return v == a || v == b; };
    if (h->committedRoot != 0 || h->initialized != 0 || h->dirty > 1)
        return false;
    if (!oneOf(h->versionMajor, 0, dbVersionMajor) || !oneOf(h->versionMinor, 0, dbVersionMinor))
        return false;
    if (!oneOf(h->root[0].index, 0, dbPageSize) || !oneOf(h->root[1].shadowIndex, 0, dbPageSize))
        return false;
    if (h->root[0].shadowIndex != h->root[1].index)
        return false;
    for (const dbRootRecord &r : h->root) {
        if (!oneOf(r.indexUsed, 0, dbFirstUserId) || r.freeList != 0)
            return false;
        if (r.indexSize % dbHandlesPerPage != 0 || r.shadowIndexSize % dbHandlesPerPage != 0)
            return false;
    }
    return h->root[1].index == 0 || h->root[1].index == dbPageSize + h->root[0].indexSize * sizeof(offs_t);
}

bool dbDatabase::checkHeader(bool clean)
{
    using namespace dbOpenChecks;
    const uint64_t size = file.getSize();
    const int c = header->committedRoot;
    const dbRootRecord &cr = header->root[c];
    const dbRootRecord &wr = header->root[1 - c];
    // The checks read every index entry, row and index page: the file is
    // read whole first, in file order, so that a cold file costs one read
    // rather than a wait at every fault. (Read by a thread beside the checks
    // it cost more: their faults then wait for it page by page.)
    file.readWhole();
    // A dirty file's working root is rebuilt by recovery; a clean one's is used as it is.
    std::string err = checkRoot(cr, size);
    if (err.empty() && clean)
        err = checkRoot(wr, size);
    if (err.empty() && clean)
        err = checkWorkingRoot(cr, wr);
    if (err.empty()) {
        const offs_t *committed = (const offs_t *)(baseAddr + cr.index);
        bool indicesDiffer = false;
        err = checkIndexEntries(baseAddr, cr, size, clean ? (const offs_t *)(baseAddr + wr.index) : nullptr,
                                &indicesDiffer);
        if (err.empty())
            err = checkFreeList(committed, cr);
        if (err.empty())
            err = checkTableChains(baseAddr, committed, cr.indexUsed, size, clean);
        if (err.empty())
            err = checkObjectSpace(baseAddr, cr, size);
        if (err.empty())
            err = dbIndexChecks::checkIndices(baseAddr, committed, cr.indexUsed, size);
        // Equal roots and equal entries: the working root's free list is the one just walked.
        if (err.empty() && indicesDiffer)
            err = "Database file was corrupted: working index differs from the committed index";
    }
    if (!err.empty()) {
        handleError(DatabaseOpenError, err.c_str());
        return false;
    }
    if (!clean) {
        // Recovery writes: what the schema step would refuse is found first,
        // in the committed state that recovery restores.
        currIndex = (offs_t *)(baseAddr + cr.index);
        currIndexSize = cr.indexUsed;
        const std::string refusal = schemaRefusal(true);
        currIndex = nullptr;
        currIndexSize = 0;
        if (!refusal.empty()) {
            handleError(DatabaseOpenError, refusal.c_str());
            return false;
        }
    }
    return true;
}

bool dbDatabase::open(const char *dbName, const char *fName, unsigned waitLockTimeoutMsec,
                      unsigned commitDelaySec)
{
    if (opened)
        close();
    static std::atomic<uint64_t> openCount{0};
    openStamp = ++openCount;
    waitLockTimeout = waitLockTimeoutMsec;
    databaseName = dbName;
    commitDelay = commitTimeout = 0;
    commitTimerStarted = 0;
    backupFileName.clear();
    opened = false;
    sharedRefused = false;
    {
        dbCriticalSection guard(lastErrorMutex);
        lastError.clear();
    }
    stopDelayedCommitThread = false;
    fileName = fName != nullptr ? fName : std::string(dbName) + ".qdb";
    const bool readonly = accessType == dbReadOnly || accessType == dbConcurrentRead;

    // The election and the presence locks are taken on the file itself, and
    // its identity names the shared objects: whatever path reaches the file,
    // every open of it shares one state.
    int rc = initMutex.initialize(fileName.c_str(), !readonly);
    if (rc == 0) {
        const std::string text =
            initMutex.fileFailed() ? fileFailedText(initMutex.fileError()) : "Failed to start database initialization";
        const dbForeignLock blocker = initMutex.blockedBy();
        initMutex.close();
        if (blocker.held)
            return openFailed(foreignLockRefusal(blocker).c_str());
        return openFailed(text.c_str());
    }
    objectPrefix = kernelObjectPrefix(initMutex.device(), initMutex.inode());
    const bool initializer = rc == 2;
    if (initializer) // nobody is attached: whatever exists is left by a dead process
        removeNamedObjects();
    auto fail = [&](const char *msg) {
        handleError(DatabaseOpenError, msg);
        releaseAfterFailedOpen();
        return false;
    };

    // The refusal of a joining open whose state the other opens do not use:
    // they are another user's, or another program holds a lock on the file
    // where the opens take theirs, which is named then.
    auto refuseBesideOthers = [&] {
        if (const dbForeignLock lock = initMutex.foreignLock(); lock.held)
            return fail(foreignLockRefusal(lock).c_str());
        sharedRefused = true;
        return fail("Database is open by another user");
    };

    // Only the initialiser makes the monitor. Another open that finds none of
    // its user's has the file open beside processes of another user, whose
    // objects it may not use: it is refused before it makes anything. An
    // object that is not this user's alone is never used.
    if (!shm.open(objectName(".dm").c_str(), sizeof(dbMonitor), initializer)) {
        if (!shm.refusal().empty())
            return fail(shm.refusal().c_str());
        if (!initializer && errno == ENOENT)
            return refuseBesideOthers();
        return fail("Failed to open database monitor");
    }
    monitor = (dbMonitor *)shm.get();
    // A joining open writes nothing, to the monitor or anywhere, until it
    // knows that every live open uses this monitor: one its user's dead
    // process left while another user's processes have the file open is not.
    if (!initializer && !dbLockManager::usedByEveryOtherOpen(monitor, initMutex))
        return refuseBesideOthers();
    if (!backupCompletedEvent.create(objectName(".bce").c_str(), false)) {
        const std::string &refusal = backupCompletedEvent.refusal();
        return fail(!refusal.empty() ? refusal.c_str() : "Failed to initialize database backup completed event");
    }
    if (commitDelaySec != 0) {
        if (!delayedCommitStopTimerEvent.create(objectName(".dce").c_str(), false)) {
            const std::string &refusal = delayedCommitStopTimerEvent.refusal();
            return fail(!refusal.empty() ? refusal.c_str() : "Failed to initialize delayed commit event");
        }
        delayedCommitStartTimerEvent.create(nullptr, false);
        commitThreadSyncEvent.create(nullptr, false);
    }
    backupInitEvent.create(nullptr, false);

    const uint64_t n = roundUp(std::max<uint64_t>(initIndexSize, dbFirstUserId), dbHandlesPerPage);
    uint64_t newFileSize = initSize != 0 ? initSize : 1024 * 1024;
    newFileSize = roundUp(std::max<uint64_t>(newFileSize, 16 * n), dbBitmapSegmentSize);

    std::fill(bitmapPageAvailableSpace, bitmapPageAvailableSpace + dbFirstUserId, dbMaxHint);
    currRBitmapPage = currPBitmapPage = dbFirstBitmapId;
    currRBitmapOffs = currPBitmapOffs = 0;
    reservedChain = nullptr;
    committedSpaceChecked = false;
    protectedSpace.clear();
    tables = nullptr;
    modified = false;
    attachThread();

    locks.setWriterGone(writerGone, this);
    locks.setBeforeWait(beforeLockWait, this);
    // A dead process's locks are given up as soon as it is found gone, so
    // waiters look often, whatever the time-out.
    locks.setCheckInterval(std::clamp(waitLockTimeout, 1u, 100u));
    if (initializer) {
        // A monitor made just now reads as zeros; only a reused one is cleared.
        if (!shm.isNew())
            memset((char *)monitor, 0, sizeof(dbMonitor));
        if (!locks.create(monitor, accessType == dbConcurrentUpdate))
            return fail("Failed to initialize database monitor");
        monitor->mappingVersion = 1;
        monitor->commitCount = 1;
        presenceSlot = locks.attach(initMutex, !readonly, accessType == dbConcurrentRead);
        if (presenceSlot == dbNoPresenceSlot)
            return fail("Failed to start database initialization");
        version = 1;
        std::string mapName = databaseName + ".1";
        rc = file.open(fileName.c_str(), mapName.c_str(), readonly, (size_t)newFileSize);
        if (rc != 0)
            return fail(fileFailedText(rc).c_str());
        if (!file.isFile(initMutex.device(), initMutex.inode()))
            return fail("Database file was replaced while it was opened");
        baseAddr = file.getBase();
        header = (dbFileHeader *)baseAddr;
        updatedRecordId = 0;
        if (file.getSize() < sizeof(dbFileHeader)) {
            if (readonly && file.getSize() == 0)
                return fail("Can not open uninitialized file in read only mode");
            return fail("Database file was corrupted: file is shorter than its header");
        }
        if (header->committedRoot > 1)
            return fail("Database file was corrupted: invalid root index");
        if (header->initialized == 1) {
            monitor->committedRoot = header->committedRoot;
            if (header->dirty != 0) {
                if (readonly)
                    return fail("Can not open dirty file in read only moode");
                if (!checkHeader(false)) {
                    releaseAfterFailedOpen();
                    return false;
                }
                recover();
            } else {
                if (header->size != file.getSize())
                    return fail("Database file was corrupted: file size in header differs from actual file size");
                if (!checkHeader(true)) {
                    releaseAfterFailedOpen();
                    return false;
                }
            }
        } else {
            if (readonly)
                return fail("Can not open uninitialized file in read only mode");
            // Lay out only a file that is empty or that our own creation left
            // half done; anything else is somebody's data.
            if (!isHalfCreated(header))
                return fail("Database file was corrupted: file is not initialized");
            if (file.getSize() < newFileSize) {
                rc = file.setSize((size_t)newFileSize, mapName.c_str(), true);
                if (rc != 0)
                    return fail(fileFailedText(rc).c_str());
                baseAddr = file.getBase();
                header = (dbFileHeader *)baseAddr;
            }
            memset(baseAddr, 0, file.getSize());
            initializeNewFile();
        }
        if (!reconcileSchema(true)) {
            releaseAfterFailedOpen();
            return false;
        }
        initMutex.done();
    } else {
        // A concurrent-update open needs the mutator section, which only a
        // concurrent-update initialiser makes.
        if (!locks.open(monitor, accessType == dbConcurrentUpdate))
            return fail("Failed to open shared semaphore");
        // Concurrent-update writers change the working index without the
        // write lock: only opens that read the committed one may join them.
        if (locks.madeForConcurrentUpdate() && accessType != dbConcurrentUpdate && accessType != dbConcurrentRead)
            return fail("Database is open in concurrent update mode");
        presenceSlot = locks.attach(initMutex, !readonly, accessType == dbConcurrentRead);
        if (presenceSlot == dbNoPresenceSlot)
            return fail("Database is open in too many processes");
        initMutex.done(); // the slot is ours: the next opener may claim its own
        if (singleUser && locks.othersAttached()) {
            sharedRefused = true;
            return fail("Database is open in another process");
        }
        if (dbCrashPoint)
            dbCrashPoint("open.joined");
        version = 0;
        if (!reconcileSchema(false)) {
            releaseAfterFailedOpen();
            return false;
        }
    }
    {
        dbSharedSectionGuard section(cs);
        locks.countUser();
    }
    opened = true;
    if (commitDelaySec != 0) {
        dbCriticalSection guard(delayedCommitStartTimerMutex);
        commitDelay = commitTimeout = commitDelaySec;
        commitThreadSyncEvent.reset();
        commitThread.create(delayedCommitProc, this);
        commitThreadSyncEvent.waitWhileUnlocking(delayedCommitStartTimerMutex);
    }
    return true;
}

void dbDatabase::close()
{
    if (!opened)
        return;
    detachThread(COMMIT | DESTROY_CONTEXT);
    if (!backupFileName.empty()) {
        {
            dbCriticalSection guard(backupMutex);
            backupFileName.clear();
            backupInitEvent.signal();
        }
        backupThread.join();
    }
    if (commitDelay != 0) {
        delayedCommitStopTimerEvent.signal();
        {
            dbCriticalSection guard(delayedCommitStartTimerMutex);
            stopDelayedCommitThread = true;
            delayedCommitStartTimerEvent.signal();
        }
        commitDelay = 0;
        commitThread.join();
        delayedCommitStartTimerEvent.close();
    }
    {
        dbCriticalSection guard(threadContextListMutex);
        while (!threadContextList.isEmpty())
            delete static_cast<dbDatabaseThreadContext *>(threadContextList.next);
    }
    threadContext.set(nullptr);
    backupInitEvent.close();
    opened = false;
    int flushRc = 0;
    {
        dbSharedSectionGuard section(cs);
        locks.uncountUser();
        // Not over another open's transaction or commit, nor over the half
        // made one of a writer that died and is not recovered yet.
        if (header != nullptr && header->dirty != 0 && accessType != dbReadOnly &&
            accessType != dbConcurrentRead && locks.noWriterAnywhere()) {
            // Clean only what is on the disk; else the next open recovers.
            flushRc = file.flush();
            if (flushRc == 0)
                header->dirty = 0;
        }
    }
    if (flushRc != 0)
        handleError(FileError, writeFailedText, flushRc);
    unbindTables();
    file.close();
    baseAddr = nullptr;
    header = nullptr;
    currIndex = index[0] = index[1] = nullptr;
    version = 0;
    locks.detach();
    presenceSlot = dbNoPresenceSlot;
    bool last = initMutex.detachAndCheckLast();
    closeNamedObjects();
    if (last) // nobody else uses them: leave nothing in /dev/shm
        removeNamedObjects();
    initMutex.close();
}
