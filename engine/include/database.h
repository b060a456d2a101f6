#pragma once
// The database object: one file mapped whole, its object index, allocation,
// shadow-index transactions and the locks shared with other processes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file.h"
#include "lock_manager.h"
#include "sync.h"

typedef uint32_t oid_t;  // object id: index into the object index
typedef uint32_t offs_t; // byte position in the file

constexpr offs_t dbAllocationQuantum = 16;
constexpr offs_t dbPageSize = 4096;
constexpr oid_t dbHandlesPerPage = dbPageSize / sizeof(offs_t); // 1024
constexpr offs_t dbBitmapSegmentSize = dbPageSize * 8 * dbAllocationQuantum; // 512 KiB per bitmap page
constexpr offs_t dbBitmapPageCoverage = dbBitmapSegmentSize - dbPageSize;    // 520192
constexpr oid_t dbBitmapPages = 8192;
constexpr oid_t dbMetaTableId = 1;
constexpr oid_t dbFirstBitmapId = 2;
constexpr oid_t dbFirstUserId = dbFirstBitmapId + dbBitmapPages; // 8194
constexpr offs_t dbFreeHandleMarker = 0x80000000u;
constexpr offs_t dbInternalObjectMarker = 7;
constexpr int32_t dbMaxHint = 2147483647;
constexpr uint32_t dbMonitorSize = 64;
constexpr uint32_t dbDirtyPageBitmapSize = 524288;
// Live and free index entries differ only in bit 31: every object ends at or
// before 2 GiB, and so does the file.
constexpr uint64_t dbObjectSpaceLimit = uint64_t(1) << 31;

// Kinds of object an index entry can name (its low three bits).
enum dbInternalObject {
    dbRecordObject = 0,
    dbPageObject = 1,
    dbTtreeMarker = 2,
    dbTtreeNodeMarker = 3,
    dbHashTableMarker = 4,
    dbHashTableItemMarker = 5,
    dbHArrayPageMarker = 6,
};
// The bytes an object of each kind occupies; a record's is its own size.
inline constexpr offs_t dbInternalObjectSize[8] = {0, dbPageSize, 4, 512, 12, 12, dbPageSize, 0};

// What an object index entry says. Every test of an entry's kind goes
// through these, on the database's index or on a raw one read from a file.
struct dbIndexEntry {
    // Bit 31 set: the id is free, and the other bits hold the next free id (0
    // ends the list). A bitmap page slot that has no page holds the bit alone.
    static constexpr bool isFree(offs_t e) { return (e & dbFreeHandleMarker) != 0; }
    static constexpr oid_t nextFree(offs_t e) { return e & ~dbFreeHandleMarker; }
    static constexpr offs_t freeEntry(oid_t next) { return dbFreeHandleMarker | next; }
    static constexpr offs_t noBitmapPage = dbFreeHandleMarker;

    // Bit 31 clear: the object's position, a multiple of 16, plus its kind.
    static constexpr int kind(offs_t e) { return int(e & dbInternalObjectMarker); }
    static constexpr offs_t position(offs_t e) { return e & ~dbInternalObjectMarker; }
    static constexpr offs_t liveEntry(offs_t pos, int kind) { return pos | offs_t(kind); }

    // Whether the entry is live and names an object of the kind.
    static constexpr bool names(offs_t e, int kind)
    {
        return (e & (dbFreeHandleMarker | dbInternalObjectMarker)) == offs_t(kind);
    }
    static constexpr bool isRecord(offs_t e) { return names(e, dbRecordObject); }
    static constexpr bool isPage(offs_t e) { return names(e, dbPageObject); }

    // The same for an id of an index whose first `used` entries are in use.
    static constexpr bool names(const offs_t *index, oid_t used, oid_t id, int kind)
    {
        return id < used && names(index[id], kind);
    }
    static constexpr bool isRecord(const offs_t *index, oid_t used, oid_t id)
    {
        return names(index, used, id, dbRecordObject);
    }
    // Whether bitmap page slot `page` holds a page.
    static constexpr bool hasBitmapPage(const offs_t *index, oid_t page)
    {
        return page >= dbFirstBitmapId && page < dbFirstUserId && isPage(index[page]);
    }
};

