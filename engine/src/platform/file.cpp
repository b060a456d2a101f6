#include "file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

int (*dbMappedFile::flushHook)(unsigned) = nullptr;
int (*dbMappedFile::storeHook)(size_t, size_t) = nullptr;
int (*dbMappedFile::folderSyncHook)(const std::string &) = nullptr;
unsigned dbMappedFile::flushCount = 0;

static char *reserveRange()
{
    void *p = mmap(nullptr, dbMappedFile::reservedSize, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
}

int dbMappedFile::mapView(size_t size, char *at)
{
    int prot = readonly ? PROT_READ : PROT_READ | PROT_WRITE;
    int flags = (keepOnlyFlushed ? MAP_PRIVATE : MAP_SHARED) | MAP_FIXED;
    void *p = mmap(at, size, prot, flags, fd, 0);
    if (p == MAP_FAILED)
        return errno;
    // Records and index pages are reached by position, not in file order:
    // reading around each fault would fetch megabytes that are never used.
    madvise(at, size, MADV_RANDOM);
    return 0;
}

// A new file's name lives in its folder: syncing the file alone leaves the
// entry, and with it every commit in the file, to a power cut.
static int syncFolderOf(const char *fileName)
{
    std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    if (folder.empty())
        folder = ".";
    if (dbMappedFile::folderSyncHook) {
        if (int injected = dbMappedFile::folderSyncHook(folder.string()))
            return injected;
    }
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return 0; // a folder we may not read can not be synced by us either
    int err = 0;
    if (fsync(dfd) != 0 && errno != EINVAL) // EINVAL: no sync for folders here
        err = errno;
    ::close(dfd);
    return err;
}

static int growFile(int fd, size_t size)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if ((uint64_t)st.st_size >= size)
        return 0;
    // Reserve the blocks first: a full disk must fail here, not as a fault
    // when a page of the view is first written.
    if (fallocate(fd, 0, st.st_size, size - st.st_size) != 0) {
        int err = errno;
        if (err != EOPNOTSUPP && err != ENOSYS)
            return err;
    }
    if (ftruncate(fd, size) != 0)
        return errno;
    return 0;
}

int dbMappedFile::open(const char *fileName, const char *mapName, bool ro, size_t initSize)
{
    close();
    readonly = ro;
    bool created = false;
    if (ro) {
        fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    } else {
        fd = ::open(fileName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            created = true;
        else if (errno == EEXIST)
            fd = ::open(fileName, O_RDWR | O_CLOEXEC);
    }
    if (fd < 0)
        return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close();
        return err;
    }
    if ((uint64_t)st.st_size >= reservedSize) {
        close();
        return EFBIG;
    }
    size_t size = st.st_size;
    if (size == 0 && !ro)
        size = initSize;
    if (size >= reservedSize) {
        close();
        return EFBIG;
    }
    if (!ro && size > (size_t)st.st_size) {
        int err = growFile(fd, size);
        if (err != 0) {
            close();
            return err;
        }
    }
    // A file found empty was made just now (by this open or by the lock
    // taken on it before) or its creation never got further.
    if (created || (!ro && st.st_size == 0)) {
        if (int err = syncFolderOf(fileName)) {
            close();
            return err;
        }
    }
    reservation = reserveRange();
    if (reservation == nullptr) {
        int err = errno;
        close();
        return err;
    }
    if (size != 0) {
        int err = mapView(size, reservation);
        if (err != 0) {
            close();
            return err;
        }
    }
    base = reservation;
    mmapSize = (uint32_t)size;
    mappingName = mapName ? mapName : "";
    return 0;
}

// Gives the system an advice for the whole pages of [pos, pos + length)
// inside the view.
static void adviseRange(char *base, uint64_t mmapSize, uint64_t pos, uint64_t length, int advice)
{
    if (base == nullptr || pos >= mmapSize)
        return;
    uint64_t end = std::min<uint64_t>(pos + length, mmapSize);
    uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
    uint64_t from = pos / page * page;
    madvise(base + from, (size_t)(end - from), advice);
}

void dbMappedFile::readAhead(uint64_t pos, uint64_t length)
{
    // One advice reads at most the read-ahead window (or the device's largest
    // request), so the range is asked for a window at a time.
    constexpr uint64_t step = 128 * 1024;
    const uint64_t end = std::min<uint64_t>(pos + length, mmapSize);
    for (uint64_t at = pos; at < end; at += step)
        posix_fadvise(fd, (off_t)at, (off_t)std::min(step, end - at), POSIX_FADV_WILLNEED);
}

void dbMappedFile::prefault(uint64_t pos, uint64_t length)
{
#ifdef MADV_POPULATE_READ
    adviseRange(base, mmapSize, pos, length, MADV_POPULATE_READ); // older kernels: plain faults
#else
    (void)pos;
    (void)length;
#endif
}

// Whether the page cache holds the range dirty or under write-back, through
// cachestat (Linux 6.5; the system headers may be older than the kernel).
// False where the kernel cannot tell.
static bool dirtyInCache(int fd, uint64_t pos, uint64_t length)
{
#if defined(__x86_64__) || defined(__aarch64__)
    constexpr long cachestatCall = 451;
    struct {
        uint64_t off, len;
    } range{pos, length};
    struct {
        uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
    } stat{};
    return syscall(cachestatCall, fd, &range, &stat, 0) == 0 && (stat.dirty != 0 || stat.writeback != 0);
#else
    (void)fd;
    (void)pos;
    (void)length;
    return false;
#endif
}

