// What an open of a clean file costs, warm and cold, beside reading the file
// once from disk: stockora_open_cost [--runs N] FILE...
// Each open runs in a child process of its own, so nothing of one open is
// left for the next. "Cold" writes the file back and drops it from the page
// cache first; "read once" is a cold read of the whole file in 1 MiB blocks.
// The file is opened by the engine alone, with no tables declared, and
// closed again: it stays clean.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "database.h"

namespace {

[[noreturn]] void die(const char *what, const char *detail)
{
    std::fprintf(stderr, "open cost: %s %s\n", what, detail);
    std::exit(1);
}

double readOnce(const std::string &path)
{
    bench::dropFromCache({path});
    std::vector<char> block(1 << 20);
    const double t = bench::now();
    int fd = ::open(path.c_str(), O_RDONLY);
    while (read(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    return bench::now() - t;
}

// Opens the file in a child and returns the seconds the open took there.
double openInChild(const std::string &path)
{
    int link[2];
    if (pipe(link) != 0)
        die("pipe", std::strerror(errno));
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(link[0]);
        const double t = bench::now();
        dbDatabase db(dbDatabase::dbReadWrite);
        const bool opened = db.open("opencost", path.c_str());
        const double took = opened ? bench::now() - t : -1;
        if (opened)
            db.close();
        if (write(link[1], &took, sizeof took) != sizeof took)
            _exit(2);
        _exit(opened ? 0 : 1);
    }
    ::close(link[1]);
    double took = -1;
    if (read(link[0], &took, sizeof took) != sizeof took)
        took = -1;
    ::close(link[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || took < 0)
        die("open failed", path.c_str());
    return took;
}

struct Spread {
    double median, low, high;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2] * 1e3, v.front() * 1e3, v.back() * 1e3};
}

std::string cell(const Spread &s)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f (%.1f–%.1f)", s.median, s.low, s.high);
    return buf;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 7;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--runs N] FILE...\n", argv[0]);
        return 2;
    }
    std::printf("Milliseconds: median of %d runs, lowest and highest in brackets.\n\n", runs);
    std::printf("| File | MB | warm open | cold open | read once, cold |\n|---|---:|---:|---:|---:|\n");
    for (const std::string &path : files) {
        std::vector<double> warm, cold, once;
        openInChild(path); // the file in the page cache for the warm runs
        // By turns, so that the machine's moods touch every column alike.
        for (int r = 0; r < runs; r++) {
            warm.push_back(openInChild(path));
            bench::dropFromCache({path});
            cold.push_back(openInChild(path));
            once.push_back(readOnce(path));
            openInChild(path);
        }
        const double bytes = bench::fileBytes({path});
        std::printf("| %s | %.0f | %s | %s | %s |\n", path.c_str(), bytes / 1e6, cell(spread(warm)).c_str(),
                    cell(spread(cold)).c_str(), cell(spread(once)).c_str());
        std::fflush(stdout);
    }
    return 0;
}