struct dbRootRecord {
    offs_t index;
    offs_t shadowIndex;
    oid_t indexSize;
    oid_t shadowIndexSize;
    oid_t indexUsed;
    oid_t freeList;
};
static_assert(sizeof(dbRootRecord) == 24);

struct dbFileHeader {
    uint32_t size;
    uint32_t committedRoot;
    uint32_t dirty;
    uint32_t initialized;
    dbRootRecord root[2];
    uint32_t versionMajor;
    uint32_t versionMinor;
};
static_assert(sizeof(dbFileHeader) == 72);

constexpr uint32_t dbVersionMajor = 2;
constexpr uint32_t dbVersionMinor = 86;

// Stored record header (kind 0 objects).
struct dbRecord {
    uint32_t size;
    oid_t next;
    oid_t prev;
};

// The record at pos of a file of fileSize bytes from base when it lies inside
// the file, its header and its size both, and is at least minSize long; null
// otherwise.
inline const dbRecord *dbRecordInside(const char *base, offs_t pos, uint64_t fileSize,
                                      uint32_t minSize = sizeof(dbRecord))
{
    if (uint64_t(pos) + sizeof(dbRecord) > fileSize)
        return nullptr;
    const dbRecord *rec = (const dbRecord *)(base + pos);
    if (rec->size < minSize || rec->size < sizeof(dbRecord) || pos + uint64_t(rec->size) > fileSize)
        return nullptr;
    return rec;
}

// The shared monitor at the start of "%s.dm", followed by the dirty-page
// bitmap and the lock table. The lock counts, users, writerId and
// commitInProgress are derived from the lock table by its manager.
struct dbMonitor {
    int32_t nReaders;
    int32_t nWriters;
    int32_t nWaitReaders;
    int32_t nWaitWriters;
    int32_t waitForUpgrade;
    int32_t nStarting;
    int32_t backupInProgress;
    int32_t forceCommit;
    int32_t committedRoot;
    int32_t commitInProgress;
    int32_t commitCount;
    uint32_t lastRecoveryTime;
    int32_t mappingVersion;
    int32_t users;
    int32_t writerId;
    uint32_t delayedCommitContext; // meaningful only in the process that set it
    uint32_t dirtyPagesMap[dbDirtyPageBitmapSize / 4];
    dbLockTable locks;
};
static_assert(offsetof(dbMonitor, dirtyPagesMap) == dbMonitorSize);

// Doubly linked list node; a node alone points to itself.
class dbL2List {
public:
    dbL2List *next;
    dbL2List *prev;
    dbL2List() { next = prev = this; }
    ~dbL2List() { unlink(); }
    dbL2List(const dbL2List &) = delete;
    dbL2List &operator=(const dbL2List &) = delete;
    void link(dbL2List *elem)
    {
        elem->prev = this;
        elem->next = next;
        next = next->prev = elem;
    }
    void unlink()
    {
        next->prev = prev;
        prev->next = next;
        next = prev = this;
    }
    bool isEmpty() const { return next == this; }
};

// What the end of a transaction, a record change and a moved mapping need
// from a cursor linked into a thread's context. The cursor layer derives
// dbAnyCursor from it.
class dbCursorLink : public dbL2List {
public:
    virtual ~dbCursorLink() = default;
    // End of transaction: forget the selection (and unlink).
    virtual void resetCursor() = 0;
    // The record id was updated (removed = false) or removed.
    virtual void refreshCursor(oid_t id, bool removed) = 0;
    // The mapping moved by delta bytes: fix pointers into the fetched record.
    virtual void relocateCursor(std::ptrdiff_t delta) = 0;
};

class dbCompiler;
class dbTableDescriptor;
class dbFieldDescriptor;
class dbDatabase;
class dbExprNode;
class dbQuery;
class dbAnyCursor;
class dbAnyReference;
struct dbInheritedAttribute;
struct dbSynthesizedAttribute;

class dbDatabaseThreadContext : public dbL2List {
public:
    int readAccess = 0;
    int writeAccess = 0;
    int savedCommitCount = 0;
    int mutatorLocked = 0;
    dbL2List cursors;
    dbCompiler *compiler = nullptr; // made on first use by the query layer
    int32_t threadId;
    bool commitDelayed = false;
    bool removeWhenCommitted = false;
    int lockEntry = -1; // in the lock table, while the context holds or awaits a lock

