#pragma once
// What every engine's side of the benchmark shares: the data, the clock and
// the way a child process reports its figures to the parent.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace bench {

struct Params {
    std::string dir;     // this engine's own folder
    std::string variant; // "wal" or "journal" for SQLite
    uint32_t items = 100000;
    uint32_t reads = 1000000;
    uint32_t scans = 10;
    uint32_t commits = 1000;
    uint32_t orders = 1000000;
    uint32_t result = 10000;
    uint32_t queries = 20;
    bool cold = false;
};

inline double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One figure for the parent: "key value" on stdout.
inline void report(char const *key, double value)
{
    std::printf("%s %.17g\n", key, value); // exact for the checksums
    std::fflush(stdout);
}

// Bytes this process has sent towards the disk so far (pages it dirtied, by
// write or through a mapping), from /proc/self/io; 0 where that is missing.
inline double writtenBytes()
{
    std::FILE *f = std::fopen("/proc/self/io", "r");
    if (f == nullptr)
        return 0;
    char line[128];
    double bytes = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "write_bytes: %lf", &bytes) == 1)
            break;
    std::fclose(f);
    return bytes;
}

// Writes back what is dirty and drops the files from the page cache, so the
// next process reads them from the disk.
inline void dropFromCache(std::vector<std::string> const &files)
{
    for (auto const &f : files) {
        int fd = ::open(f.c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

// Reads the files whole with read(), as `cat FILE > /dev/null` does.
inline void readWhole(std::vector<std::string> const &files)
{
    std::vector<char> block(1 << 20);
    for (auto const &f : files) {
        int fd = ::open(f.c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        while (read(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
}

// Copies each file that exists in `from` to the same place in `to` (the
// lists as an engine's `files` gives them for two folders, the last folder
// of each made when missing); a file missing in `from` is removed from `to`.
// False when a copy fails.
inline bool copyFiles(std::vector<std::string> const &from, std::vector<std::string> const &to)
{
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < from.size() && i < to.size(); i++) {
        unlink(to[i].c_str());
        int in = ::open(from[i].c_str(), O_RDONLY);
        if (in < 0)
            continue;
        size_t slash = to[i].rfind('/');
        if (slash != std::string::npos)
            mkdir(to[i].substr(0, slash).c_str(), 0700); // an engine's folder of its own
        int out = ::open(to[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        bool ok = out >= 0;
        ssize_t n;
        while (ok && (n = read(in, block.data(), block.size())) > 0)
            ok = write(out, block.data(), size_t(n)) == n;
        close(in);
        if (out >= 0)
            close(out);
        if (!ok)
            return false;
    }
    return true;
}

inline double fileBytes(std::vector<std::string> const &files)
{
    double total = 0;
    for (auto const &f : files) {
        struct stat st;
        if (stat(f.c_str(), &st) == 0)
            total += double(st.st_size);
    }
    return total;
}

// The same pseudo-random sequence in every process and engine.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 2654435761u + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
};

constexpr uint32_t productCount = 100;
constexpr char const *scanPattern = "777"; // about 0.4 % of the item names

// A purchase-order item: a product reference, a short string, a real4, an int4.
inline std::string itemName(uint32_t i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "Paint W%06u", i);
    return buf;
}
inline float itemPrice(uint32_t i) { return float(i % 1000) * 0.25f + 10.0f; }
inline int32_t itemQuantity(uint32_t i) { return int32_t(i % 97) + 1; }
inline uint32_t itemProduct(uint32_t i) { return i % productCount; } // index into the products

// Orders are entered in date order, one every 30 seconds from the start of 2005.
constexpr int32_t orderDateBase = 1104537600;
constexpr int32_t orderDateStep = 30;
inline int32_t orderDate(uint32_t i) { return orderDateBase + int32_t(i) * orderDateStep; }
inline int32_t orderNumber(uint32_t i) { return 20050000 + int32_t(i); }
// Sized so that a million orders make a file of about 100 MB.
inline std::string orderRemark(uint32_t i)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "Deliver to site gate, call first No.%07u", i);
    return buf;
}
// The date window of query q: `result` orders in the middle half of the data.
inline void queryWindow(uint32_t orders, uint32_t result, uint32_t q, int32_t &from, int32_t &till)
{
    uint32_t span = orders / 2 > result ? orders / 2 - result : 1;
    uint32_t first = orders / 4 + (q * 7919u) % span;
    from = orderDate(first);
    till = orderDate(first + result - 1);
}

// The item (0-based) whose quantity update u of workload 7 raises by one.
inline uint32_t updatedItem(uint32_t items, uint32_t u) { return uint32_t((uint64_t(u) * 7919u + 13u) % items); }

// What every engine reports besides its timings, so that the parent can
// check that all of them found the same (a faster wrong answer fails):
//   checksum_reads  sum of quantity + name[7] over the random reads
//   scan_found      names that matched the substring scan
//   items_after     items stored after workloads 5 and 7
//   quantity_sum    sum of their quantities
//   checksum_query  sum of the order numbers over every query window
//   open_first      number of the first order, read by the timed open
//   open_last       number of the newest order after the open: the crash
//                   task commits order n (one past the built ones) and
//                   removes it again, so it must be order n - 1
//   orders_newest   number of the newest order after workloads 5 and 7 on
//                   the orders database: order n + commits - 1
//   orders_updated  sum of the numbers of the updated orders, read back
struct Engine {
    char const *name;
    void (*items)(Params const &);   // workloads 1, 2, 4, 5 and 7
    void (*build)(Params const &);   // the orders for workloads 3 and 6
    void (*query)(Params const &);   // workload 3
    void (*crash)(Params const &);   // one commit, then the process ends without closing
    void (*open)(Params const &);    // workload 6: open and read one order
    void (*orderCommits)(Params const &); // workloads 5 and 7 on the orders database
    std::vector<std::string> (*files)(Params const &); // the files of the orders database
};

extern Engine const stockoraEngine;
extern Engine const sqliteEngine;
extern Engine const lmdbEngine;

// The table of what a durable flush costs by the pages it writes, through a
// mapping or with pwrite (a scratch file in `dir`).
void printPageCost(std::string const &dir);

// Fails the child with a message on stderr.
[[noreturn]] void fail(char const *what, char const *detail = "");

} // namespace bench
