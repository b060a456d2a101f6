#pragma once
// Locks, semaphores, events, shared memory, thread-local slots, threads and
// the worker pool: the engine's thin layer over POSIX.

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <thread>

// Waits given as milliseconds; this value waits without limit.
constexpr unsigned dbWaitForever = 0xFFFFFFFFu;

// Internal invariants stop the process with their text, in every build.
[[noreturn]] void dbAssertionFailed(const char *text, const char *file, int line);
#define dbAssertText(cond, text) ((cond) ? (void)0 : dbAssertionFailed(text, __FILE__, __LINE__))

// The system's message for an error code, or "unknown error code N".
char *formatSystemError(int code, char *buf, size_t bufSize);

// Milliseconds of a clock shared by every process of the machine (wraps at 2^32).
uint32_t dbGetTickCount();

// Process-local recursive lock; inert once destroyed so that late static
// destructors may still call it.
class dbMutex {
public:
    dbMutex();
    ~dbMutex();
    dbMutex(const dbMutex &) = delete;
    dbMutex &operator=(const dbMutex &) = delete;
    void lock();
    void unlock();
    bool isInitialized() const { return initialized; }

private:
    friend class dbSemaphore;
    friend class dbEvent;
    pthread_mutex_t cs;
    // volatile: read after destruction by late static destructors
    volatile bool initialized;
};

class dbCriticalSection {
public:
    explicit dbCriticalSection(dbMutex &m) : mutex(m) { mutex.lock(); }
    ~dbCriticalSection() { mutex.unlock(); }
    dbCriticalSection(const dbCriticalSection &) = delete;
    dbCriticalSection &operator=(const dbCriticalSection &) = delete;

private:
    dbMutex &mutex;
};

// Counted semaphore; with a name it is shared by every process that opens it.
class dbSemaphore {
public:
    static constexpr unsigned maxCount = 1000000;
    dbSemaphore() = default;
    ~dbSemaphore() { close(); }
    dbSemaphore(const dbSemaphore &) = delete;
    dbSemaphore &operator=(const dbSemaphore &) = delete;

    bool create(const char *name = nullptr, unsigned initCount = 0);
    bool wait(unsigned msec = dbWaitForever);
    void waitWhileUnlocking(dbMutex &mutex);
    void signal(unsigned n = 1);
    void close();
    bool isCreated() const { return handle != nullptr; }
    // Removes a named semaphore so that the next create makes a fresh one.
    static void remove(const char *name);

private:
    sem_t *handle = nullptr;
    bool named = false;
};

// Named shared objects (shared memory and the named events, in /dev/shm) are
// only ever this user's own: one is made exclusively, with mode 0600, and
// one that is there already is used only when it belongs to this user and
// nobody else may read or write it. Links are never followed.

// Manual-reset event; with a name it lives in shared memory. A waiter sleeps
// on a counter that every signal advances and then looks at the flag
// itself, so a process that dies while it waits (or signals) leaves nothing
// that holds up a later signal or wait.
class dbEvent {
public:
    dbEvent() = default;
    ~dbEvent() { close(); }
    dbEvent(const dbEvent &) = delete;
    dbEvent &operator=(const dbEvent &) = delete;

    bool create(const char *name = nullptr, bool signaled = false);
    bool wait(unsigned msec = dbWaitForever);
    void waitWhileUnlocking(dbMutex &mutex);
    void signal();
    void reset();
    void close();
    bool isCreated() const { return state != nullptr; }
    // Why the last create did not use a named event that was there (it is
    // not this user's alone); empty when none was refused.
    const std::string &refusal() const { return refused; }
    // Removes a named event of this user; anybody else's stays untouched.
    static void remove(const char *name);

    struct State;

private:
    State *state = nullptr;
    bool named = false;
    std::string refused;
};

// A lock on a database file that no open of the engine takes: another
// program's, met where the opens take theirs.
struct dbForeignLock {
    bool held = false;
    int pid = 0; // its holder's process id; 0 where the system does not tell it
};

// Elects the process that initialises a database's shared objects and tells
// whether any process has the database open. The locks are taken on the
// database file itself, which the system keeps per file and not per path, so
// every path, link or mount that reaches the file meets the same ones. The
// election is an exclusive flock of the file; every attached open keeps a
// shared lock on one byte far beyond the file's end, which the kernel drops
// when the process ends, however it ends. A process that finds nobody
// attached initialises afresh. Both locks need only read access to the file.
class dbInitMutex {
public:
    dbInitMutex() = default;
    ~dbInitMutex() { close(); }
    dbInitMutex(const dbInitMutex &) = delete;
    dbInitMutex &operator=(const dbInitMutex &) = delete;

