#include "sync.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <climits>
#include <fcntl.h>
#include <linux/futex.h>
#include <new>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

void dbAssertionFailed(const char *text, const char *file, int line)
{
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, file, line);
    fflush(stderr);
    abort();
}

char *formatSystemError(int code, char *buf, size_t bufSize)
{
    if (bufSize == 0)
        return buf;
    char tmp[256];
    const char *msg = strerror_r(code, tmp, sizeof tmp);
    // glibc answers codes it does not know with "Unknown error N".
    if (code <= 0 || msg == nullptr || strncmp(msg, "Unknown error", 13) == 0)
        snprintf(buf, bufSize, "unknown error code %u", (unsigned)code);
    else
        snprintf(buf, bufSize, "%s", msg);
    return buf;
}

uint32_t dbGetTickCount()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

static timespec deadlineAfter(unsigned msec)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += msec / 1000;
    ts.tv_nsec += (long)(msec % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// Sleeps while the 32-bit word still holds `seen`, at most `timeout` (on the
// monotonic clock, relative; null for no limit); a word of a mapping other
// processes share needs the shared futex operations. False on time-out.
static bool futexWait(const void *word, uint32_t seen, const timespec *timeout, bool shared)
{
    long rc = syscall(SYS_futex, word, shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
    return !(rc != 0 && errno == ETIMEDOUT);
}

static void futexWakeAll(const void *word, bool shared)
{
    syscall(SYS_futex, word, shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// ---- dbMutex

dbMutex::dbMutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs, &attr);
    pthread_mutexattr_destroy(&attr);
    initialized = true;
}

dbMutex::~dbMutex()
{
    pthread_mutex_destroy(&cs);
    initialized = false;
}

void dbMutex::lock()
{
    if (initialized)
        pthread_mutex_lock(&cs);
}

void dbMutex::unlock()
{
    if (initialized)
        pthread_mutex_unlock(&cs);
}

// ---- dbSemaphore

bool dbSemaphore::create(const char *name, unsigned initCount)
{
    close();
    if (initCount > maxCount)
        initCount = maxCount;
    if (name != nullptr) {
        sem_t *s = sem_open(name, O_CREAT, 0600, initCount);
        if (s == SEM_FAILED)
            return false;
        handle = s;
        named = true;
    } else {
        sem_t *s = new (std::nothrow) sem_t;
        if (s == nullptr || sem_init(s, 0, initCount) != 0) {
            delete s;
            return false;
        }
        handle = s;
        named = false;
    }
    return true;
}

bool dbSemaphore::wait(unsigned msec)
{
    int rc;
    if (msec == dbWaitForever) {
        while ((rc = sem_wait(handle)) != 0 && errno == EINTR) {
        }
        dbAssertText(rc == 0, "rc == WAIT_OBJECT_0 || rc == WAIT_TIMEOUT");
        return true;
    }
    timespec deadline = deadlineAfter(msec);
    while ((rc = sem_clockwait(handle, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
    }
    if (rc == 0)
        return true;
    dbAssertText(errno == ETIMEDOUT, "rc == WAIT_OBJECT_0 || rc == WAIT_TIMEOUT");
    return false;
}

void dbSemaphore::waitWhileUnlocking(dbMutex &mutex)
{
    mutex.unlock();
    int rc;
    while ((rc = sem_wait(handle)) != 0 && errno == EINTR) {
    }
    dbAssertText(rc == 0, "rc == WAIT_OBJECT_0");
    mutex.lock();
}

void dbSemaphore::signal(unsigned n)
{
    while (n-- != 0)
        sem_post(handle);
}

void dbSemaphore::close()
{
    if (handle == nullptr)
        return;
    if (named) {
        sem_close(handle);
    } else {
        sem_destroy(handle);
        delete handle;
    }
    handle = nullptr;
}

void dbSemaphore::remove(const char *name)
{
    sem_unlink(name);
}

// ---- named shared objects

// Where the system keeps what shm_open names ("/name").
static std::string sharedObjectPath(const char *name)
{
    return std::string("/dev/shm") + name;
}

static std::string userText(uid_t uid)
{
    std::string text = "uid " + std::to_string(uid);
    char buf[1024];
    struct passwd pw, *found = nullptr;
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
        text = std::string(found->pw_name) + ", " + text;
    return text;
}

// Why an object that is there is not this user's alone; empty when it is.
static std::string foreignObject(const char *name, const struct stat &st)
{
    const std::string what = "Shared object " + sharedObjectPath(name);
    if (st.st_uid != geteuid())
        return what + " belongs to another user (" + userText(st.st_uid) + ")";
    if (!S_ISREG(st.st_mode))
        return what + " is not a shared memory object";
    if ((st.st_mode & 07777) != 0600) {
        char mode[16];
        snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
        return what + " has mode " + mode + ", not 0600";
    }
    return {};
}

// Opens a named shared object for reading and writing. With `create` one
// that is missing is made, exclusively, so that nobody else's is ever taken
// for it (`made`). One that is there is used only when it is this user's
// alone; otherwise -1 with the reason in `refusal`. A missing one without
// `create`: -1 with errno ENOENT.
static int openSharedObject(const char *name, bool create, bool &made, std::string &refusal)
{
    made = false;
    refusal.clear();
    // No link is followed, and whatever is there opens without waiting.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (create) {
        int fd = shm_open(name, flags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            if (fchmod(fd, 0600) != 0) { // as the umask left it, the next open would refuse it
                ::close(fd);
                shm_unlink(name);
                return -1;
            }
            made = true;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    struct stat st;
    int fd = shm_open(name, flags, 0);
    if (fd < 0) {
        const int e = errno;
        if (e != ENOENT && lstat(sharedObjectPath(name).c_str(), &st) == 0)
            refusal = foreignObject(name, st);
        errno = e;
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    refusal = foreignObject(name, st);
    if (!refusal.empty()) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// In the sticky /dev/shm nobody else can put another object in place of one
// of this user's, so what the check found is what is removed.
static void removeOwnSharedObject(const char *name)
{
    struct stat st;
    if (lstat(sharedObjectPath(name).c_str(), &st) == 0 && st.st_uid == geteuid())
        shm_unlink(name);
}

// ---- dbEvent

struct dbEvent::State {
    std::atomic<uint32_t> signaled;
    std::atomic<uint32_t> changes; // futex word: grows at every signal
    std::atomic<uint32_t> ready;   // set last by the creator of a named event
};

static constexpr uint32_t eventReadyMagic = 0x45564e54;

static void initEventState(dbEvent::State *s, bool signaled)
{
    s->signaled.store(signaled ? 1 : 0, std::memory_order_relaxed);
    s->changes.store(0, std::memory_order_relaxed);
    s->ready.store(eventReadyMagic, std::memory_order_release);
}

bool dbEvent::create(const char *name, bool signaled)
{
    close();
    if (name == nullptr) {
        state = new (std::nothrow) State;
        if (state == nullptr)
            return false;
        initEventState(state, signaled);
        named = false;
        return true;
    }
    bool creator = false;
    int fd = openSharedObject(name, true, creator, refused);
    if (fd < 0)
        return false;
    if (creator && ftruncate(fd, sizeof(State)) != 0) {
        ::close(fd);
        shm_unlink(name);
        return false;
    }
    if (!creator) {
        // The creator may still be sizing it.
        struct stat st;
        for (int i = 0; i < 1000; i++) {
            if (fstat(fd, &st) == 0 && (size_t)st.st_size >= sizeof(State))
                break;
            usleep(1000);
        }
        if (fstat(fd, &st) != 0 || (size_t)st.st_size < sizeof(State)) {
            ::close(fd);
            return false;
        }
    }
    void *p = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        return false;
    State *s = static_cast<State *>(p);
    if (creator) {
        initEventState(s, signaled);
    } else {
        for (int i = 0; i < 1000 && s->ready.load(std::memory_order_acquire) != eventReadyMagic; i++)
            usleep(1000);
        if (s->ready.load(std::memory_order_acquire) != eventReadyMagic) {
            munmap(p, sizeof(State));
            return false;
        }
    }
    state = s;
    named = true;
    return true;
}

bool dbEvent::wait(unsigned msec)
{
    const bool forever = msec == dbWaitForever;
    const timespec deadline = deadlineAfter(forever ? 0 : msec);
    while (true) {
        // The counter before the flag: a signal in between changes it, and
        // the sleep below returns at once.
        uint32_t seen = state->changes.load(std::memory_order_acquire);
        if (state->signaled.load(std::memory_order_acquire) != 0)
            return true;
        timespec left, *timeout = nullptr;
        if (!forever) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long ns = (long long)(deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
            if (ns <= 0)
                return false;
            left.tv_sec = (time_t)(ns / 1000000000LL);
            left.tv_nsec = (long)(ns % 1000000000LL);
            timeout = &left;
        }
        futexWait(&state->changes, seen, timeout, named);
    }
}

void dbEvent::waitWhileUnlocking(dbMutex &mutex)
{
    mutex.unlock();
    wait(dbWaitForever);
    mutex.lock();
}

void dbEvent::signal()
{
    state->signaled.store(1, std::memory_order_release);
    state->changes.fetch_add(1, std::memory_order_acq_rel);
    futexWakeAll(&state->changes, named);
}

void dbEvent::reset()
{
    state->signaled.store(0, std::memory_order_release);
}

void dbEvent::close()
{
    if (state == nullptr)
        return;
    if (named)
        munmap(state, sizeof(State));
    else
        delete state;
    state = nullptr;
}

void dbEvent::remove(const char *name)
{
    removeOwnSharedObject(name);
}

// ---- dbInitMutex

static int flockRetry(int fd, int op)
{
    int rc;
    while ((rc = flock(fd, op)) != 0 && errno == EINTR) {
    }
    return rc;
}

// The bytes of a database file on which opens take their locks: far beyond
// the end of any file the format allows, so no read or write of the file
// ever touches them. One byte tells that an open is attached, the bytes after
// it are the presence slots, and far after those lie the states' marks.
constexpr off_t attachedByte = off_t(1) << 62;
constexpr off_t firstSlotByte = attachedByte + 1;
constexpr off_t firstMarkByte = attachedByte + (off_t(1) << 32);
static_assert(firstMarkByte + off_t(dbInitMutex::stateMarks) > firstMarkByte);

static struct flock byteRange(off_t start, off_t length, short type)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return fl;
}

static int lockCall(int fd, int cmd, struct flock *fl)
{
    int rc;
    while ((rc = fcntl(fd, cmd, fl)) != 0 && errno == EINTR) {
    }
    return rc;
}

// Whether another open file description holds a lock on [start, start +
// length): 1 yes, 0 no, -1 not known. Locks of fd's own description never
// count.
static int otherLock(int fd, off_t start, off_t length)
{
    struct flock fl = byteRange(start, length, F_WRLCK);
    if (fd < 0 || lockCall(fd, F_OFD_GETLK, &fl) != 0)
        return -1;
    return fl.l_type != F_UNLCK ? 1 : 0;
}

// The same, yes when it cannot be found out.
static bool lockedByOther(int fd, off_t start, off_t length)
{
    return otherLock(fd, start, length) != 0;
}

static int lockShared(int fd, off_t start)
{
    struct flock fl = byteRange(start, 1, F_RDLCK);
    return lockCall(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

static void unlockByte(int fd, off_t start)
{
    struct flock fl = byteRange(start, 1, F_UNLCK);
    lockCall(fd, F_OFD_SETLK, &fl);
}

// The opens lock only bytes from the attached byte on, and never the byte
// before it: a lock there that reaches the attached byte (one over the whole
// file, or from some place to its end, as programs take them) is another
// program's.
static dbForeignLock foreignLockOn(int fd)
{
    struct flock fl = byteRange(attachedByte - 1, 1, F_WRLCK);
    if (fd < 0 || lockCall(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK)
        return {};
    if (fl.l_len != 0 && fl.l_start + fl.l_len <= attachedByte)
        return {};
    return dbForeignLock{true, fl.l_pid > 0 ? (int)fl.l_pid : 0}; // -1: an open file description's
}

int dbInitMutex::initialize(const char *path, bool create)
{
    close();
    fileUnusable = false;
    fileErrno = 0;
    blocker = {};
    // Read access is enough for both locks, and nothing is written through
    // this descriptor; a path that names no regular file is refused here.
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    struct stat st;
    const int err = fd < 0 || fstat(fd, &st) != 0 ? errno : 0;
    if (err != 0 || !S_ISREG(st.st_mode)) {
        fileUnusable = true;
        fileErrno = err;
        close();
        return 0;
    }
    fileDevice = (uint64_t)st.st_dev;
    fileInode = (uint64_t)st.st_ino;
    if (flockRetry(fd, LOCK_EX) != 0) {
        close();
        return 0;
    }
    electionHeld = true;
    // Nobody attached: whatever shared objects exist are stale.
    const bool alone = !lockedByOther(fd, attachedByte, 1);
    if (lockShared(fd, attachedByte) != 0) {
        blocker = foreignLockOn(fd);
        close();
        return 0;
    }
    return alone ? 2 : 1;
}

dbForeignLock dbInitMutex::foreignLock() const
{
    return foreignLockOn(fd);
}

void dbInitMutex::done()
{
    if (electionHeld) {
        flockRetry(fd, LOCK_UN);
        electionHeld = false;
    }
}

bool dbInitMutex::othersAttached()
{
    if (fd < 0)
        return false;
    bool held = electionHeld;
    if (!held)
        flockRetry(fd, LOCK_EX);
    bool others = lockedByOther(fd, attachedByte, 1);
    if (!held)
        flockRetry(fd, LOCK_UN);
    return others;
}

bool dbInitMutex::detachAndCheckLast()
{
    if (fd < 0)
        return false;
    if (!electionHeld) {
        flockRetry(fd, LOCK_EX);
        electionHeld = true;
    }
    unlockByte(fd, attachedByte);
    if (heldMark >= 0)
        unlockByte(fd, firstMarkByte + (off_t)heldMark);
    heldMark = -1;
    return !lockedByOther(fd, attachedByte, 1);
}

void dbInitMutex::close()
{
    if (fd >= 0) {
        ::close(fd); // drops the election and every lock of the description
        fd = -1;
    }
    electionHeld = false;
    heldMark = -1;
}

uint64_t dbInitMutex::newStateMark()
{
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != (ssize_t)sizeof r) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        r = ((uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec) ^ ((uint64_t)getpid() << 40);
        r *= 0x9E3779B97F4A7C15ull;
    }
    return r % stateMarks;
}

bool dbInitMutex::markState(uint64_t mark)
{
    if (heldMark >= 0)
        return heldMark == (int64_t)mark;
    if (fd < 0 || mark >= stateMarks)
        return false;
    if (lockShared(fd, firstMarkByte + (off_t)mark) != 0)
        return false;
    heldMark = (int64_t)mark;
    return true;
}

bool dbInitMutex::othersMarkOnly(uint64_t mark) const
{
    if (mark >= stateMarks)
        return false;
    const off_t at = firstMarkByte + (off_t)mark;
    const off_t after = (off_t)(stateMarks - mark - 1);
    return otherLock(fd, at, 1) == 1 && (mark == 0 || otherLock(fd, firstMarkByte, (off_t)mark) == 0) &&
           (after == 0 || otherLock(fd, at + 1, after) == 0);
}

// ---- dbPresenceSlot

int dbPresenceSlot::claim(const dbInitMutex &election, int n)
{
    release();
    if (election.descriptor() < 0)
        return -1;
    // A duplicate shares the description, so the slot's lock is the
    // election's: released here only on purpose, and by the kernel at death.
    fd = fcntl(election.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    for (int s = 0; s < n; s++) {
        if (lockedByOther(fd, firstSlotByte + s, 1))
            continue;
        if (lockShared(fd, firstSlotByte + s) != 0)
            break;
        held = s;
        return s;
    }
    release();
    return -1;
}

bool dbPresenceSlot::heldByOther(int s) const
{
    return lockedByOther(fd, firstSlotByte + s, 1);
}

bool dbPresenceSlot::anyHeldByOther(int n) const
{
    return lockedByOther(fd, firstSlotByte, n);
}

void dbPresenceSlot::release()
{
    if (fd >= 0) {
        if (held >= 0)
            unlockByte(fd, firstSlotByte + held);
        ::close(fd);
        fd = -1;
    }
    held = -1;
}

// ---- dbSharedMemory

bool dbSharedMemory::open(const char *name, size_t sz, bool create)
{
    close();
    bool made = false;
    int fd = openSharedObject(name, create, made, refused);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    if ((size_t)st.st_size < sz && !create) {
        ::close(fd);
        errno = ENOENT;
        return false;
    }
    if ((size_t)st.st_size < sz && ftruncate(fd, sz) != 0) {
        ::close(fd);
        return false;
    }
    void *p = mmap(nullptr, sz, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        return false;
    ptr = static_cast<char *>(p);
    size = sz;
    created = st.st_size == 0; // grown from nothing by ftruncate: all zeros
    return true;
}

void dbSharedMemory::close()
{
    if (ptr != nullptr) {
        munmap(ptr, size);
        ptr = nullptr;
        size = 0;
    }
}

void dbSharedMemory::remove(const char *name)
{
    removeOwnSharedObject(name);
}

// ---- dbSharedCriticalSection

static constexpr uint32_t sectionReadyMagic = 0x53454354;

bool dbSharedCriticalSection::create(dbSharedSectionState *s)
{
    pthread_mutexattr_t ma;
    if (pthread_mutexattr_init(&ma) != 0)
        return false;
    bool made = pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED) == 0 &&
                pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST) == 0 &&
                pthread_mutex_init(&s->mutex, &ma) == 0;
    pthread_mutexattr_destroy(&ma);
    if (!made)
        return false;
    __atomic_store_n(&s->changes, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&s->sleepers, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&s->ready, sectionReadyMagic, __ATOMIC_RELEASE);
    state = s;
    return true;
}

bool dbSharedCriticalSection::open(dbSharedSectionState *s)
{
    if (__atomic_load_n(&s->ready, __ATOMIC_ACQUIRE) != sectionReadyMagic)
        return false;
    state = s;
    return true;
}

void dbSharedCriticalSection::lockMutex()
{
    int rc;
    while ((rc = pthread_mutex_lock(&state->mutex)) == EINTR) {
    }
    if (rc == EOWNERDEAD) {
        // Whatever the dead holder changed is put right before anyone else
        // sees it; waiters look again at what it may have left them.
        if (repairFn != nullptr)
            repairFn(repairArg);
        pthread_mutex_consistent(&state->mutex);
        notifyAll();
        return;
    }
    dbAssertText(rc == 0, "rc == WAIT_OBJECT_0");
}

void dbSharedCriticalSection::enter()
{
    lockMutex();
}

void dbSharedCriticalSection::leave()
{
    pthread_mutex_unlock(&state->mutex);
}

bool dbSharedCriticalSection::wait(unsigned msec)
{
    uint32_t seen = __atomic_load_n(&state->changes, __ATOMIC_RELAXED);
    __atomic_add_fetch(&state->sleepers, 1, __ATOMIC_SEQ_CST);
    leave();
    timespec limit, *timeout = nullptr;
    if (msec != dbWaitForever) {
        limit.tv_sec = msec / 1000;
        limit.tv_nsec = (long)(msec % 1000) * 1000000L;
        timeout = &limit;
    }
    const bool timedOut = !futexWait(&state->changes, seen, timeout, true);
    lockMutex();
    __atomic_sub_fetch(&state->sleepers, 1, __ATOMIC_SEQ_CST);
    return !timedOut || __atomic_load_n(&state->changes, __ATOMIC_RELAXED) != seen;
}

void dbSharedCriticalSection::notifyAll()
{
    __atomic_add_fetch(&state->changes, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&state->sleepers, __ATOMIC_SEQ_CST) != 0)
        futexWakeAll(&state->changes, true);
}

// ---- dbThread

dbThread::~dbThread()
{
    if (thread.joinable())
        thread.detach();
}

void dbThread::create(thread_proc_t f, void *arg)
{
    thread = std::thread(f, arg);
}

void dbThread::join()
{
    if (thread.joinable())
        thread.join();
}

// ---- dbThreadPool

dbPooledThread::dbPooledThread(dbThreadPool *owner) : pool(owner)
{
    startSem.create(nullptr, 0);
    readySem.create(nullptr, 0);
    thread.create(pooledThreadFunc, this);
}

void dbPooledThread::pooledThreadFunc(void *arg)
{
    static_cast<dbPooledThread *>(arg)->run();
}

void dbPooledThread::run()
{
    dbCriticalSection cs(pool->mutex);
    while (true) {
        startSem.waitWhileUnlocking(pool->mutex);
        if (!running)
            break;
        f(arg);
        readySem.signal();
    }
    readySem.signal();
}

void dbPooledThread::stop()
{
    running = false;
    startSem.signal();
    readySem.waitWhileUnlocking(pool->mutex);
}

dbPooledThread *dbThreadPool::create(dbThread::thread_proc_t f, void *arg)
{
    dbCriticalSection cs(mutex);
    dbPooledThread *t = freeThreads;
    if (t != nullptr)
        freeThreads = t->next;
    else
        t = new dbPooledThread(this);
    t->f = f;
    t->arg = arg;
    t->startSem.signal();
    return t;
}

void dbThreadPool::join(dbPooledThread *thr)
{
    dbCriticalSection cs(mutex);
    thr->readySem.waitWhileUnlocking(mutex);
    thr->next = freeThreads;
    freeThreads = thr;
}

dbThreadPool::~dbThreadPool()
{
    mutex.lock();
    dbPooledThread *t = freeThreads;
    while (t != nullptr) {
        dbPooledThread *next = t->next;
        t->stop();
        mutex.unlock(); // let the stopped thread leave its final unlock
        t->thread.join();
        mutex.lock();
        delete t;
        t = next;
    }
    freeThreads = nullptr;
    mutex.unlock();
}