    dbDatabaseThreadContext();
    ~dbDatabaseThreadContext();
    // Set by the query layer so that a context can free its compiler.
    static void (*destroyCompiler)(dbCompiler *);
};

int32_t dbCurrentThreadId();

class dbDatabase {
public:
    enum dbAccessType { dbReadOnly = 0, dbReadWrite = 1, dbConcurrentRead = 2, dbConcurrentUpdate = 3 };
    enum dbErrorClass {
        NoError,
        QueryError,
        ArithmeticError,
        IndexOutOfRangeError,
        DatabaseOpenError,
        FileError,
        OutOfMemoryError,
        Deadlock,
        NullReferenceError,
        LockRevoked,
        FileLimitExeeded,
        InconsistentInverseReference,
        DatabaseReadOnly
    };
    enum dbLockType { dbSharedLock = 0, dbExclusiveLock = 1, dbUpdateLock = 2 };
    enum DetachFlags { COMMIT = 1, DESTROY_CONTEXT = 2 };

    static constexpr size_t dbDefaultInitDatabaseSize = 1024 * 1024;
    static constexpr size_t dbDefaultExtensionQuantum = 4 * 1024 * 1024;
    static constexpr size_t dbDefaultInitIndexSize = 512 * 1024;

    dbDatabase(dbAccessType type = dbReadWrite, size_t dbInitSize = dbDefaultInitDatabaseSize,
               size_t dbExtensionQuantum = dbDefaultExtensionQuantum,
               size_t dbInitIndexSize = dbDefaultInitIndexSize, int nThreads = 1);
    virtual void handleError(dbErrorClass error, const char *msg = nullptr, int arg = 0);
    virtual ~dbDatabase();
    dbDatabase(const dbDatabase &) = delete;
    dbDatabase &operator=(const dbDatabase &) = delete;

    // ---- the application's interface
    bool open(const char *databaseName, const char *fileName = nullptr,
              unsigned waitLockTimeoutMsec = dbWaitForever, unsigned commitDelaySec = 0);
    void close();
    bool isOpen() const { return opened; }
    void commit();
    void rollback();
    void lock() { beginTransaction(dbExclusiveLock); }
    void attachThread();
    void detachThread(int flags = COMMIT | DESTROY_CONTEXT);
    void precommit();
    void setFieldRemovalAllowed(bool allowed) { fieldRemovalAllowed = allowed; }
    // Removes the shared memory and named objects of a database file (in
    // /dev/shm) that a process of this user ending without close leaves
    // behind; another user's stay. Only when no process has the file open;
    // false when one has.
    static bool removeSharedObjects(const char *fileName);
    // The name every shared object of a database file begins with, for this
    // process's user or the one given.
    static std::string sharedObjectPrefix(const char *fileName);
    static std::string sharedObjectPrefix(const char *fileName, unsigned user);
    // With this set, open fails at once, before it waits for any lock, when
    // another process has the database open; openRefusedAsShared then says so,
    // as it does, set or not, for an open refused because processes of
    // another user have the database open.
    void setSingleUser(bool on) { singleUser = on; }
    bool openRefusedAsShared() const { return sharedRefused; }
    // The text of the last error the handler reported, as it went to the error
    // stream without its line end; "" when none was reported since open began.
    std::string lastErrorText() const;

    // ---- queries (query layer: interpreter and selection)
    // Fills the cursor's selection; false when the query does not compile or
    // a run-time error of its condition was reported (the selection is empty).
    bool select(dbAnyCursor *cursor, dbQuery &query);
    void evaluate(dbExprNode *expr, dbInheritedAttribute &iattr, dbSynthesizedAttribute &sattr);
    // Whether record id satisfies the condition; tableRow is the table's stored
    // definition row (null: looked up from the cursor's table).
    bool evaluateCondition(dbExprNode *condition, oid_t id, const char *tableRow, dbAnyCursor *cursor);
    bool evaluateCondition(dbExprNode *condition, oid_t id, const char *tableRow, size_t paramBase);
    bool followReferences(dbAnyCursor *cursor, dbQuery &query);
    // While set on a thread, the run-time error classes of queries (arithmetic,
    // index out of range, null reference) are reported and return, so that the
    // select fails and the process goes on.
    static inline thread_local bool queryErrorsReturn = false;

