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

// Passed to posix_spawn so each child inherits this process's environment.
extern char **environ;

namespace bench {

// In a child, exit status 2 makes spawn in the parent report the failure and end the whole
// benchmark.
void fail(char const *what, char const *detail)
{
    std::fprintf(stderr, "bench: %s: %s\n", what, detail);
    std::exit(2);
}

namespace {

// An engine with the label the report and the --child argument use. Two peers can share one Engine
// and differ only in variant, which runChild copies into Params.
struct Peer {
    char const *label;
    Engine const *engine;
    char const *variant;
};
// peers[0] is the reference column: the main table prints it first and computes ratios against
// every peer from index 1 on.
Peer const peers[] = {
    {"stockora", &stockoraEngine, ""},
    {"sqlite-wal", &sqliteEngine, "wal"},
    {"sqlite-journal", &sqliteEngine, "journal"},
    {"lmdb", &lmdbEngine, ""},
};
constexpr size_t peerCount = sizeof peers / sizeof peers[0];

// Linear search that returns the first peer with this label, so a label shared by two peers would
// always reach the first.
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
    // argv holds this program, --child, the peer label, the task, then key=value pairs from index
    // 4.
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
        // Every value is parsed as an unsigned decimal, even for dir, where n goes unused; strtoul
        // gives 0 for text that is not a number.
        uint32_t n = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
        // An unknown key ends the child through fail.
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
    // These task names are the ones runParent passes to spawn.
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
    else if (task == "order-commits")
        e.orderCommits(p);
    else
        fail("unknown task", task.c_str());
    // The task has printed its figures to stdout, which spawn reads through the pipe.
    return 0;
}

// ---- the parent side

struct Outcome {
    // Parsed from the child's stdout, one "key value" line per figure.
    std::map<std::string, double> values;
    double peakMiB = 0;
};

// Absolute path of this executable, set from /proc/self/exe in main before any spawn.
std::string self;

// Starts this program again with --child, the peer's label and the task, collects its stdout,
// waits for it and returns the parsed figures with its peak memory. Any child failure ends the
// parent with status 1.
Outcome spawn(Peer const &peer, char const *task, std::vector<std::string> const &args)
{
    std::vector<std::string> all = {self, "--child", peer.label, task};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // a.data() stays valid while all is alive, which covers the posix_spawn call below.
    for (auto &a : all)
        argv.push_back(a.data());
    // posix_spawn needs a null-terminated argument list.
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0)
        fail("pipe", std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to the pipe's write end, and the child closes the read end it
    // inherits.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid;
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        fail("spawn", std::strerror(rc));
    // Closing the parent's write end is needed for read to reach end of file once the child exits;
    // otherwise the pipe would still have a writer.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Reading to the end before wait4 keeps a child that prints more than the pipe holds from
    // blocking forever.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // wait4 returns the resource usage of this child alone, which gives each task its own peak.
    wait4(pid, &status, 0, &usage);
    // A child killed by a signal, or exiting with anything but 0, ends the benchmark.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: %s %s failed (status %d)\n", peer.label, task, status);
        std::exit(1);
    }
    Outcome o;
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB.
    o.peakMiB = double(usage.ru_maxrss) / 1024.0;
    size_t pos = 0;
    // Each line splits at its first space: "insert 0.52" gives values["insert"] = 0.52. Lines
    // without a space are ignored, and a repeated key keeps its last value.
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(pos, end - pos);
        size_t sp = line.find(' ');
        if (sp != std::string::npos)
            o.values[line.substr(0, sp)] = std::strtod(line.c_str() + sp + 1, nullptr);
        // When the last line has no newline, end is out.size() and pos moves past it, ending the
        // loop.
        pos = end + 1;
    }
    return o;
}

// arg("orders", 1000) gives "orders=1000".
std::string arg(char const *key, uint64_t value) { return std::string(key) + "=" + std::to_string(value); }

