// The benchmark driver. Every measured task runs in a child process of its
// own (this program again, with --child), so that each engine's peak resident
// memory is its own and a crash can be staged by a process that ends without
// closing. The parent collects the figures and prints one Markdown report.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common.h"

extern char **environ;

namespace bench {

void fail(char const *what, char const *detail)
{
    std::fprintf(stderr, "bench: %s: %s\n", what, detail);
    std::exit(2);
}

namespace {

struct Peer {
    char const *label;
    Engine const *engine;
    char const *variant;
};
Peer const peers[] = {
    {"stockora", &stockoraEngine, ""},
    {"sqlite-wal", &sqliteEngine, "wal"},
    {"sqlite-journal", &sqliteEngine, "journal"},
    {"lmdb", &lmdbEngine, ""},
};
constexpr size_t peerCount = sizeof peers / sizeof peers[0];

Peer const *findPeer(std::string const &label)
{
    for (auto const &p : peers)
        if (label == p.label)
            return &p;
    return nullptr;
}

// ---- the child side

int runChild(int argc, char **argv)
{
    if (argc < 4)
        fail("child", "usage: --child ENGINE TASK [key=value ...]");
    Peer const *peer = findPeer(argv[2]);
    if (peer == nullptr)
        fail("unknown engine", argv[2]);
    Params p;
    p.variant = peer->variant;
    for (int i = 4; i < argc; i++) {
        std::string a = argv[i];
        size_t eq = a.find('=');
        if (eq == std::string::npos)
            fail("bad argument", argv[i]);
        std::string k = a.substr(0, eq), v = a.substr(eq + 1);
        uint32_t n = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
        if (k == "dir")
            p.dir = v;
        else if (k == "items")
            p.items = n;
        else if (k == "reads")
            p.reads = n;
        else if (k == "scans")
            p.scans = n;
        else if (k == "commits")
            p.commits = n;
        else if (k == "orders")
            p.orders = n;
        else if (k == "result")
            p.result = n;
        else if (k == "queries")
            p.queries = n;
        else
            fail("bad argument", argv[i]);
    }
    std::string task = argv[3];
    Engine const &e = *peer->engine;
    if (task == "items")
        e.items(p);
    else if (task == "build")
        e.build(p);
    else if (task == "query")
        e.query(p);
    else if (task == "crash")
        e.crash(p);
    else if (task == "open")
        e.open(p);
    else
        fail("unknown task", task.c_str());
    return 0;
}

// ---- the parent side

struct Outcome {
    std::map<std::string, double> values;
    double peakMiB = 0;
};

std::string self;

Outcome spawn(Peer const &peer, char const *task, std::vector<std::string> const &args)
{
    std::vector<std::string> all = {self, "--child", peer.label, task};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0)
        fail("pipe", std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid;
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        fail("spawn", std::strerror(rc));
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: %s %s failed (status %d)\n", peer.label, task, status);
        std::exit(1);
    }
    Outcome o;
    o.peakMiB = double(usage.ru_maxrss) / 1024.0;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(pos, end - pos);
        size_t sp = line.find(' ');
        if (sp != std::string::npos)
            o.values[line.substr(0, sp)] = std::strtod(line.c_str() + sp + 1, nullptr);
        pos = end + 1;
    }
    return o;
}

// Writes back what is dirty and drops the files from the page cache, so the
// next process reads them from the disk.
void dropFromCache(std::vector<std::string> const &files)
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

double fileBytes(std::vector<std::string> const &files)
{
    double total = 0;
    for (auto const &f : files) {
        struct stat st;
        if (stat(f.c_str(), &st) == 0)
            total += double(st.st_size);
    }
    return total;
}

std::string arg(char const *key, uint64_t value) { return std::string(key) + "=" + std::to_string(value); }