// A page asked to leave the page cache on its own goes only when its folio
// is that page alone: a folio reaching past the range is kept. So a sampled
// page that stays after the advice sits in a larger folio (or is mapped by
// another process, which the advice never drops either). A dirty page stays
// too and tells nothing: a writer that died leaves the pages of its last
// commit so, the header among them.
bool dbMappedFile::cachedInLargeFolios()
{
    const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
    const uint64_t pages = mmapSize / page;
    constexpr uint64_t samples = 8;
    for (uint64_t i = 0; i < samples && pages != 0; i++) {
        const uint64_t at = std::min(pages - 1, i * pages / (samples - 1)) * page; // the first and the last page too
        unsigned char resident = 0;
        if (mincore(base + at, page, &resident) != 0 || (resident & 1) == 0 || dirtyInCache(fd, at, page))
            continue;
        posix_fadvise(fd, (off_t)at, (off_t)page, POSIX_FADV_DONTNEED);
        if (mincore(base + at, page, &resident) == 0 && (resident & 1) != 0)
            return true;
    }
    return false;
}

void dbMappedFile::readWhole()
{
    // Letting go of the pages a shared view maps loses nothing (what was
    // stored through it stays in the page cache), and only pages nobody
    // maps can leave the cache. A private view would lose its changes.
    if (!keepOnlyFlushed) {
        madvise(base, mmapSize, MADV_DONTNEED);
        // Pages another program read or wrote sit in large folios, and a
        // store through the view dirties its whole folio: every commit would
        // write megabytes. They are clean copies of the file; dropped, they
        // are read again below a page per folio. The advice keeps dirty and
        // mapped pages.
        if (cachedInLargeFolios())
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    // Read ahead by advice fills the page cache a page per folio, where the
    // read-ahead of faults and of read() makes large folios; the view stays
    // in random access, so its faults read nothing more themselves.
    readAhead(0, mmapSize);
    prefault(0, mmapSize);
}

int dbMappedFile::flush()
{
    if (flushHook) {
        if (int injected = flushHook(++flushCount))
            return injected;
    }
    const size_t low = filledLow, high = std::min<size_t>(filledHigh, mmapSize), bytes = filledBytes;
    filledLow = SIZE_MAX;
    filledHigh = filledBytes = 0;
    if (fd < 0 || readonly)
        return 0;
    if (!keepOnlyFlushed && bytes >= bulkFlushBytes && low < high) {
        // The pages stay dirty in the page cache. Only a saving: should
        // madvise fail, the write-back cleans the entries itself.
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        size_t from = low / page * page;
        madvise(base + from, (high - from + page - 1) / page * page, MADV_DONTNEED);
    } else if (keepOnlyFlushed) { // a private view: dropping would lose it
        size_t done = 0;
        while (done < mmapSize) {
            ssize_t n = pwrite(fd, base + done, mmapSize - done, done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += n;
        }
    }
    // One device flush: fdatasync also writes back the pages dirtied through
    // the shared view (an msync before it would only sync a second time).
    if (fdatasync(fd) != 0)
        return errno;
    return 0;
}

int dbMappedFile::store(size_t offset, const void *data, size_t size)
{
    if (fd < 0 || readonly || offset + size > mmapSize)
        return EINVAL;
    if (storeHook) {
        if (int injected = storeHook(offset, size))
            return injected;
    }
    if (keepOnlyFlushed) { // the private view is what the next flush writes
        memcpy(base + offset, data, size);
        return 0;
    }
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd, p, size, (off_t)offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        offset += n;
        size -= n;
    }
    return 0;
}

int dbMappedFile::setSize(size_t size, const char *mapName, bool initialize)
{
    (void)initialize; // growth by fallocate/ftruncate reads as zero already
    if (size >= reservedSize)
        return EFBIG;
    if (!readonly) {
        int err = growFile(fd, size);
        if (err != 0)
            return err;
    } else {
        struct stat st;
        if (fstat(fd, &st) != 0)
            return errno;
        if ((uint64_t)st.st_size < size)
            return EINVAL;
    }
    std::vector<char> privateCopy;
    if (keepOnlyFlushed) // a private view forgets its changes when remapped
        privateCopy.assign(base, base + mmapSize);
    char *at = reservation;
    char *newReservation = nullptr;
    if (moveOnGrowth) {
        newReservation = reserveRange();
        if (newReservation == nullptr)
            return errno;
        at = newReservation;
    }
    int err = mapView(size, at);
    if (err != 0) {
        if (newReservation)
            munmap(newReservation, reservedSize);
        fprintf(stdout, "CreateFileMapping failed: %d\n", err);
        return err;
    }
    if (keepOnlyFlushed)
        memcpy(at, privateCopy.data(), std::min<size_t>(privateCopy.size(), size));
    if (newReservation) {
        munmap(reservation, reservedSize);
        reservation = newReservation;
    }
    base = at;
    mmapSize = (uint32_t)size;
    mappingName = mapName ? mapName : "";
    return 0;
}

bool dbMappedFile::isFile(uint64_t device, uint64_t inode) const
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && (uint64_t)st.st_dev == device && (uint64_t)st.st_ino == inode;
}

int dbMappedFile::close()
{
    int result = 0;
    mappingName.clear();
    if (reservation != nullptr) {
        if (munmap(reservation, reservedSize) != 0 && result == 0)
            result = errno;
        reservation = nullptr;
    }
    base = nullptr;
    mmapSize = 0;
    if (fd >= 0) {
        if (::close(fd) != 0 && result == 0)
            result = errno;
        fd = -1;
    }
    return result;
}