// Takes a copy, so sorting leaves the caller's samples alone. An empty vector gives 0, and an even
// count averages the middle two: {3, 1, 4, 2} sorts to 1, 2, 3, 4 and gives 2.5.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// vsnprintf writes at most 255 characters plus the terminator, so longer text is cut.
std::string format(char const *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Four ranges: 2500000 shows as "2.50M", 45000 as "45k", 350 as "350" and 12.34 as "12.3".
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

// A cell: the median and, in brackets, the spread (lowest to highest run).
// `show` turns one measured value into its text; `inverse` when a larger
// measured value shows as a smaller figure (seconds shown as a rate).
std::string cell(std::vector<double> const &v, std::string (*show)(double, double), double scale, bool inverse)
{
    // A metric with no samples shows an en dash.
    if (v.empty())
        return "–";
    double lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
    // For rates, the run with the most seconds gives the lowest figure, so lo and hi swap. Seconds
    // {0.5, 1, 2} with count 1000 show as "1000 (500–2000)".
    if (inverse)
        std::swap(lo, hi);
    return show(median(v), scale) + " (" + show(lo, scale) + "–" + show(hi, scale) + ")";
}
// count / secs: operations per second when secs is the time for count operations.
std::string asRate(double secs, double count) { return rate(count / secs); }
std::string asMillis(double secs, double) { return format("%.3f", secs * 1e3); }
std::string asKiB(double bytes, double) { return format("%.1f", bytes / 1024); }

// Defaults for a full run; --quick replaces most of them with smaller values.
struct Options {
    bool quick = false;
    int runs = 7;
    int growthRuns = 3; // runs that also rebuild the orders and time the opens of every size
    std::string dir = "bench-data";
    // Kept ascending: main sorts --sizes, and runParent falls back on front(), the smallest.
    std::vector<uint32_t> sizes = {10000, 100000, 1000000, 10000000};
    uint32_t items = 100000, reads = 1000000, scans = 20, commits = 1000;
    // growthResult is the orders each growth query returns, growthQueries the queries per growth
    // measurement, and mainQueries the queries of workload 3.
    uint32_t growthResult = 100, growthQueries = 200, mainQueries = 20;
};

// What every engine must find alike; a mismatch ends the benchmark.
class Agreement {
public:
    // The first peer to report a key sets its reference value, and every later report must equal
    // it exactly as a double. Keys join the workload and the value name, such as "items
    // checksum_reads".
    void expect(std::string const &key, Peer const &peer, Outcome const &o, char const *value)
    {
        auto it = o.values.find(value);
        // mismatch does not return, so it->second below is never read at end().
        if (it == o.values.end())
            mismatch(peer, key + " " + value, "not reported");
        std::string k = key + " " + value;
        auto seen = first.find(k);
        if (seen == first.end()) {
            first[k] = {it->second, peer.label};
        } else if (seen->second.first != it->second) {
            mismatch(peer, k,
                     format("%.17g, but %s found %.17g", it->second, seen->second.second.c_str(), seen->second.first));
        }
    }
    // Compares with a value the parent computes; a missing value shows as -1 in the message.
    void expectValue(std::string const &key, Peer const &peer, Outcome const &o, char const *value, double wanted)
    {
        auto it = o.values.find(value);
        if (it == o.values.end() || it->second != wanted)
            mismatch(peer, key + " " + value,
                     format("%.17g, expected %.17g", it == o.values.end() ? -1.0 : it->second, wanted));
    }

private:
    // Ends the whole benchmark with status 1 after naming the peer and the key.
    [[noreturn]] static void mismatch(Peer const &peer, std::string const &what, std::string const &detail)
    {
        std::fprintf(stderr, "bench: %s disagrees on %s: %s\n", peer.label, what.c_str(), detail.c_str());
        std::exit(1);
    }
    // Reference value per key, with the label of the peer that reported it first.
    std::map<std::string, std::pair<double, std::string>> first;
};

// Open variants timed by workload 6 and its growth table.
struct OpenVariant {
    // timeOpens looks for "unclean" and "cold" inside the key: "open_unclean_cold" gets both the
    // crash and the cache drop, while "open_clean_warm" gets neither.
    char const *key;
    char const *title;
};
// The order matters: each clean variant follows an open task that closed the file, and each warm
// one follows a process that has just used it.
OpenVariant const openVariants[] = {
    {"open_unclean_cold", "not closed (recovery), cold"},
    {"open_unclean_warm", "not closed (recovery), warm"},
    {"open_clean_cold", "closed cleanly, cold"},
    {"open_clean_warm", "closed cleanly, warm"},
};

// The states a copy of the orders database is in when workloads 5 and 7 run
// on it: dropped from the page cache, or then read whole by another program.
struct FileState {
    char const *key;
    char const *title;
    // When set, the copy is read whole after the cache drop, before the child starts.
    bool readByCat;
};
FileState const fileStates[] = {
    {"cold", "opened cold", false},
    {"cat", "after `cat FILE > /dev/null`", true},
};

// Runs every peer through every workload o.runs times, collecting seconds in secs, then prints the
// report tables from them. The result of mkdir is not checked, so an existing directory is reused.
int runParent(Options const &o)
{
    mkdir(o.dir.c_str(), 0700);
    // The headline workloads 3 and 6 use the largest size up to a million;
    // the growth tables run through every size.
    uint32_t mainSize = o.sizes.front();
    // With sizes {10000, 100000, 1000000, 10000000} this picks 1000000, and mainResult is 10000;
    // if every size is above a million, the smallest is used.
    for (uint32_t n : o.sizes)
        if (n <= 1000000)
            mainSize = std::max(mainSize, n);
    uint32_t mainResult = mainSize / 100;
    Agreement agree;
    // secs[peer][metric] over the runs (seconds, or bytes for *_bytes)
    std::map<std::string, std::map<std::string, std::vector<double>>> secs;
    // The peaks keep the largest value over the runs; fileSize is taken from the main-size build.
    std::map<std::string, double> itemsPeak, ordersPeak, buildPeak, fileSize;

    // Creates and returns DIR/label/sub, making both levels on each call.
    auto dirOf = [&](Peer const &p, std::string const &sub) {
        std::string d = o.dir + "/" + p.label;
        mkdir(d.c_str(), 0700);
        d += "/" + sub;
        mkdir(d.c_str(), 0700);
        return d;
    };
    auto ordersDir = [&](Peer const &p, uint32_t n) { return dirOf(p, "orders" + std::to_string(n)); };
    // sized("build", 10000) gives "build/10000".
    auto sized = [](char const *key, uint32_t n) { return std::string(key) + "/" + std::to_string(n); };

    // Times the four opens of the n-order database; the recovery opens follow
    // a process that committed and ended without closing.
    auto timeOpens = [&](Peer const &p, uint32_t n) {
        std::string d = ordersDir(p, n);
        Params q;
        q.dir = d;
        std::vector<std::string> files = p.engine->files(q);
        std::vector<std::string> at = {"dir=" + d, arg("orders", n)};
        auto &s = secs[p.label];
        for (auto const &v : openVariants) {
            bool unclean = std::strstr(v.key, "unclean") != nullptr;
            // The crash child's figures are not needed; it only has to exit with status 0.
            if (unclean)
                spawn(p, "crash", at);
            if (std::strstr(v.key, "cold") != nullptr)
                dropFromCache(files);
            Outcome r = spawn(p, "open", at);
            // Each open must find the first order and the last built one, so the crashed process's
            // removed order must not reappear.
            agree.expectValue(sized(v.key, n), p, r, "open_first", orderNumber(0));
            agree.expectValue(sized(v.key, n), p, r, "open_last", orderNumber(n - 1));
            s[sized(v.key, n)].push_back(r.values["open"]);
        }
    };

    // Workloads 5 and 7 on a copy of the main-size orders database, in each
    // file state; the copy is made afresh for each state.
    auto commitOnOrders = [&](Peer const &p) {
        Params from, to;
        from.dir = ordersDir(p, mainSize);
        to.dir = dirOf(p, "order-commits");
        std::vector<std::string> source = p.engine->files(from), copy = p.engine->files(to);
        auto &s = secs[p.label];
        for (auto const &state : fileStates) {
            // A fresh copy for each state, so the second state does not start from the orders the
            // first one added.
            if (!copyFiles(source, copy))
                fail("copy", to.dir.c_str());
            dropFromCache(copy);
            if (state.readByCat)
                readWhole(copy);
            Outcome r = spawn(p, "order-commits", {"dir=" + to.dir, arg("orders", mainSize), arg("commits", o.commits)});
            std::string at = std::string("order-commits/") + state.key;
            // orders_updated must agree between engines; orders_newest must be the number of the
            // last order committed.
            agree.expect(at, p, r, "orders_updated");
            agree.expectValue(at, p, r, "orders_newest", orderNumber(mainSize + o.commits - 1));
            for (char const *k : {"order_commits", "order_commit_bytes", "order_updates", "order_update_bytes"})
                s[at + "/" + k].push_back(r.values[k]);
        }
    };

    for (int run = 1; run <= o.runs; run++) {
        for (size_t i = 0; i < peerCount; i++) {
            // Rotates the starting peer: with four peers, run 1 goes 1, 2, 3, 0 and run 2 goes 2,
            // 3, 0, 1.
            Peer const &p = peers[(i + size_t(run)) % peerCount]; // vary who goes first
            auto &s = secs[p.label];
            bool growth = run <= o.growthRuns;
            if (growth) {
                for (uint32_t n : o.sizes) {
                    std::fprintf(stderr, "run %d/%d: %s builds %u orders\n", run, o.runs, p.label, n);
                    // Run 1 always builds, since main clamps growthRuns to at least 1, so later
                    // runs query and open the files built earlier.
                    Outcome r = spawn(p, "build", {"dir=" + ordersDir(p, n), arg("orders", n)});
                    s[sized("build", n)].push_back(r.values["build"]);
                    if (n == mainSize) {
                        buildPeak[p.label] = std::max(buildPeak[p.label], r.peakMiB);
                        Params q;
                        q.dir = ordersDir(p, n);
                        fileSize[p.label] = fileBytes(p.engine->files(q));
                    }
                }
            }
            std::fprintf(stderr, "run %d/%d: %s\n", run, o.runs, p.label);
            Outcome r = spawn(p, "items",
                              {"dir=" + dirOf(p, "items"), arg("items", o.items), arg("reads", o.reads),
                               arg("scans", o.scans), arg("commits", o.commits)});
            for (char const *k : {"insert", "reads", "scan", "commits", "commit_bytes", "updates", "update_bytes"})
                s[k].push_back(r.values[k]);
            for (char const *k : {"checksum_reads", "scan_found", "quantity_sum"})
                agree.expect("items", p, r, k);
            // The items file must end with every bulk item plus one per single-record commit.
            agree.expectValue("items", p, r, "items_after", double(o.items + o.commits));
            itemsPeak[p.label] = std::max(itemsPeak[p.label], r.peakMiB);

            // The growth queries run at every size in every run, not only in growth runs.
            for (uint32_t n : o.sizes) {
                r = spawn(p, "query",
                          {"dir=" + ordersDir(p, n), arg("orders", n), arg("result", o.growthResult),
                           arg("queries", o.growthQueries)});
                agree.expect(sized("growth", n), p, r, "checksum_query");
                s[sized("growth", n)].push_back(r.values["query"]);
            }
            r = spawn(p, "query", {"dir=" + ordersDir(p, mainSize), arg("orders", mainSize), arg("result", mainResult),
                                   arg("queries", o.mainQueries)});
            agree.expect("query", p, r, "checksum_query");
            s["query"].push_back(r.values["query"]);
            ordersPeak[p.label] = std::max(ordersPeak[p.label], r.peakMiB);

            // Opens are timed at every size in growth runs and at the main size in every run, so
            // the main size has o.runs samples.
            for (uint32_t n : o.sizes)
                if (n == mainSize || growth)
                    timeOpens(p, n);
            commitOnOrders(p);
        }
    }

    // The title shows the size of the first peer's main-size file in MB of 10^6 bytes.
    std::string openTitle = format("6. open %.0f MB (%u orders)", fileSize["stockora"] / 1e6, mainSize);
    struct Row {
        std::string key;
        std::string title;
        double count; // operations per measured second of the key
    };
    // query and scan already store seconds per query or scan, so their count is 1; the others
    // store the time for count operations.
    std::vector<Row> rows = {
        {"insert", format("1. insert %u items, one durable commit (records)", o.items), double(o.items)},
        {"reads", format("2. %u random reads by id (reads)", o.reads), double(o.reads)},
        {"query", format("3. date range over %u orders, %u newest first (queries)", mainSize, mainResult), 1},
        {"scan", format("4. substring scan of %u names (scans)", o.items), 1},
        {"commits", format("5. %u single-record durable commits (commits)", o.commits), double(o.commits)},
    };
    for (auto const &v : openVariants)
        rows.push_back({sized(v.key, mainSize), openTitle + " " + v.title, 1});
    rows.push_back({"updates", format("7. %u single-record durable updates (commits)", o.commits), double(o.commits)});

    std::printf("Operations per second: median of %d runs, with the lowest and the highest run in brackets; "
                "ratio = stockora / peer (medians, above 1 means stockora is faster).\n\n",
                o.runs);
    std::printf("| Workload | stockora |");
    for (size_t i = 1; i < peerCount; i++)
        std::printf(" %s | ratio |", peers[i].label);
    std::printf("\n|---|---:|");
    for (size_t i = 1; i < peerCount; i++)
        std::printf("---:|---:|");
    std::printf("\n");
    for (Row const &row : rows) {
        // ours is operations per second for peers[0]. The ratio divides it by the peer's rate:
        // 2000/s against 1000/s prints 2.00.
        double ours = row.count / median(secs["stockora"][row.key]);
        std::printf("| %s | %s |", row.title.c_str(), cell(secs["stockora"][row.key], asRate, row.count, true).c_str());
        for (size_t i = 1; i < peerCount; i++) {
            auto const &v = secs[peers[i].label][row.key];
            std::printf(" %s | %.2f |", cell(v, asRate, row.count, true).c_str(), ours / (row.count / median(v)));
        }
        std::printf("\n");
    }

    // key(n) names the metric and scale(n) the count for size n, so one table shape serves both
    // growth tables.
    auto growthTable = [&](std::string const &heading, auto const &key, std::string (*show)(double, double),
                           bool inverse, auto const &scale) {
        std::printf("\n%s\n\n| Orders |", heading.c_str());
        for (auto const &p : peers)
            std::printf(" %s |", p.label);
        std::printf("\n|---:|");
        for (size_t i = 0; i < peerCount; i++)
            std::printf("---:|");
        std::printf("\n");
        for (uint32_t n : o.sizes) {
            std::printf("| %u |", n);
            for (auto const &p : peers)
                std::printf(" %s |", cell(secs[p.label][key(n)], show, scale(n), inverse).c_str());
            std::printf("\n");
        }
    };
    auto one = [](uint32_t) { return 1.0; };
    // Milliseconds per query, with inverse off, since a larger time shows as a larger figure.
    growthTable(format("Workload 3 growth: milliseconds per query returning %u orders, newest first "
                       "(median of %d runs of %u queries each, lowest and highest run in brackets).",
                       o.growthResult, o.runs, o.growthQueries),
                [&](uint32_t n) { return sized("growth", n); }, asMillis, false, one);
    // Scale n turns a build's seconds into orders per second: 100000 orders in 0.5 s show as
    // "200k".
    growthTable(format("Insert growth: orders per second when n orders are inserted in one durable commit "
                       "(median of %d builds, lowest and highest in brackets).",
                       std::min(o.runs, o.growthRuns)),
                [&](uint32_t n) { return sized("build", n); }, asRate, true, [](uint32_t n) { return double(n); });
    std::printf("\nOpen growth: milliseconds to open and read one order (median of %d runs, %d at %u orders; "
                "lowest and highest run in brackets).\n\n| Orders | open |",
                o.growthRuns, o.runs, mainSize);
    for (auto const &p : peers)
        std::printf(" %s |", p.label);
    std::printf("\n|---:|---|");
    for (size_t i = 0; i < peerCount; i++)
        std::printf("---:|");
    std::printf("\n");
    for (uint32_t n : o.sizes) {
        for (auto const &v : openVariants) {
            std::printf("| %u | %s |", n, v.title);
            for (auto const &p : peers)
                std::printf(" %s |", cell(secs[p.label][sized(v.key, n)], asMillis, 1, false).c_str());
            std::printf("\n");
        }
    }

    std::printf("\nPeak resident memory (MiB, largest over the runs; a mapped file's resident pages count), the "
                "%u-order database, and the bytes written per durable commit (median, lowest and highest run).\n\n",
                mainSize);
    std::printf("| Engine | workloads 1, 2, 4, 5, 7 | workload 3 | building the orders | orders file (MB) | "
                "KiB written per commit of workload 5 | of workload 7 |\n"
                "|---|---:|---:|---:|---:|---:|---:|\n");
    // Peak MiB from the items task, the main-size query, and the main-size build.
    for (auto const &p : peers)
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %s | %s |\n", p.label, itemsPeak[p.label], ordersPeak[p.label],
                    buildPeak[p.label], fileSize[p.label] / 1e6,
                    cell(secs[p.label]["commit_bytes"], asKiB, 1, false).c_str(),
                    cell(secs[p.label]["update_bytes"], asKiB, 1, false).c_str());

    std::printf("\nWorkloads 5 and 7 on an existing file of %u orders (a copy of the one built above, made afresh for "
                "each state): %u single-record durable commits of a new order, then %u durable updates of one "
                "order's number (median of %d runs, lowest and highest in brackets).\n\n| Workload | state of the "
                "file |",
                mainSize, o.commits, o.commits, o.runs);
    for (auto const &p : peers)
        std::printf(" %s |", p.label);
    std::printf("\n|---|---|");
    for (size_t i = 0; i < peerCount; i++)
        std::printf("---:|");
    std::printf("\n");
    struct CommitRow {
        char const *key;
        char const *title;
        bool bytes;
    };
    // Byte rows show KiB per commit; the others show commits per second over o.commits.
    CommitRow const commitRows[] = {
        {"order_commits", "5. single-record durable commits (commits per second)", false},
        {"order_commit_bytes", "5. KiB written per commit", true},
        {"order_updates", "7. single-record durable updates (commits per second)", false},
        {"order_update_bytes", "7. KiB written per commit", true},
    };
    for (auto const &row : commitRows) {
        for (auto const &state : fileStates) {
            // The same key commitOnOrders filed the figure under.
            std::string key = std::string("order-commits/") + state.key + "/" + row.key;
            std::printf("| %s | %s |", row.title, state.title);
            for (auto const &p : peers) {
                auto const &v = secs[p.label][key];
                std::printf(" %s |", row.bytes ? cell(v, asKiB, 1, false).c_str()
                                               : cell(v, asRate, double(o.commits), true).c_str());
            }
            std::printf("\n");
        }
    }
    printPageCost(o.dir);
    return 0;
}

} // namespace
} // namespace bench