    // ---- tables
    dbTableDescriptor *lookupTable(dbTableDescriptor *desc);
    void linkTable(dbTableDescriptor *table, oid_t tableId);
    dbTableDescriptor *getTables() const { return tables; }
    // Compares the registered tables with the metatable; called by open.
    bool reconcileSchema(bool alter);
    // What reconcileSchema would refuse in the stored definitions, "" when
    // nothing; reads only.
    std::string schemaRefusal(bool alter);
    void refreshCursors(oid_t id, bool removed);

    // ---- records of tables, beyond the operations declared below
    // Whether oid names a live record (not free, not an internal object) of at
    // least minSize bytes (12 or more) inside the file. Ids read from the file
    // are checked so before the record is followed. Open has checked that
    // the entry of id 0 is free and that every live entry's header lies
    // inside the file; the record's size is the file's to tell.
    bool isLiveRecord(oid_t oid, uint32_t minSize = sizeof(dbRecord)) const
    {
        return dbIndexEntry::isRecord(currIndex, currIndexSize, oid) &&
               dbRecordInside(baseAddr, currIndex[oid], header->size, minSize) != nullptr;
    }
    // Whether oid names a live internal object of the kind (1 to 6). Open has
    // checked that every such object lies inside the file.
    bool isInternalObject(oid_t oid, int kind) const
    {
        return dbIndexEntry::names(currIndex, currIndexSize, oid, kind);
    }
    void insertInverseReference(dbFieldDescriptor *fd, oid_t inverseId, oid_t targetId);
    void removeInverseReferences(dbTableDescriptor *table, oid_t oid);
    void removeInverseReference(dbFieldDescriptor *fd, oid_t inverseId, oid_t targetId);
    // Whether targetId is a sound row of the table of fd's inverse field;
    // reports the damage when not.
    bool isSoundTarget(dbFieldDescriptor *fd, oid_t inverseId, oid_t targetId);
    // Whether every reference a record would gain through a field with an
    // inverse names a row of the table the inverse belongs to; reports the
    // first that does not. `id`: the record being updated, 0 for a new one.
    bool newReferencesSound(dbTableDescriptor *table, oid_t id, void const *record);
    // Takes out of the record's fields with an inverse every id that names no
    // live record any more (removed by a cascade of the change itself).
    void dropFreedReferences(dbTableDescriptor *table, oid_t id);
    // A single reference of a record, written with the indices on it kept.
    void writeReference(dbFieldDescriptor *fd, oid_t id, oid_t value);
    // Appends `value` to the array of references fd of record id, moving the
    // array behind the record's other parts when it does not fit in place.
    void appendReference(dbFieldDescriptor *fd, oid_t id, oid_t value);
    // Takes every element equal to `value` out of the array fd of record id;
    // the number taken out.
    uint32_t dropReference(dbFieldDescriptor *fd, oid_t id, oid_t value);
    // Makes the two sides of an inverse reference answer each other over the
    // records of their tables (after the definitions gained the pair at open).
    void mirrorInverseReferences(dbFieldDescriptor *fd);

    // ---- object access (callers hold a transaction)
    char *getObject(oid_t oid) const;  // a live record, read-only view
    char *getObjectForUpdate(oid_t oid); // a record, copied on first write
    char *getInternalObject(oid_t oid) const { return baseAddr + dbIndexEntry::position(currIndex[oid]); }
    char *putInternalObject(oid_t oid); // an internal object, copied on first write
    offs_t getPos(oid_t oid) const { return currIndex[oid]; }
    void setPos(oid_t oid, offs_t pos) { currIndex[oid] = pos; }
    bool isCommitted(oid_t oid) const
    {
        return oid < committedIndexSize && index[0][oid] == index[1][oid];
    }
    char *baseAddress() const { return baseAddr; }
    dbFileHeader *fileHeader() const { return header; }
    dbMonitor *sharedMonitor() const { return monitor; }
    // Changes at every open, so what a thread remembers of one open is never
    // taken for another open of the same object.
    uint64_t openGeneration() const { return openStamp; }
    oid_t getCurrentIndexSize() const { return currIndexSize; }