double minimum(std::vector<double> v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string format(char const *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string rate(double ops)
{
    if (ops >= 1e6)
        return format("%.2fM", ops / 1e6);
    if (ops >= 1e4)
        return format("%.0fk", ops / 1e3);
    if (ops >= 100)
        return format("%.0f", ops);
    return format("%.1f", ops);
}

struct Options {
    bool quick = false;
    int runs = 7;
    std::string dir = "bench-data";
    std::vector<uint32_t> sizes = {10000, 100000, 1000000};
    uint32_t items = 100000, reads = 1000000, scans = 20, commits = 1000;
    uint32_t growthResult = 100, growthQueries = 200, mainQueries = 20;
};

struct Row {
    char const *key;
    std::string title;
    double count; // operations per measured second of the key
};

int runParent(Options const &o)
{
    mkdir(o.dir.c_str(), 0700);
    uint32_t largest = o.sizes.back();
    uint32_t mainResult = largest / 100;
    // figures[peer][metric] over the runs, in seconds
    std::map<std::string, std::map<std::string, std::vector<double>>> secs;
    std::map<std::string, double> itemsPeak, ordersPeak, buildPeak, fileSize;
    std::map<std::string, std::map<uint32_t, double>> buildSecs;

    auto dirOf = [&](Peer const &p, std::string const &sub) {
        std::string d = o.dir + "/" + p.label;
        mkdir(d.c_str(), 0700);
        d += "/" + sub;
        mkdir(d.c_str(), 0700);
        return d;
    };

    for (auto const &p : peers) {
        for (uint32_t n : o.sizes) {
            std::fprintf(stderr, "building %u orders for %s\n", n, p.label);
            std::string d = dirOf(p, "orders" + std::to_string(n));
            Outcome r = spawn(p, "build", {"dir=" + d, arg("orders", n)});
            buildSecs[p.label][n] = r.values["build"];
            buildPeak[p.label] = std::max(buildPeak[p.label], r.peakMiB);
            if (n == largest) {
                Params q;
                q.dir = d;
                fileSize[p.label] = fileBytes(p.engine->files(q));
            }
        }
    }

    for (int run = 1; run <= o.runs; run++) {
        for (size_t i = 0; i < peerCount; i++) {
            Peer const &p = peers[(i + size_t(run)) % peerCount]; // vary who goes first
            std::fprintf(stderr, "run %d/%d: %s\n", run, o.runs, p.label);
            auto &s = secs[p.label];
            Outcome r = spawn(p, "items",
                              {"dir=" + dirOf(p, "items"), arg("items", o.items), arg("reads", o.reads),
                               arg("scans", o.scans), arg("commits", o.commits)});
            for (char const *k : {"insert", "reads", "scan", "commits", "commit_bytes"})
                s[k].push_back(r.values[k]);
            itemsPeak[p.label] = std::max(itemsPeak[p.label], r.peakMiB);

            for (uint32_t n : o.sizes) {
                std::string d = dirOf(p, "orders" + std::to_string(n));
                r = spawn(p, "query",
                          {"dir=" + d, arg("orders", n), arg("result", o.growthResult),
                           arg("queries", o.growthQueries)});
                s["growth" + std::to_string(n)].push_back(r.values["query"]);
            }
            std::string big = dirOf(p, "orders" + std::to_string(largest));
            Params q;
            q.dir = big;
            std::vector<std::string> files = p.engine->files(q);
            r = spawn(p, "query", {"dir=" + big, arg("orders", largest), arg("result", mainResult),
                                   arg("queries", o.mainQueries)});
            s["query"].push_back(r.values["query"]);
            ordersPeak[p.label] = std::max(ordersPeak[p.label], r.peakMiB);

            std::vector<std::string> at = {"dir=" + big, arg("orders", largest)};
            spawn(p, "crash", at);
            dropFromCache(files);
            s["open_unclean_cold"].push_back(spawn(p, "open", at).values["open"]);
            spawn(p, "crash", at);
            s["open_unclean_warm"].push_back(spawn(p, "open", at).values["open"]);
            dropFromCache(files);
            s["open_clean_cold"].push_back(spawn(p, "open", at).values["open"]);
            s["open_clean_warm"].push_back(spawn(p, "open", at).values["open"]);
        }
    }

    std::string mainTitle = format("3. date range over %u orders, %u newest first (queries)", largest, mainResult);
    std::string insertTitle = format("1. insert %u items, one durable commit (records)", o.items);
    std::string readTitle = format("2. %u random reads by id (reads)", o.reads);
    std::string scanTitle = format("4. substring scan of %u names (scans)", o.items);
    std::string commitTitle = format("5. %u single-record durable commits (commits)", o.commits);
    std::string openTitle = format("6. open %.0f MB", fileSize["stockora"] / 1e6);
    Row const rows[] = {
        {"insert", insertTitle, double(o.items)},
        {"reads", readTitle, double(o.reads)},
        {"query", mainTitle, 1},
        {"scan", scanTitle, 1},
        {"commits", commitTitle, double(o.commits)},
        {"open_unclean_cold", openTitle + " not closed (recovery), cold", 1},
        {"open_unclean_warm", openTitle + " not closed (recovery), warm", 1},
        {"open_clean_cold", openTitle + " closed cleanly, cold", 1},
        {"open_clean_warm", openTitle + " closed cleanly, warm", 1},
    };

    std::printf("Operations per second, median of %d runs (best run in brackets); ratio = stockora / peer "
                "(medians, above 1 means stockora is faster).\n\n",
                o.runs);
    std::printf("| Workload | stockora |");
    for (size_t i = 1; i < peerCount; i++)
        std::printf(" %s | ratio |", peers[i].label);
    std::printf("\n|---|---:|");
    for (size_t i = 1; i < peerCount; i++)
        std::printf("---:|---:|");
    std::printf("\n");
    for (size_t ri = 0; ri < sizeof rows / sizeof rows[0]; ri++) {
        Row const &row = rows[ri];
        auto cell = [&](Peer const &p) {
            auto const &v = secs[p.label][row.key];
            return rate(row.count / median(v)) + " (" + rate(row.count / minimum(v)) + ")";
        };
        double ours = row.count / median(secs["stockora"][row.key]);
        std::printf("| %s | %s |", row.title.c_str(), cell(peers[0]).c_str());
        for (size_t i = 1; i < peerCount; i++) {
            double theirs = row.count / median(secs[peers[i].label][row.key]);
            std::printf(" %s | %.2f |", cell(peers[i]).c_str(), ours / theirs);
        }
        std::printf("\n");
    }

    std::printf("\nWorkload 3 growth: milliseconds per query returning %u orders, newest first "
                "(median of %d runs of %u queries each).\n\n| Orders |",
                o.growthResult, o.runs, o.growthQueries);
    for (auto const &p : peers)
        std::printf(" %s |", p.label);
    std::printf("\n|---:|");
    for (size_t i = 0; i < peerCount; i++)
        std::printf("---:|");
    std::printf("\n");
    for (uint32_t n : o.sizes) {
        std::printf("| %u |", n);
        for (auto const &p : peers)
            std::printf(" %.3f |", median(secs[p.label]["growth" + std::to_string(n)]) * 1e3);
        std::printf("\n");
    }

    std::printf("\nPeak resident memory (MiB, largest over the runs; a mapped file's resident pages count) "
                "and the %u-order database.\n\n", largest);
    std::printf("| Engine | workloads 1, 2, 4, 5 | workload 3 | building the orders | orders file (MB) | "
                "building %u orders (s) | KiB written per commit of workload 5 |\n"
                "|---|---:|---:|---:|---:|---:|---:|\n", largest);
    for (auto const &p : peers)
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.2f | %.1f |\n", p.label, itemsPeak[p.label],
                    ordersPeak[p.label], buildPeak[p.label], fileSize[p.label] / 1e6, buildSecs[p.label][largest],
                    median(secs[p.label]["commit_bytes"]) / 1024);
    return 0;
}

} // namespace
} // namespace bench

int main(int argc, char **argv)
{
    using namespace bench;
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);

    char path[4096];
    ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    if (len <= 0)
        fail("readlink", "/proc/self/exe");
    path[len] = 0;
    self = path;

    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--quick") {
            o.quick = true;
            o.runs = 3;
            o.sizes = {10000, 100000};
            o.items = 20000;
            o.reads = 200000;
            o.scans = 5;
            o.commits = 200;
            o.growthQueries = 50;
            o.mainQueries = 10;
        } else if (a == "--runs" && i + 1 < argc) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            o.dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--runs N] [--dir DIR]\n", argv[0]);
            return 2;
        }
    }
    return runParent(o);
}