int main(int argc, char **argv)
{
    using namespace bench;
    // A first argument of --child makes this process run one task as a child; anything else runs
    // the parent.
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);

    char path[4096];
    // readlink does not add a terminator, so one byte is left for the one set below.
    ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    if (len <= 0)
        fail("readlink", "/proc/self/exe");
    path[len] = 0;
    self = path;

    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Flags apply in order, so a --runs before --quick is reset to 3 while one after it stays.
        if (a == "--quick") {
            o.quick = true;
            o.runs = 3;
            o.growthRuns = 2;
            o.sizes = {10000, 100000};
            o.items = 20000;
            o.reads = 200000;
            o.scans = 5;
            o.commits = 200;
            o.growthQueries = 50;
            o.mainQueries = 10;
        } else if (a == "--page-cost") {
            // Prints and exits at once, without running any workload.
            printPageCost(".");
            return 0;
        } else if (a == "--runs" && i + 1 < argc) {
            // A value that is not a number gives 0 and is raised to 1.
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            o.dir = argv[++i];
        } else if (a == "--sizes" && i + 1 < argc) {
            o.sizes.clear();
            // Tokens below 2 or not numbers are dropped: "1,5000,abc" leaves {5000}.
            for (char *tok = std::strtok(argv[++i], ","); tok != nullptr; tok = std::strtok(nullptr, ","))
                if (uint32_t n = uint32_t(std::strtoul(tok, nullptr, 10)); n >= 2)
                    o.sizes.push_back(n);
            // Sorted so that front() is the smallest size and the growth tables run in ascending
            // order.
            std::sort(o.sizes.begin(), o.sizes.end());
            if (o.sizes.empty()) {
                std::fprintf(stderr, "--sizes needs order counts, such as 10000,100000\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--runs N] [--sizes N,N,...] [--dir DIR] | --page-cost\n",
                         argv[0]);
            return 2;
        }
    }
    // Keeps growthRuns within runs, which matches the build count the insert growth heading
    // prints.
    o.growthRuns = std::min(o.growthRuns, o.runs);
    return runParent(o);
}