    // Opens the file (made, empty, where `create` and it is missing) and
    // waits for the election, which stays held until done().
    // 2: this open initialises; 1: another process has; 0: failure.
    int initialize(const char *path, bool create = false);
    void done();
    // True when some other open (of this process or another) is attached.
    bool othersAttached();
    // Detaches (and gives up the mark); returns true when nobody else is
    // attached. The election stays held until close(), so the caller may
    // remove shared objects safely.
    bool detachAndCheckLast();

    // An attached open also holds a shared lock on the byte that stands for
    // the shared state it uses (the state's mark, a number its initialiser
    // drew), from when it is bound to that state until it detaches, so that
    // a joining open can tell whether the state it found is the one the live
    // opens use. Marks are below this.
    static constexpr uint64_t stateMarks = uint64_t(1) << 40;
    // A mark for a state made now, unlike any other's but by rare chance.
    static uint64_t newStateMark();
    // Attached, with the election held: marks this open as one of the state.
    bool markState(uint64_t mark);
    // With the election held: whether another open holds the mark given and
    // none holds any other. No when it cannot be found out.
    bool othersMarkOnly(uint64_t mark) const;
    void close();
    // Whether the last initialize failed because the file could not be
    // opened as a regular file (rather than locked), and the system's error
    // code then (0 when the path names something else than a regular file).
    bool fileFailed() const { return fileUnusable; }
    int fileError() const { return fileErrno; }
    // Another program's lock over the bytes the opens lock, as it is now.
    dbForeignLock foreignLock() const;
    // The other program's lock that made the last initialize fail, if one did.
    const dbForeignLock &blockedBy() const { return blocker; }
    // The file's identity, which names its shared objects.
    uint64_t device() const { return fileDevice; }
    uint64_t inode() const { return fileInode; }
    // The open file description that holds the locks (-1 when none).
    int descriptor() const { return fd; }

private:
    int fd = -1;
    bool electionHeld = false;
    bool fileUnusable = false;
    int fileErrno = 0;
    dbForeignLock blocker;
    int64_t heldMark = -1;
    uint64_t fileDevice = 0, fileInode = 0;
};

// Tells other processes that one open of a database is alive: a shared lock
// on one byte of the database file beyond its end (its slot), held through
// the election's open file description, which the kernel drops when the
// process ends. A waiter can so tell a holder that died from one that is
// only slow.
class dbPresenceSlot {
public:
    dbPresenceSlot() = default;
    ~dbPresenceSlot() { release(); }
    dbPresenceSlot(const dbPresenceSlot &) = delete;
    dbPresenceSlot &operator=(const dbPresenceSlot &) = delete;

    // With the election held (no other open claims meanwhile): locks the
    // first free slot below n and returns its number; -1 when all are taken
    // or the file cannot be locked.
    int claim(const dbInitMutex &election, int n);
    // Whether another open, of any process, holds slot s. When that cannot be
    // found out the answer is yes, so nobody alive is ever given up.
    bool heldByOther(int s) const;
    // Whether another open holds any slot below n; yes when not known.
    bool anyHeldByOther(int n) const;
    void release();

private:
    int fd = -1; // a duplicate of the election's descriptor
    int held = -1;
};

// Named shared memory (shm_open + mmap).
class dbSharedMemory {
public:
    dbSharedMemory() = default;
    ~dbSharedMemory() { close(); }
    dbSharedMemory(const dbSharedMemory &) = delete;
    dbSharedMemory &operator=(const dbSharedMemory &) = delete;

    // Opens the object, made where `create` and it is missing. Without
    // `create` nothing is written: an object that is missing or smaller than
    // `size` (never made whole) fails with errno ENOENT.
    bool open(const char *name, size_t size, bool create = true);
    char *get() const { return ptr; }
    // Whether the last open made the object, so that it still reads as zeros.
    bool isNew() const { return created; }
    // Why the last open did not use an object that was there (it is not this
    // user's alone); empty when none was refused.
    const std::string &refusal() const { return refused; }
    void close();
    // Removes an object of this user; anybody else's stays untouched.
    static void remove(const char *name);

private:
    char *ptr = nullptr;
    size_t size = 0;
    bool created = false;
    std::string refused;
};

