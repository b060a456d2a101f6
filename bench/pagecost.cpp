// What one durable flush costs by the number of pages it writes, when the
// pages were changed through a shared mapping (as the engine changes its
// file) or with pwrite (as LMDB and SQLite write theirs). The difference is
// the price of the write fault and of the write-protection that write-back
// applies to every page mapped for writing.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common.h"

namespace bench {
namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Cost {
    double wall = 0; // median seconds per flush
    double cpu = 0;  // mean CPU seconds per flush
};

Cost measure(int fd, char *view, size_t pages, bool throughView)
{
    constexpr int rounds = 200;
    std::vector<double> walls;
    double cpu0 = cpuSeconds();
    for (int r = 0; r < rounds; r++) {
        double t = now();
        for (size_t k = 0; k < pages; k++) {
            size_t at = (k * 37 + 1) * 4096 + size_t(r % 512) * 8; // one byte in each of `pages` pages
            char b = char(r);
            if (throughView)
                view[at] = b;
            else if (pwrite(fd, &b, 1, off_t(at)) != 1)
                fail("pagecost", "pwrite");
        }
        if (fdatasync(fd) != 0)
            fail("pagecost", "fdatasync");
        walls.push_back(now() - t);
    }
    Cost c;
    c.cpu = (cpuSeconds() - cpu0) / rounds;
    std::sort(walls.begin(), walls.end());
    c.wall = walls[walls.size() / 2];
    return c;
}

} // namespace

void printPageCost(std::string const &dir)
{
    std::string path = dir + "/pagecost.dat";
    constexpr size_t size = size_t(16) << 20;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        fail("pagecost", path.c_str());
    if (ftruncate(fd, off_t(size)) != 0)
        fail("pagecost", "cannot size the file");
    char *view = static_cast<char *>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (view == MAP_FAILED)
        fail("pagecost", "mmap");
    // Filled once through the mapping, as the engine fills its file: no
    // flush below allocates blocks, and the page cache holds single pages
    // (a file read or written with read and write would hold larger folios,
    // which a store through the mapping dirties whole).
    std::memset(view, 1, size);
    if (fdatasync(fd) != 0)
        fail("pagecost", "cannot write the file");
    size_t const counts[] = {1, 8};
    Cost costs[2][2];
    for (int i = 0; i < 2; i++)
        for (int m = 0; m < 2; m++)
            costs[i][m] = measure(fd, view, counts[i], m == 0);
    munmap(view, size);
    ::close(fd);
    unlink(path.c_str());

    std::printf("\nOne durable flush (fdatasync) by the pages it writes, each page changed through a shared mapping "
                "or with pwrite (median wall time and mean CPU time of 200 flushes, in microseconds).\n\n"
                "| Pages per flush | through the mapping, wall | CPU | with pwrite, wall | CPU |\n"
                "|---:|---:|---:|---:|---:|\n");
    for (int i = 0; i < 2; i++)
        std::printf("| %zu | %.0f | %.0f | %.0f | %.0f |\n", counts[i], costs[i][0].wall * 1e6, costs[i][0].cpu * 1e6,
                    costs[i][1].wall * 1e6, costs[i][1].cpu * 1e6);
    double perView = (costs[1][0].wall - costs[0][0].wall) / 7, perFile = (costs[1][1].wall - costs[0][1].wall) / 7;
    std::printf("\nEach further page adds %.0f µs through the mapping and %.0f µs with pwrite.\n", perView * 1e6,
                perFile * 1e6);
}

} // namespace bench
