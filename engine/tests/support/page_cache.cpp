/*
 * Measures how the Linux page cache treats a test's files. It reads the process's write and read
 * counters from /proc/self/io, counts resident pages with mincore on a read-only mapping, and
 * measures the dirtying from stores through a shared mapping as the write counter's rise across an
 * fdatasync. Other helpers put a file into a known cache state first, by syncing and dropping it,
 * reading it whole, or replacing it with a fresh copy.
 */
#include "page_cache.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace stockora::test {

// One counter of /proc/self/io; -1 where it is missing.
static double ioCounter(const char *format)
{
    std::FILE *f = std::fopen("/proc/self/io", "r");
    if (f == nullptr)
        return -1;
    char line[128];
    double bytes = -1;
    // Lines that do not match leave bytes at -1, so a counter missing from the file also gives -1.
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, format, &bytes) == 1)
            break;
    std::fclose(f);
    return bytes;
}

double writtenBytes() { return ioCounter("write_bytes: %lf"); }

double readBytes() { return ioCounter("read_bytes: %lf"); }

bool kernelTellsDirtyPages()
{
#if defined(__x86_64__) || defined(__aarch64__)
    constexpr long cachestatCall = 451; // newer than the system headers
    // A kernel that has the call refuses the descriptor; one without it, the call.
    return syscall(cachestatCall, -1, nullptr, nullptr, 0) != 0 && errno == EBADF;
#else
    return false;
#endif
}

void dropFromPageCache(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Dirty pages are written back first because the drop advice leaves dirty pages cached; a
    // length of 0 covers the file to its end.
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void readWholeFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::vector<char> block(1 << 20);
    while (read(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

bool rewriteFile(const std::string &path)
{
    const std::string copy = path + ".copy";
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> block(1 << 20);
    ssize_t n = 0;
    while (ok && (n = read(in, block.data(), block.size())) > 0)
        ok = write(out, block.data(), (size_t)n) == n;
    // n == 0 shows the copy reached end of file rather than stopping on a read error; the copy is
    // synced before the rename puts it in place.
    ok = ok && n == 0 && fsync(out) == 0;
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    return ok && rename(copy.c_str(), path.c_str()) == 0;
}

long cachedPages(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        if (fd >= 0)
            ::close(fd);
        // -1 when the file cannot be opened, 0 for an empty file, which could not be mapped.
        return fd < 0 ? -1 : 0;
    }
    const size_t size = (size_t)st.st_size;
    void *view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED)
        return -1;
    // One byte per 4096-byte page: a 10000-byte file gives 3.
    std::vector<unsigned char> resident((size + 4095) / 4096);
    long cached = -1;
    if (mincore(view, size, resident.data()) == 0) {
        cached = 0;
        for (unsigned char r : resident)
            cached += r & 1;
    }
    munmap(view, size);
    return cached;
}

double bytesDirtiedPerStoredPage(const std::string &path, int pages)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 4096 || pages < 1) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const size_t size = (size_t)st.st_size;
    void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    // Random-access advice stops faults from reading in neighbouring pages.
    madvise(view, size, MADV_RANDOM);
    volatile char *bytes = static_cast<volatile char *>(view);
    const size_t filePages = size / 4096;
    const double before = writtenBytes();
    for (int i = 0; i < pages; i++) {
        // With 10 file pages and 4 stores, the stores go to pages 1, 3, 6 and 8, each at byte 100;
        // the +1 keeps the first store off page 0.
        const size_t at = ((size_t)i * filePages / (size_t)pages + 1) % filePages * 4096 + 100;
        // The volatile store writes the byte back unchanged, which still marks the page dirty.
        bytes[at] = bytes[at];
    }
    // Syncing forces the dirtied pages to be written, so the write counter's rise covers them.
    fdatasync(fd);
    const double dirtied = writtenBytes() - before;
    munmap(view, size);
    ::close(fd);
    return dirtied / pages;
}

} // namespace stockora::test