// The state of a dbSharedCriticalSection; it lives in shared memory.
struct dbSharedSectionState {
    pthread_mutex_t mutex;
    uint32_t changes;  // futex word: grows at every notifyAll
    uint32_t sleepers; // waiters; one that died only costs a needless wake
    uint32_t ready;    // set last by create
};

// Critical section shared by processes: a robust process-shared mutex. A
// process that dies inside it hands it to the next one to enter, which runs
// the repair given to setRepair before it goes on. Waiting for a change of
// what it guards leaves nothing behind either: a waiter sleeps on a counter
// that every notifyAll advances and then looks at the state itself, so no
// wake-up is owed to anybody.
class dbSharedCriticalSection {
public:
    bool create(dbSharedSectionState *state);
    // False when the state was never made.
    bool open(dbSharedSectionState *state);
    // Called inside the section when its last holder died there.
    void setRepair(void (*repair)(void *), void *arg)
    {
        repairFn = repair;
        repairArg = arg;
    }
    void enter();
    void leave();
    // Inside the section: leaves it until notifyAll is called or msec pass
    // (dbWaitForever: no limit), then enters again. False on time-out.
    bool wait(unsigned msec);
    // Inside the section: wakes every waiter.
    void notifyAll();
    void close() { state = nullptr; }
    bool isOpen() const { return state != nullptr; }

private:
    void lockMutex();
    dbSharedSectionState *state = nullptr;
    void (*repairFn)(void *) = nullptr;
    void *repairArg = nullptr;
};

// Holds a dbSharedCriticalSection from its construction to the end of its
// scope.
class dbSharedSectionGuard {
public:
    explicit dbSharedSectionGuard(dbSharedCriticalSection &s) : cs(s) { cs.enter(); }
    ~dbSharedSectionGuard() { cs.leave(); }
    dbSharedSectionGuard(const dbSharedSectionGuard &) = delete;
    dbSharedSectionGuard &operator=(const dbSharedSectionGuard &) = delete;
    // Runs f outside the section, and is inside it again when f returns.
    template <class F>
    void outside(F f)
    {
        cs.leave();
        struct Reenter {
            dbSharedCriticalSection &cs;
            ~Reenter() { cs.enter(); }
        } reenter{cs};
        f();
    }

private:
    dbSharedCriticalSection &cs;
};

// A thread-local slot.
template <class T>
class dbThreadContext {
public:
    dbThreadContext() { dbAssertText(pthread_key_create(&key, nullptr) == 0, "index != TLS_OUT_OF_INDEXES"); }
    ~dbThreadContext() { pthread_key_delete(key); }
    dbThreadContext(const dbThreadContext &) = delete;
    dbThreadContext &operator=(const dbThreadContext &) = delete;
    T *get() { return static_cast<T *>(pthread_getspecific(key)); }
    void set(T *value) { pthread_setspecific(key, value); }

private:
    pthread_key_t key;
};

class dbThread {
public:
    typedef void (*thread_proc_t)(void *);
    dbThread() = default;
    ~dbThread();
    dbThread(const dbThread &) = delete;
    dbThread &operator=(const dbThread &) = delete;
    void create(thread_proc_t f, void *arg);
    void join();
    bool isStarted() const { return thread.joinable(); }

private:
    std::thread thread;
};

class dbThreadPool;

class dbPooledThread {
    friend class dbThreadPool;
    dbThread thread;
    dbThreadPool *pool;
    dbPooledThread *next = nullptr;
    dbThread::thread_proc_t f = nullptr;
    void *arg = nullptr;
    bool running = true;
    dbSemaphore startSem;
    dbSemaphore readySem;

    static void pooledThreadFunc(void *arg);
    void run();
    void stop();
    explicit dbPooledThread(dbThreadPool *pool);
};

// Reusable worker threads; the jobs of one pool run one at a time.
class dbThreadPool {
    friend class dbPooledThread;
    dbPooledThread *freeThreads = nullptr;
    dbMutex mutex;

public:
    dbThreadPool() = default;
    ~dbThreadPool();
    dbThreadPool(const dbThreadPool &) = delete;
    dbThreadPool &operator=(const dbThreadPool &) = delete;
    dbPooledThread *create(dbThread::thread_proc_t f, void *arg);
    void join(dbPooledThread *thr);
};