    // ---- allocation
    offs_t allocate(offs_t size, oid_t oid = 0);
    // As allocate, away from [keptPos, keptPos + keptSize): the committed copy
    // of an object being copied, whose space a damaged bitmap may show free.
    offs_t allocateApart(offs_t size, offs_t keptPos, offs_t keptSize, oid_t oid = 0);
    void protectCommittedSpace();
    // Whether [pos, pos + size) touches the header, an index area or a bitmap
    // page: no object lies there, only a damaged entry names such space.
    bool overlapsFileStructure(offs_t pos, uint64_t size) const;
    // Whether a commit may free the old space of a replaced object: not when
    // a damaged entry or size makes it take in the file's structure or a
    // table definition.
    bool mayRelease(offs_t pos, uint64_t size) const;
    void deallocate(offs_t pos, offs_t size);
    void cloneBitmap(offs_t pos, offs_t size);
    bool isBitmapPage(oid_t page) const;
    void extend(uint64_t size);
    oid_t allocateId(int n = 1);
    void freeId(oid_t oid, int n = 1);
    // A record's size as allocate takes it; a size no object space can
    // hold stops with the out-of-memory error instead of being cut short.
    offs_t recordSpace(size_t size);
    oid_t allocateRow(oid_t tableId, size_t size);
    void linkNewRecord(oid_t tableId, oid_t oid, size_t size);
    // A new internal object of the kind (2 to 6) under a fresh id, private
    // to the transaction; and the freeing of one (space now or at commit).
    oid_t createInternalObject(int kind);
    void freeInternalObject(oid_t oid);
    void setDirty();
    void markPageDirty(oid_t oid)
    {
        oid_t page = oid / dbHandlesPerPage;
        monitor->dirtyPagesMap[page >> 5] |= 1u << (page & 31);
    }

    // ---- defined by the layers above (records, indices, selection, schema)
    void insertRecord(dbTableDescriptor *table, dbAnyReference *ref, void const *record);
    void update(oid_t oid, dbTableDescriptor *table, void const *record);
    void remove(dbTableDescriptor *table, oid_t oid);
    char *reallocateRecord(oid_t oid, size_t newSize);
    void freeRecord(oid_t tableId, oid_t oid);
    void selectWholeTable(dbAnyCursor *cursor);
    void emptyTable(dbTableDescriptor *table);
    bool reconcileIndices(bool alter, dbTableDescriptor *table);
    bool convertTable(dbTableDescriptor *table, oid_t tableId); // false: reported, the open fails
    void rewriteTableDefinition(dbTableDescriptor *table, oid_t tableId);
    void addTableDefinition(dbTableDescriptor *table);

    // ---- transactions and locks
    bool beginTransaction(dbLockType mode);
    void endTransaction() { endTransaction(threadContext.get()); }
    void endTransaction(dbDatabaseThreadContext *ctx);
    bool remapIfNeeded();
    void commitContext(dbDatabaseThreadContext *ctx);
    void recover();
    void repairTableChains();
    dbDatabaseThreadContext *getThreadContext() { return threadContext.get(); }
    bool isModified() const { return modified; }
    void setModified() { modified = true; }

    // ---- state (the layers above read these directly)
    dbAccessType accessType;
    size_t initSize;
    size_t extensionQuantum;
    size_t initIndexSize;
    dbThreadPool threadPool;
    dbThreadContext<dbDatabaseThreadContext> threadContext;
    char *baseAddr = nullptr;
    dbFileHeader *header = nullptr;
    offs_t *currIndex = nullptr;
    offs_t *index[2] = {nullptr, nullptr};
    int parThreads;
    bool modified = false;
    oid_t currRBitmapPage = dbFirstBitmapId;
    size_t currRBitmapOffs = 0;
    oid_t currPBitmapPage = dbFirstBitmapId;
    size_t currPBitmapOffs = 0;
    struct dbLocation {
        offs_t pos;
        offs_t size;
        dbLocation *next;
    };
    dbLocation *reservedChain = nullptr;
    // Committed space that the bitmap of a damaged file shows free, found at
    // the first allocation after open; the allocator keeps away from it.
    bool committedSpaceChecked = false;
    std::vector<dbLocation> protectedSpace;
    std::string databaseName; // as given to open
    std::string fileName;
    std::string objectPrefix; // prefix of the named kernel objects
    int32_t version = 0;      // own mapping version, 0 = not mapped
    size_t dbFileSizeLimit = 0;
    // Where the space for objects ends, a multiple of dbBitmapSegmentSize;
    // only tests lower it, to reach the end with a small file.
    uint64_t objectSpaceLimit = dbObjectSpaceLimit;
    oid_t currIndexSize = 0;
    oid_t committedIndexSize = 0;
    oid_t updatedRecordId = 0;
    oid_t unindexedRecordId = 0; // being inserted: no index holds it yet
    oid_t emptiedTableId = 0;    // being emptied: its indices are cleared after
    unsigned waitLockTimeout = dbWaitForever;
    dbMappedFile file;
    dbSharedMemory shm;
    dbLockManager locks;
    dbSharedCriticalSection &cs = locks.section(); // the monitor's main section
    dbInitMutex initMutex;
    int presenceSlot = dbNoPresenceSlot; // this open's slot in the lock table
    bool singleUser = false;
    bool sharedRefused = false;
    dbEvent backupCompletedEvent;
    dbMonitor *monitor = nullptr;
    dbTableDescriptor *tables = nullptr;
    int32_t *bitmapPageAvailableSpace = nullptr;
    bool opened = false;
    uint64_t openStamp = 0;

    // delayed commit
    unsigned commitDelay = 0;
    unsigned commitTimeout = 0;
    uint32_t commitTimerStarted = 0;
    dbMutex delayedCommitStartTimerMutex;
    dbMutex delayedCommitStopTimerMutex;
    dbEvent delayedCommitStartTimerEvent;
    dbEvent delayedCommitStopTimerEvent;
    dbEvent commitThreadSyncEvent;
    bool stopDelayedCommitThread = false;
    dbThread commitThread;
    dbDatabaseThreadContext *delayedCommitContext = nullptr;

    // backup slot (no operation of this system starts a backup)
    dbMutex backupMutex;
    dbEvent backupInitEvent;
    std::string backupFileName;
    dbThread backupThread;

    dbMutex threadContextListMutex;
    dbL2List threadContextList;
    void *removedInverseChain = nullptr;
    bool fieldRemovalAllowed = false;

    // Names of the kernel objects: the prefix and the given suffix.
    std::string objectName(const char *suffix) const { return objectPrefix + suffix; }

protected:
    // Reports a class that stops the process, and stops it even when a
    // handler returns.
    [[noreturn]] void fatalError(dbErrorClass error, const char *msg, int arg = 0);
    // Called once, with the error's text, just before an error the process
    // cannot go on from stops it; the process stops when it returns. An
    // application overrides it to tell its user why it ends.
    virtual void beforeFatalStop(const std::string &text);

private:
    [[noreturn]] void stop(const std::string &text);
    // A change that did not reach the file, with the system's error code.
    [[noreturn]] void writeFailed(int rc);
    // An object, index or file of `size` bytes that the file cannot hold.
    [[noreturn]] void outOfMemory(uint64_t size);
    mutable dbMutex lastErrorMutex;
    std::string lastError;
    bool openFailed(const char *msg);
    void releaseAfterFailedOpen();
    bool checkHeader(bool clean);
    void initializeNewFile();
    // Locks and recovery after a dead writer (locking.cpp).
    void recoverAfterDeadWriter();
    static void writerGone(void *self);
    static void beforeLockWait(void *self);
    void downgradeWriteLock(dbDatabaseThreadContext *ctx);
    bool writeLockRevoked(const dbDatabaseThreadContext *ctx) const;
    void setCurrentView(bool committedIndex);
    static void delayedCommitProc(void *arg);
    void delayedCommit();
    // Delayed-commit bookkeeping of a transaction start (transaction.cpp).
    void enterTransactionStart(dbDatabaseThreadContext *ctx);
    void leaveTransactionStart();
    bool reclaimDelayedCommit(dbDatabaseThreadContext *ctx);
    void resetCursors(dbDatabaseThreadContext *ctx);
    void removeNamedObjects();
    static void removeNamedObjects(const std::string &prefix);
    void unbindTables();
    void closeNamedObjects();
};

// Writes the metatable's own definition record (object 1 of a new file).
constexpr uint32_t dbMetatableDefinitionSize = 985;
