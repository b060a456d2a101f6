// The engine's multi-process kill stress: writers and readers in every
// access mode share one database file, which each reaches through its own
// path, a symbolic link or a hard link, with a lock time-out of 500 ms or
// none; the driver kills them at random moments and in chosen states,
// restarts them, and after every phase a fresh process checks the file.
// Run as root, one phase has processes of a second user (a throwaway one)
// open the file beside the first user's: whichever user's processes have it
// open, the other's are refused, and all of them are killed, one by one and
// a whole user's at once. That user runs the worker from where it was built,
// or from a copy of it where it cannot reach that place.
// Usage: engine_stress [--seconds N] [--phase N] [--seed N] [--worker PATH] [--dir DIR]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "counter_log.h"
#include "database.h"
#include "db_checker.h"
#include "stress_control.h"
#include "test_users.h"

using namespace stockora;
using namespace stockora::stress;
namespace fs = std::filesystem;

namespace {

// Slots 0 to writers-1 are the writers whose acknowledgements checkFile compares with the file;
// readers are numbered from here, and writers in mode "rwd" from firstDelayedSlot.
constexpr int writers = 4;
// A live worker that stays in any state but Idle or Stopped longer than this counts as a hang;
// runPhase also waits this long, 30 s, for the workers to end after the stop.
constexpr uint32_t hangMs = 30000;

// Turns a slot's state into text: plain states by their order in State, crash-point states by
// their index in crashPoints, e.g. CrashPointBase + 2 gives "commit.afterFirstFlush"; anything
// else gives "?".
const char *stateName(int32_t s)
{
    static const char *names[] = {"stopped",     "opening",       "idle",       "waiting for the write lock",
                                  "holding the write lock", "committing", "waiting for a shared lock",
                                  "holding a shared lock",  "closing"};
    if (s >= CrashPointBase && s < CrashPointBase + crashPointCount)
        return crashPoints[s - CrashPointBase];
    return s >= 0 && s <= Closing ? names[s] : "?";
}

// One process of a phase: whether it writes, the access mode passed to the worker as an argument,
// and whether it runs as the second user.
struct Role {
    bool writer;
    const char *mode;
    bool secondUser = false;
};

struct PhaseKind {
    unsigned timeoutMs; // 0: waits without limit, as the program does
    std::vector<Role> roles;
};

// Phases go round the modes that may share a file: read-write writers with
// readers of every kind, concurrent-update writers with concurrent-update
// and concurrent-read readers, read-write writers of which two delay their
// commits ("rwd": what they acknowledge may be lost, so their
// acknowledgements are not checked), read-write again with no time-out, and
// read-write processes of two users (where a second user can be had).
const std::vector<PhaseKind> phaseKinds = {
    {500, {{true, "rw"}, {true, "rw"}, {true, "rw"}, {true, "rw"}, {false, "rw"}, {false, "cr"}, {false, "ro"}}},
    {500, {{true, "cu"}, {true, "cu"}, {true, "cu"}, {true, "cu"}, {false, "cu"}, {false, "cr"}, {false, "cr"}}},
    {500, {{true, "rw"}, {true, "rw"}, {true, "rwd"}, {true, "rwd"}, {false, "rw"}, {false, "cr"}}},
    {0, {{true, "rw"}, {true, "rw"}, {true, "rw"}, {true, "rw"}, {false, "rw"}, {false, "cr"}, {false, "ro"}}},
    {500,
     {{true, "rw"}, {true, "rw"}, {true, "rw", true}, {true, "rw", true}, {false, "rw"}, {false, "cr"},
      {false, "rw", true}, {false, "ro", true}}},
};

// run() skips a phase kind with such a role when setUp found no second user.
bool hasSecondUser(const PhaseKind &k)
{
    return std::any_of(k.roles.begin(), k.roles.end(), [](const Role &r) { return r.secondUser; });
}
// "rwd" writers take slots from 10 up, outside 0..writers-1, so checkFile never compares their
// acknowledgements; with two per phase they stay below maxWorkers.
constexpr int firstDelayedSlot = 10;

// The paths a worker reaches the file by.
enum PathKind { RealPath, SymbolicLink, HardLink, pathKinds };
const char *const pathNames[pathKinds] = {"the file's own path", "a symbolic link", "a hard link"};

// Totals over the whole run, printed by printSummary.
struct Stats {
    // kills counts both the driver's kills and the workers' own deaths at crash points;
    // killsWhileOpening counts the kills recorded with the state "opening".
    uint64_t kills = 0, killsAtCrashPoint = 0, killsWhileOpening = 0, slowHolds = 0, lingeringCommitters = 0;
    std::map<std::string, uint64_t> killsByState;
    // ms from a writer's death to the next commit, with a time-out and without
    std::vector<uint32_t> takeovers, takeoversUnlimited;
    // ms from a writer's death to the drop of its locks, and to the next
    // grant of the write lock, with a time-out and without
    std::vector<uint32_t> drops, dropsUnlimited, grants, grantsUnlimited;
    // hangs counts workers stuck past hangMs and phases whose workers did not end after the stop;
    // only failures and hangs make the run fail.
    uint64_t failures = 0, hangs = 0, refusals = 0, phases = 0, checks = 0;
    // Indexed by PathKind.
    uint64_t opensByPath[pathKinds] = {};
    // the phases of two users: the second user's opens, kills and
    // acknowledged commits, and the kills of a whole user's processes at once
    uint64_t twoUserPhases = 0, secondUserOpens = 0, secondUserKills = 0, secondUserCommits = 0, wholeUserKills = 0;
    uint64_t abandonedTables = 0; // dead writers whose user had no process left on its lock table
    std::map<std::string, uint64_t> refusalTexts;
};

// Keeps the control page shared with the workers, the current phase's processes by slot, and the
// statistics; run() goes through the phases, each of which spawns, kills and restarts workers and
// ends with a check of the file in a fresh process.
class Driver {
public:
    Driver(std::string workerPath, fs::path dir, unsigned seed)
        : worker(std::move(workerPath)), dir(std::move(dir)), random(seed)
    {
        // The file is reached by its own path, a symbolic link beside it and a hard link in a
        // subfolder, all three made by setUp.
        dbPath = (this->dir / "stress.db").string();
        paths[RealPath] = dbPath;
        paths[SymbolicLink] = (this->dir / "link.db").string();
        paths[HardLink] = (this->dir / "second" / "hard.db").string();
        std::string controlPath = (this->dir / "control").string();
        // O_TRUNC and then ftruncate leave a zero-filled page of sizeof(Control) bytes, so every
        // slot starts with zero counters, no request and no stop.
        int fd = open(controlPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ftruncate(fd, sizeof(Control)) != 0) {
            perror("control");
            exit(2);
        }
        // The shared mapping stays valid after the descriptor is closed; the workers get the same
        // file through controlPath.
        control = (Control *)mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        control->writers = writers;
        this->controlPath = controlPath;
    }

    // Removes only the folder made for a copy of the worker.
    ~Driver()
    {
        std::error_code ignored;
        if (!workerCopyDir.empty())
            fs::remove_all(workerCopyDir, ignored);
    }

    bool setUp()
    {
        // The file and its counter are created in a child process, whose exit status reports
        // success.
        pid_t pid = fork();
        if (pid == 0) {
            test::CounterLog log;
            _exit(test::CounterLog::createFile(dbPath, log) ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            return false;
        std::error_code ec;
        // Each link step runs only if the one before succeeded; any error makes setUp fail.
        fs::create_symlink(dbPath, paths[SymbolicLink], ec);
        if (!ec)
            fs::create_directories(this->dir / "second", ec);
        if (!ec)
            fs::create_hard_link(dbPath, paths[HardLink], ec);
        if (ec)
            return false;
        std::string why;
        // Without a second user setUp still succeeds; twoUsers stays false and run() skips the
        // phases that need one.
        if (!test::throwawayUser('s', secondUser, why)) {
            printf("no phase of two users: %s\n", why.c_str());
            return true;
        }
        // Both users reach the file, the control page and the
        // acknowledgements; the folders are both users' to write.
        bool shared = chmod(this->dir.c_str(), 0777) == 0 && chmod((this->dir / "second").c_str(), 0777) == 0 &&
                      chmod(dbPath.c_str(), 0666) == 0 && chmod(controlPath.c_str(), 0666) == 0;
        for (int w = 0; w < writers && shared; w++) {
            // The acknowledgement files are made in advance; fchmod sets 0666 because the mode
            // given to open is reduced by the umask.
            int fd = open(ackPath(w).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            shared = fd >= 0 && fchmod(fd, 0666) == 0;
            if (fd >= 0)
                ::close(fd);
        }
        if (!shared) {
            perror("sharing the folder with a second user");
            return false;
        }
        // The folder given, or the temporary folder, may lie where that user
        // cannot enter.
        if (!test::userMayUse(secondUser, secondUsersFiles(), why) || !findSecondUsersWorker(why)) {
            printf("no phase of two users: %s\n", why.c_str());
            return true;
        }
        // Only from here may run() use the phases of two users.
        twoUsers = true;
        printf("second user: %s (uid %u)\n", secondUser.name.c_str(), (unsigned)secondUser.uid);
        return true;
    }

    int run(unsigned seconds, unsigned phaseSeconds)
    {
        auto start = now();
        auto end = start + std::chrono::seconds(seconds);
        lastReport = start;
        // Phase kinds are taken in turn, wrapping round, until the time is up; the last phase is
        // cut at the end, e.g. 25 s in phases of 10 s gives phases of about 10, 10 and 5 s, less
        // the time the checks take.
        for (size_t kind = 0; now() < end; kind = (kind + 1) % phaseKinds.size()) {
            if (hasSecondUser(phaseKinds[kind]) && !twoUsers)
                continue;
            auto phaseEnd = std::min(end, now() + std::chrono::seconds(phaseSeconds));
            timeoutMs = phaseKinds[kind].timeoutMs;
            runPhase(phaseKinds[kind].roles, phaseEnd);
            checkFile();
            stats.phases++;
        }
        printSummary(std::chrono::duration<double>(now() - start).count());
        return stats.failures + stats.hangs == 0 ? 0 : 1;
    }

    // What the second user's killed processes left, which only that user
    // may remove.
    void removeSecondUsersObjects()
    {
        // Only the second user can remove what its killed processes left, so a child becomes that
        // user first; its exit status is not looked at.
        if (!twoUsers)
            return;
        pid_t pid = fork();
        if (pid == 0)
            _exit(test::becomeUser(secondUser) && dbDatabase::removeSharedObjects(dbPath.c_str()) ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
    }

private:
    // One acknowledgement file per writer slot, ack.0 to ack.3, in the run's folder.
    std::string ackPath(int w) const { return (dir / ("ack." + std::to_string(w))).string(); }

    // What the second user's workers open, and how.
    std::vector<test::PathUse> secondUsersFiles() const
    {
        std::vector<test::PathUse> uses = {{controlPath, R_OK | W_OK}};
        for (const std::string &path : paths)
            uses.push_back({path, R_OK | W_OK});
        for (int w = 0; w < writers; w++)
            uses.push_back({ackPath(w), R_OK | W_OK});
        return uses;
    }

    // The worker program as the second user may run it: the one built, or,
    // where that user cannot reach it (a checkout in a folder only its owner
    // may enter, as under /root), a copy in a folder made for this run.
    bool findSecondUsersWorker(std::string &why)
    {
        // unreachable keeps why the built worker is out of that user's reach, for the messages
        // below.
        std::string unreachable;
        if (test::userMayUse(secondUser, {{worker, X_OK}}, unreachable)) {
            secondUsersWorker = worker;
            return true;
        }
        std::error_code ec;
        // mkdtemp replaces the XXXXXX in place, so pattern becomes the made folder's path.
        std::string pattern = (fs::temp_directory_path(ec) / "engine-stress-worker-XXXXXX").string();
        if (ec || mkdtemp(pattern.data()) == nullptr) {
            why = unreachable + ", and there is no folder for a copy: " + (ec ? ec.message() : strerror(errno));
            return false;
        }
        workerCopyDir = pattern;
        const fs::path copy = workerCopyDir / "engine_stress_worker";
        // Everything for the owner, read and execute for the rest, set on both the copy and its
        // folder so that the second user can enter the folder and run the copy.
        const fs::perms runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
        fs::copy_file(worker, copy, ec);
        if (!ec)
            fs::permissions(copy, runnable, ec);
        if (!ec)
            fs::permissions(workerCopyDir, runnable, ec);
        if (ec) {
            why = unreachable + ", and the worker cannot be copied to " + copy.string() + ": " + ec.message();
            return false;
        }
        // The copy is checked once more, since a folder above it may still bar that user.
        if (!test::userMayUse(secondUser, {{copy.string(), X_OK}}, why))
            return false;
        secondUsersWorker = copy.string();
        printf("the second user runs a copy of the worker, %s (%s)\n", secondUsersWorker.c_str(), unreachable.c_str());
        return true;
    }

    using Clock = std::chrono::steady_clock;
    static Clock::time_point now() { return Clock::now(); }

    struct Process {
        pid_t pid = 0;
        Role role{};
        // Set once the driver has sent SIGKILL, so that reap takes the death as expected and
        // killNow does not count it twice.
        bool expectKill = false;
        // Asks the next spawn of this slot to kill the new process too if it is still opening a
        // few ms later.
        bool killWhileOpening = false;
        Clock::time_point restartAt{};
        bool restartPending = false;
        // When dieAt was set, so that runPhase can withdraw a request not met within 3 s.
        Clock::time_point dieAtSince{};
    };

    WorkerSlot &slot(int i) { return control->slot[i]; }

    // spawn never resets these counters, so the totals cover every phase of the run.
    uint64_t totalCommits()
    {
        uint64_t n = 0;
        for (int i = 0; i < maxWorkers; i++)
            n += slot(i).commits.load();
        return n;
    }
    uint64_t totalReads()
    {
        uint64_t n = 0;
        for (int i = 0; i < maxWorkers; i++)
            n += slot(i).reads.load();
        return n;
    }
    uint64_t totalTornReads()
    {
        uint64_t n = 0;
        for (int i = 0; i < maxWorkers; i++)
            n += slot(i).tornReads.load();
        return n;
    }

    // Clears the slot's requests and results for a new worker but keeps its counters; the worker
    // then learns its role from the arguments.
    void spawn(int i)
    {
        Process &p = procs[i];
        WorkerSlot &s = slot(i);
        s.state = Opening;
        s.stateSince = dbGetTickCount();
        s.dieAt = 0;
        s.lingerMs = 0;
        s.diedAt = 0;
        s.holdMs = 0;
        s.failed = 0;
        s.refused = 0;
        s.failure[0] = 0;
        std::string log = (dir / ("worker." + std::to_string(i) + ".log")).string();
        std::string seed = std::to_string(random());
        // Half the opens use the file's own path, a quarter each the symbolic or the hard link:
        // random() % 4 < 2 picks the own path, otherwise a second draw picks the link.
        const int pathKind = random() % 4 < 2 ? RealPath : random() % 2 ? SymbolicLink : HardLink;
        stats.opensByPath[pathKind]++;
        const std::string &path = paths[pathKind];
        const std::string timeout = std::to_string(timeoutMs);
        pid_t pid = fork();
        if (pid == 0) {
            // Every incarnation of the slot appends to one log, whose tail reap shows with a
            // failure.
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            // A child meant for the second user becomes that user before exec and runs the worker
            // that user may run; exit codes 126 and 127 reach reap as a failure.
            if (p.role.secondUser && !test::becomeUser(secondUser)) {
                fprintf(stderr, "cannot become %s: %s\n", secondUser.name.c_str(), strerror(errno));
                _exit(126);
            }
            const std::string &program = p.role.secondUser ? secondUsersWorker : worker;
            std::string slotText = std::to_string(i);
            // Arguments: control page, slot, w or r, mode, path to the file, folder, seed and
            // time-out.
            execl(program.c_str(), program.c_str(), controlPath.c_str(), slotText.c_str(), p.role.writer ? "w" : "r",
                  p.role.mode, path.c_str(), dir.c_str(), seed.c_str(), timeout.c_str(), (char *)nullptr);
            fprintf(stderr, "cannot run %s: %s\n", program.c_str(), strerror(errno));
            _exit(127);
        }
        p.pid = pid;
        s.pid = pid;
        p.expectKill = false;
        if (p.role.secondUser)
            stats.secondUserOpens++;
        p.restartPending = false;
        // A kill while opening: wait 0 to 3999 µs and kill only if the worker has not yet left
        // Opening.
        if (p.killWhileOpening) {
            p.killWhileOpening = false;
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
            if (s.state.load() == Opening)
                killNow(i, "opening");
        }
    }

    void killNow(int i, const std::string &why)
    {
        Process &p = procs[i];
        // Nothing happens for a slot without a process or one already killed.
        if (p.pid <= 0 || p.expectKill)
            return;
        std::string state = why.empty() ? stateName(slot(i).state.load()) : why;
        // Read before the kill: a writer killed while it holds the write lock, commits or waits at
        // a crash point is a dead writer whose locks the others must get back.
        bool writerPath = p.role.writer && (slot(i).state == HoldWrite || slot(i).state == Committing ||
                                            slot(i).state >= CrashPointBase);
        // The statistics count only kills that kill() reports as sent.
        if (kill(p.pid, SIGKILL) == 0) {
            p.expectKill = true;
            stats.kills++;
            if (p.role.secondUser)
                stats.secondUserKills++;
            stats.killsByState[state]++;
            if (state == "opening")
                stats.killsWhileOpening++;
            if (writerPath)
                noteWriterDeath(i, p.pid, dbGetTickCount(), userOf(p));
        }
    }

    // A writer that died holding the write lock, a commit or the mutator
    // section, until the lock table no longer shows it and the write lock has
    // been granted again.
    struct DeadWriter {
        int slot;
        pid_t pid;
        // dbGetTickCount at its death.
        uint32_t tick;
        unsigned user; // whose lock table it was in
        // unlimited marks a phase with no time-out; dropped and granted mark the two events that
        // are timed.
        bool unlimited, dropped, granted;
    };

    // The uid whose lock table the process uses.
    unsigned userOf(const Process &p) const { return p.role.secondUser ? secondUser.uid : getuid(); }

    // Every death is watched on its own, but the takeover time runs from the first death, while
    // none is pending, to the first commit counted after it.
    void noteWriterDeath(int i, pid_t pid, uint32_t tick, unsigned user)
    {
        deadWriters.push_back({i, pid, tick, user, timeoutMs == 0, false, false});
        if (!takeoverPending) {
            takeoverUnlimited = timeoutMs == 0;
            takeoverPending = true;
            takeoverSince = now();
            commitsAtDeath = totalCommits();
        }
    }

    // The last five lines of a slot's log, indented for the failure text.
    std::string logTail(int i)
    {
        std::ifstream in(dir / ("worker." + std::to_string(i) + ".log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::string out;
        for (size_t k = lines.size() > 5 ? lines.size() - 5 : 0; k < lines.size(); k++)
            out += "    | " + lines[k] + "\n";
        return out;
    }

    // Counts every failure but prints only the first 40.
    void failure(const std::string &text)
    {
        stats.failures++;
        if (stats.failures <= 40)
            printf("FAILURE in phase %llu (%s): %s\n", (unsigned long long)stats.phases + 1, phaseName.c_str(),
                   text.c_str());
        fflush(stdout);
    }

    // Collects every child that has ended, without blocking, and sorts out how it ended; with
    // restart set, runPhase starts the slot again 0 to 59 ms later.
    void reap(bool restart)
    {
        int status;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            auto it = std::find_if(procs.begin(), procs.end(), [&](const auto &e) { return e.second.pid == pid; });
            // Children not in procs are skipped here.
            if (it == procs.end())
                continue;
            int i = it->first;
            Process &p = it->second;
            WorkerSlot &s = slot(i);
            bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            // Only a worker asked to die at a crash point kills itself, and it
            // writes the point down first; the request may have been withdrawn
            // meanwhile.
            const int32_t point = s.diedAt.load() - 1;
            if (killed && !p.expectKill && point >= 0 && point < crashPointCount) {
                stats.kills++;
                stats.killsAtCrashPoint++;
                stats.killsByState[std::string("crash point ") + crashPoints[point]]++;
                if (p.role.secondUser)
                    stats.secondUserKills++;
                if (p.role.writer)
                    noteWriterDeath(i, pid, s.diedAtTick.load(), userOf(p));
            } else if (killed && p.expectKill) {
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3 && s.refused.load()) {
                std::string text = s.failure;
                if (text.find("corrupt") != std::string::npos || text.find("differs") != std::string::npos)
                    failure("slot " + std::to_string(i) + " (" + p.role.mode + ") refused a damaged file: " + text);
                else {
                    stats.refusals++;
                    stats.refusalTexts[std::string(p.role.secondUser ? "second user " : "") + p.role.mode + ": " +
                                       text]++;
                }
            } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
                std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                      : "exit " + std::to_string(WEXITSTATUS(status));
                failure("slot " + std::to_string(i) + " (" + (p.role.writer ? "writer " : "reader ") + p.role.mode +
                        ") ended by " + how + " while " + stateName(s.state.load()) + ": " + s.failure + "\n" +
                        logTail(i));
            } else if (s.failed.load()) {
                failure("slot " + std::to_string(i) + ": " + s.failure);
            }
            p.pid = 0;
            s.pid = 0;
            s.state = Stopped;
            if (restart) {
                p.restartPending = true;
                p.restartAt = now() + std::chrono::milliseconds(random() % 60);
            }
        }
    }

    // Prints each live worker's state and how long it has been in it, then the shared monitor and
    // lock table of each user, mapped read-only just for the print.
    void dumpMonitor(const std::string &why)
    {
        printf("HANG: %s\n", why.c_str());
        for (auto &[i, p] : procs) {
            if (p.pid > 0)
                printf("  slot %d pid %d (%s %s): %s for %u ms\n", i, p.pid, p.role.writer ? "writer" : "reader",
                       p.role.mode, stateName(slot(i).state.load()), dbGetTickCount() - slot(i).stateSince.load());
        }
        std::vector<unsigned> users{(unsigned)getuid()};
        if (twoUsers)
            users.push_back(secondUser.uid);
        for (unsigned user : users) {
            std::string name = "/dev/shm" + dbDatabase::sharedObjectPrefix(dbPath.c_str(), user) + ".dm";
            int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                printf("  no monitor at %s\n", name.c_str());
                continue;
            }
            void *view = mmap(nullptr, sizeof(dbMonitor), PROT_READ, MAP_SHARED, fd, 0);
            ::close(fd);
            if (view == MAP_FAILED)
                continue;
            const dbMonitor *m = (const dbMonitor *)view;
            printf("  monitor of uid %u: nReaders %d nWriters %d nWaitReaders %d nWaitWriters %d waitForUpgrade %d "
                   "nStarting %d commitInProgress %d commitCount %d users %d writerId %d committedRoot %d\n",
                   user, m->nReaders, m->nWriters, m->nWaitReaders, m->nWaitWriters, m->waitForUpgrade,
                   m->nStarting, m->commitInProgress, m->commitCount, m->users, m->writerId, m->committedRoot);
            printf("%s", describeLocks(m).c_str());
            munmap(view, sizeof(dbMonitor));
        }
        fflush(stdout);
    }

    // The shared monitor of the file as it is now, read only; null while
    // there is none.
    const dbMonitor *mapMonitor(unsigned user)
    {
        std::string name = "/dev/shm" + dbDatabase::sharedObjectPrefix(dbPath.c_str(), user) + ".dm";
        MonitorView &v = monitorViews[user];
        struct stat st;
        if (stat(name.c_str(), &st) != 0)
            return nullptr;
        if (v.view != nullptr && st.st_ino == v.inode)
            return v.view;
        if (v.view != nullptr)
            munmap((void *)v.view, sizeof(dbMonitor));
        v.view = nullptr;
        int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        void *view = mmap(nullptr, sizeof(dbMonitor), PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (view == MAP_FAILED)
            return nullptr;
        v.view = (const dbMonitor *)view;
        v.inode = st.st_ino;
        return v.view;
    }

    // True while an entry whose threadId is the pid still holds or waits for a lock, the mutator
    // or a commit; only the slots in use, at most dbPresenceSlots, are scanned.
    static bool holdsEntry(const dbMonitor *m, pid_t pid)
    {
        const dbLockTable &t = m->locks;
        for (int s = 0; s < dbPresenceSlots && s < t.slotsInUse; s++) {
            for (const dbLockEntry &e : t.perSlot[s].entries) {
                if (e.threadId == pid && (e.lock != dbLockNone || e.mutator != dbMutatorNone || e.committing != 0))
                    return true;
            }
        }
        return false;
    }

    // Whether a live process of the user has the file open.
    bool anyAttached(unsigned user)
    {
        for (auto &[i, p] : procs) {
            const int32_t st = slot(i).state.load();
            if (p.pid > 0 && !p.expectKill && userOf(p) == user && st != Opening && st != Stopped)
                return true;
        }
        return false;
    }

    // For each dead writer, times how long until the lock table no longer holds it and until
    // another slot is granted the write lock, and forgets it once both have happened.
    void watchDeadWriters()
    {
        if (deadWriters.empty())
            return;
        const uint32_t now = dbGetTickCount();
        for (DeadWriter &d : deadWriters) {
            // With two users, a dead writer's user may have no process left
            // on its lock table, which then waits unused until that user's
            // next open makes it anew: nobody waits for those locks.
            if (!d.dropped && twoUserPhase && !anyAttached(d.user)) {
                d.dropped = true;
                stats.abandonedTables++;
            }
            const dbMonitor *m = mapMonitor(d.user);
            // A missing monitor leaves the writer pending; the drop is timed from its death tick.
            if (!d.dropped && m != nullptr && !holdsEntry(m, d.pid)) {
                d.dropped = true;
                (d.unlimited ? stats.dropsUnlimited : stats.drops).push_back(now - d.tick);
            }
            if (!d.granted) {
                for (int i = 0; i < maxWorkers; i++) {
                    if (i == d.slot)
                        continue; // its next incarnation counts like any other writer's
                    uint32_t at = slot(i).writeGrantedAt.load();
                    // The signed difference keeps the order right when the tick count wraps round,
                    // e.g. a death at 4294967290 and a grant at 5 give 11.
                    if ((int32_t)(at - d.tick) >= 0) {
                        d.granted = true;
                        (d.unlimited ? stats.grantsUnlimited : stats.grants).push_back(at - d.tick);
                        break;
                    }
                }
            }
        }
        deadWriters.erase(std::remove_if(deadWriters.begin(), deadWriters.end(),
                                         [](const DeadWriter &d) { return d.dropped && d.granted; }),
                          deadWriters.end());
    }

    // One line for the table and one per entry that holds or waits for something; values past the
    // known names print as "?", and snprintf cuts a line at 199 characters.
    static std::string describeLocks(const dbMonitor *m)
    {
        std::string out;
        const dbLockTable &t = m->locks;
        char buf[200];
        snprintf(buf, sizeof buf, "  lock table: slots in use %d, needs recovery %d, mutator ready %d, next ticket %llu\n",
                 t.slotsInUse, t.needsRecovery, t.mutatorReady, (unsigned long long)t.nextTicket);
        out += buf;
        static const char *locks[] = {"-", "wait read", "read", "wait write", "write", "wait upgrade"};
        static const char *mutators[] = {"-", "wait mutator", "mutator"};
        for (int s = 0; s < dbPresenceSlots && s < t.slotsInUse; s++) {
            const dbLockSlot &slot = t.perSlot[s];
            for (int e = 0; e < dbLockEntriesPerSlot; e++) {
                const dbLockEntry &en = slot.entries[e];
                if (en.lock == dbLockNone && en.mutator == dbMutatorNone && !en.committing)
                    continue;
                snprintf(buf, sizeof buf, "  slot %d entry %d thread %d: %s, %s%s, ticket %llu\n", s, e, en.threadId,
                         en.lock <= dbLockWaitUpgrade ? locks[en.lock] : "?",
                         en.mutator <= dbMutatorHold ? mutators[en.mutator] : "?", en.committing ? ", committing" : "",
                         (unsigned long long)en.ticket);
                out += buf;
            }
        }
        return out;
    }

    // Kills every live worker not yet killed, then reaps without restarts until no slot has a
    // process.
    void killAll()
    {
        for (auto &[i, p] : procs) {
            if (p.pid > 0 && !p.expectKill) {
                kill(p.pid, SIGKILL);
                p.expectKill = true;
            }
        }
        while (std::any_of(procs.begin(), procs.end(), [](const auto &e) { return e.second.pid > 0; })) {
            reap(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The first hung worker found ends the phase: the monitors are printed and every worker
    // killed, and runPhase's loop stops on the result.
    bool checkHangs()
    {
        for (auto &[i, p] : procs) {
            int32_t st = slot(i).state.load();
            if (p.pid > 0 && !p.expectKill && st != Idle && st != Stopped &&
                dbGetTickCount() - slot(i).stateSince.load() > hangMs) {
                stats.hangs++;
                dumpMonitor("slot " + std::to_string(i) + " " + stateName(st) + " for over 30 s");
                killAll();
                return true;
            }
        }
        return false;
    }

    // A random live worker that is not being killed, among writers only if asked; -1 when there is
    // none.
    int pickLive(bool writersOnly = false)
    {
        std::vector<int> live;
        for (auto &[i, p] : procs)
            if (p.pid > 0 && !p.expectKill && (!writersOnly || p.role.writer))
                live.push_back(i);
        return live.empty() ? -1 : live[random() % live.size()];
    }

    // Every live process of one user at once, so that the other user's
    // processes may have the file to themselves next (the kills count as
    // kills at random moments).
    void killWholeUser(bool second)
    {
        bool any = false;
        for (auto &[i, p] : procs) {
            if (p.pid > 0 && !p.expectKill && p.role.secondUser == second) {
                killNow(i, "");
                any = true;
            }
        }
        // Counts a whole-user kill only when some process was killed.
        stats.wholeUserKills += any;
    }

    // One random disturbance per call: in a phase of two users, 1 time in 8 all processes of one
    // user, chosen at random, die; otherwise random() % 10 picks 0-2 a kill at a random moment,
    // 3-5 a kill in a chosen state, 6-7 a death at a crash point, 8 a kill while opening, 9 a slow
    // holder.
    void act()
    {
        if (twoUserPhase && random() % 8 == 0) {
            killWholeUser(random() % 2 == 0);
            return;
        }
        int action = random() % 10;
        if (action < 3) { // at a random moment
            int i = pickLive();
            if (i >= 0)
                killNow(i, "");
        } else if (action < 6) { // in a chosen state
            static const int32_t targets[] = {WaitWrite, HoldWrite, Committing, WaitRead, HoldRead};
            int32_t target = targets[random() % 5];
            // To make the state last, one process is asked to hold its next lock 20 to 79 ms: a
            // writer for HoldWrite and WaitRead, any process for HoldRead and WaitWrite;
            // Committing gets no such help.
            if (target == HoldWrite || target == HoldRead || target == WaitWrite || target == WaitRead) {
                int h = pickLive(target == HoldWrite || target == WaitRead);
                if (h >= 0)
                    slot(h).holdMs = 20 + random() % 60;
            }
            // Polls for up to 300 ms; the first live worker seen in the target state is killed,
            // and if none reaches it nothing is killed.
            auto until = now() + std::chrono::milliseconds(300);
            while (now() < until) {
                for (auto &[i, p] : procs) {
                    if (p.pid > 0 && !p.expectKill && slot(i).state.load() == target) {
                        killNow(i, "");
                        return;
                    }
                }
                std::this_thread::yield();
            }
        } else if (action < 8) { // at a crash point inside commit
            int i = pickLive(true);
            // Only a writer without a pending request gets one.
            if (i >= 0 && slot(i).dieAt.load() == 0) {
                slot(i).lingerMs = 0;
                // dieAt 1 to 6 selects crashPoints[0] to [5], the commit points from
                // "commit.start" to "commit.afterSecondFlush"; the extend points are never
                // requested here.
                slot(i).dieAt = 1 + random() % 6;
                procs[i].dieAtSince = now();
                if (random() % 2 == 0) {
                    // Half the time it stays there a little, and the readers
                    // hold their next transactions long, so that they are
                    // inside them when it dies.
                    slot(i).lingerMs = 5 + random() % 40;
                    for (auto &[r, p] : procs)
                        if (p.pid > 0 && !p.role.writer)
                            slot(r).holdMs = 20 + random() % 80;
                    stats.lingeringCommitters++;
                }
            }
        } else if (action < 9) { // while it opens
            int i = pickLive();
            if (i >= 0) {
                // killNow records the state as it is; when reap restarts the slot, spawn kills the
                // new process as well if it is still opening.
                procs[i].killWhileOpening = true;
                killNow(i, "");
            }
        } else { // a slow live holder, never to be revoked
            int i = pickLive();
            if (i >= 0) {
                // 1500 ms is well below hangMs, so the holder is not taken for a hang.
                slot(i).holdMs = 1500;
                stats.slowHolds++;
            }
        }
    }

    // Numbers the roles into slots, starts slot 0 before the rest, disturbs the workers until
    // phaseEnd or a hang, then sets stop and waits for them to end; in every phase kind slot 0 is
    // a writer.
    void runPhase(const std::vector<Role> &roles, Clock::time_point phaseEnd)
    {
        control->stop = 0;
        procs.clear();
        phaseName.clear();
        for (const Role &r : roles)
            phaseName += std::string(phaseName.empty() ? "" : " ") + (r.writer ? "w:" : "r:") + r.mode +
                         (r.secondUser ? "(second user)" : "");
        int writerSlot = 0, readerSlot = writers, delayedSlot = firstDelayedSlot;
        for (const Role &r : roles) {
            // Writers in mode "rwd" take 10, 11, ...; other writers 0, 1, ...; readers 4, 5, ...;
            // e.g. the third phase kind gives rw writers 0 and 1, rwd writers 10 and 11, and
            // readers 4 and 5.
            int i = strcmp(r.mode, "rwd") == 0 ? delayedSlot++ : r.writer ? writerSlot++ : readerSlot++;
            procs[i].role = r;
        }
        twoUserPhase = std::any_of(roles.begin(), roles.end(), [](const Role &r) { return r.secondUser; });
        // Counts at the start, so that only this phase's commits of the second user are added at
        // the end.
        std::map<int, uint64_t> commitsBefore;
        for (auto &[i, p] : procs)
            commitsBefore[i] = slot(i).commits.load();
        // A writer opens first, so that the mode of the phase is the mode
        // the shared objects are made in.
        spawn(0);
        // Waits at most 5 s; the other workers start even if slot 0 is still opening.
        for (auto until = now() + std::chrono::seconds(5); now() < until && slot(0).state.load() == Opening;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (auto &[i, p] : procs)
            if (i != 0)
                spawn(i);
        auto nextAction = now();
        bool hung = false;
        while (now() < phaseEnd && !hung) {
            reap(true);
            for (auto &[i, p] : procs) {
                if (p.pid == 0 && p.restartPending && now() >= p.restartAt)
                    spawn(i);
                // A failure a live worker flags is reported once, then the flag is cleared.
                if (p.pid > 0 && slot(i).failed.load() && !p.expectKill) {
                    failure("slot " + std::to_string(i) + " (" + p.role.mode + "): " + slot(i).failure);
                    slot(i).failed = 0;
                }
                if (p.pid > 0 && slot(i).dieAt.load() != 0 && now() - p.dieAtSince > std::chrono::seconds(3))
                    slot(i).dieAt = 0; // its commit never came by that point
            }
            watchDeadWriters();
            // The takeover ends with the first commit acknowledged by any worker after the death.
            if (takeoverPending && totalCommits() > commitsAtDeath) {
                (takeoverUnlimited ? stats.takeoversUnlimited : stats.takeovers)
                    .push_back((uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(now() - takeoverSince)
                                   .count());
                takeoverPending = false;
            }
            hung = checkHangs();
            if (!hung && now() >= nextAction) {
                act();
                // The next disturbance comes 30 to 149 ms later.
                nextAction = now() + std::chrono::milliseconds(30 + random() % 120);
            }
            if (now() - lastReport > std::chrono::seconds(10)) {
                lastReport = now();
                printf("... kills %llu, commits %llu, reader checks %llu, torn reads %llu, failures %llu, hangs %llu\n",
                       (unsigned long long)stats.kills, (unsigned long long)totalCommits(),
                       (unsigned long long)totalReads(), (unsigned long long)totalTornReads(),
                       (unsigned long long)stats.failures, (unsigned long long)stats.hangs);
                fflush(stdout);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Deaths still being timed when the phase ends are dropped without a measurement.
        takeoverPending = false;
        deadWriters.clear();
        // The workers end their transaction and close.
        control->stop = 1;
        // Requests to die are withdrawn so that no worker dies at a crash point on its way out.
        for (auto &[i, p] : procs)
            slot(i).dieAt = 0;
        auto until = now() + std::chrono::seconds(hangMs / 1000);
        // Reaps without restarts, so slots whose process ended stay empty.
        while (now() < until && std::any_of(procs.begin(), procs.end(), [](const auto &e) { return e.second.pid > 0; })) {
            reap(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (std::any_of(procs.begin(), procs.end(), [](const auto &e) { return e.second.pid > 0; })) {
            stats.hangs++;
            dumpMonitor("workers did not end within 30 s of the stop");
            killAll();
        }
        if (twoUserPhase) {
            stats.twoUserPhases++;
            for (auto &[i, p] : procs)
                if (p.role.secondUser)
                    stats.secondUserCommits += slot(i).commits.load() - commitsBefore[i];
        }
        twoUserPhase = false;
    }

    // A fresh process opens the file (recovering it when a writer died
    // last), checks the counter against every acknowledgement and runs the
    // file checker.
    void checkFile()
    {
        // The child's report comes back through a pipe and is empty when all is well.
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_t pid = fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::string out;
            {
                // The database object lives in this inner block so that its destructor runs before
                // _exit, which runs none.
                dbDatabase db(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);
                if (!db.open("stress", dbPath.c_str(), 500)) {
                    out = "the file does not open\n";
                } else {
                    db.beginTransaction(dbDatabase::dbSharedLock);
                    test::CounterLog log;
                    if (!test::CounterLog::find(db, log)) {
                        out = "no counter in the file\n";
                    } else {
                        test::LogSummary s = test::summarize(db, log);
                        out += s.problems;
                        for (int w = 0; w < writers; w++) {
                            uint32_t acked = ackOf(w);
                            // The file may be at the acknowledged sequence or one past it, never
                            // behind nor further ahead: with 41 acknowledged, 41 and 42 pass, 40
                            // or 43 is reported.
                            uint32_t last = s.lastSequence[w];
                            if (last < acked || last > acked + 1)
                                out += "slot " + std::to_string(w) + " acknowledged " + std::to_string(acked) +
                                       ", the file has " + std::to_string(last) + "\n";
                        }
                    }
                    out += test::checkDatabase(db);
                    db.commit();
                    db.close();
                    // After close, the file on disk is checked as well.
                    std::string onDisk = test::checkDatabaseFile(dbPath);
                    if (!onDisk.empty())
                        out += "after close: " + onDisk;
                }
            }
            (void)!write(fds[1], out.data(), out.size());
            _exit(0);
        }
        ::close(fds[1]);
        std::string out;
        char buf[4096];
        ssize_t n;
        // The parent reads to the end before waitpid, so a report larger than the pipe's buffer
        // cannot block the child.
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, (size_t)n);
        ::close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        stats.checks++;
        // A check that crashes or exits non-zero is a failure, like one that reports problems.
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            failure("the check after phase " + std::to_string(stats.phases + 1) + " ended by " +
                    (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "exit"));
        else if (!out.empty())
            failure("the check after phase " + std::to_string(stats.phases + 1) + " found:\n" + out);
    }

    // The acknowledgement file holds 4-byte sequence numbers and the last whole one is read,
    // trailing bytes ignored: a 10-byte file is read at offset 4; a missing file or one under 4
    // bytes gives 0.
    uint32_t ackOf(int w)
    {
        std::ifstream in(ackPath(w), std::ios::binary | std::ios::ate);
        if (!in)
            return 0;
        std::streamoff size = in.tellg();
        if (size < 4)
            return 0;
        uint32_t seq = 0;
        in.seekg((size / 4 - 1) * 4);
        in.read((char *)&seq, 4);
        return seq;
    }

    void printSummary(double seconds)
    {
        printf("\nengine stress: %.0f s, %llu phases, %llu checks of the file\n", seconds,
               (unsigned long long)stats.phases, (unsigned long long)stats.checks);
        printf("kills: %llu (%llu at crash points, %llu while opening); slow holders %llu; committers told to "
               "die at a crash point while the readers hold their transactions %llu\n",
               (unsigned long long)stats.kills, (unsigned long long)stats.killsAtCrashPoint,
               (unsigned long long)stats.killsWhileOpening, (unsigned long long)stats.slowHolds,
               (unsigned long long)stats.lingeringCommitters);
        for (auto &[state, n] : stats.killsByState)
            printf("  %6llu %s\n", (unsigned long long)n, state.c_str());
        printf("acknowledged commits: %llu; reader checks passed: %llu; torn reads: %llu\n",
               (unsigned long long)totalCommits(), (unsigned long long)totalReads(),
               (unsigned long long)totalTornReads());
        printf("opens through %s %llu, %s %llu, %s %llu\n", pathNames[RealPath],
               (unsigned long long)stats.opensByPath[RealPath], pathNames[SymbolicLink],
               (unsigned long long)stats.opensByPath[SymbolicLink], pathNames[HardLink],
               (unsigned long long)stats.opensByPath[HardLink]);
        printTakeovers("its locks dropped, with a 500 ms time-out", stats.drops);
        printTakeovers("its locks dropped, with no time-out", stats.dropsUnlimited);
        printTakeovers("the write lock granted again, with a 500 ms time-out", stats.grants);
        printTakeovers("the write lock granted again, with no time-out", stats.grantsUnlimited);
        printTakeovers("the next commit, with a 500 ms time-out", stats.takeovers);
        printTakeovers("the next commit, with no time-out", stats.takeoversUnlimited);
        uint32_t maxWait = 0;
        for (int i = 0; i < maxWorkers; i++)
            maxWait = std::max(maxWait, slot(i).maxWaitMs.load());
        printf("longest lock wait: %u ms\n", maxWait);
        if (stats.twoUserPhases != 0)
            printf("phases of two users: %llu; the second user's opens %llu, kills %llu, acknowledged commits %llu; "
                   "kills of a whole user's processes at once %llu; dead writers whose user had no process "
                   "left on the lock table (not timed) %llu\n",
                   (unsigned long long)stats.twoUserPhases, (unsigned long long)stats.secondUserOpens,
                   (unsigned long long)stats.secondUserKills, (unsigned long long)stats.secondUserCommits,
                   (unsigned long long)stats.wholeUserKills, (unsigned long long)stats.abandonedTables);
        printf("open refusals: %llu\n", (unsigned long long)stats.refusals);
        for (auto &[text, n] : stats.refusalTexts)
            printf("  %6llu %s\n", (unsigned long long)n, text.c_str());
        printf("failures: %llu; hangs: %llu\n", (unsigned long long)stats.failures, (unsigned long long)stats.hangs);
        fflush(stdout);
    }

    // Takes a copy to sort; the median is t[n/2] and p95 t[n*95/100], e.g. with n = 20 the median
    // is t[10] and p95 t[19], the maximum.
    static void printTakeovers(const char *which, std::vector<uint32_t> t)
    {
        if (t.empty())
            return;
        std::sort(t.begin(), t.end());
        uint64_t sum = 0;
        for (uint32_t v : t)
            sum += v;
        printf("after a writer died, %s (ms): n %zu, median %u, mean %llu, p95 %u, max %u\n",
               which, t.size(), t[t.size() / 2], (unsigned long long)(sum / t.size()), t[t.size() * 95 / 100],
               t.back());
    }

    std::string worker, controlPath, dbPath, phaseName;
    std::string secondUsersWorker; // the worker or its copy
    fs::path workerCopyDir;        // the copy's folder, removed at the end
    std::string paths[pathKinds];
    // Set per phase from its kind and passed to each worker; 0 sends the dead writers' times to
    // the no-time-out lists.
    unsigned timeoutMs = 500;
    fs::path dir;
    // Seeded from --seed, so the same seed gives the same draws, while timing still decides what
    // they meet.
    std::mt19937 random;
    Control *control = nullptr;
    std::map<int, Process> procs;
    Stats stats;
    Clock::time_point lastReport;
    // A takeover is measured from takeoverSince until totalCommits() passes commitsAtDeath.
    bool takeoverPending = false, takeoverUnlimited = false;
    std::vector<DeadWriter> deadWriters;
    struct MonitorView {
        const dbMonitor *view = nullptr;
        ino_t inode = 0;
    };
    std::map<unsigned, MonitorView> monitorViews;
    test::TestUser secondUser;
    // twoUsers: setUp found a second user who can run the worker; twoUserPhase: the current phase
    // has roles of that user.
    bool twoUsers = false, twoUserPhase = false;
    Clock::time_point takeoverSince;
    uint64_t commitsAtDeath = 0;
};

} // namespace

// Options come in pairs; an unknown option or a last value without its flag is ignored; without
// --dir a temporary folder is made, removed only when the run passed, while a given folder is
// kept.
int main(int argc, char **argv)
{
    unsigned seconds = 30, phase = 10, seed = (unsigned)time(nullptr);
    // The worker is looked for next to this program unless --worker names it.
    std::string worker = (fs::path(argv[0]).parent_path() / "engine_stress_worker").string();
    std::string dirArg;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--seconds")
            seconds = (unsigned)atoi(argv[i + 1]);
        else if (a == "--phase")
            phase = (unsigned)atoi(argv[i + 1]);
        else if (a == "--seed")
            seed = (unsigned)strtoul(argv[i + 1], nullptr, 10);
        else if (a == "--worker")
            worker = argv[i + 1];
        else if (a == "--dir")
            dirArg = argv[i + 1];
    }
    fs::path dir;
    bool own = dirArg.empty();
    if (own) {
        char tmpl[] = "/tmp/engine-stress-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return 2;
        dir = tmpl;
    } else {
        dir = dirArg;
        fs::create_directories(dir);
    }
    printf("engine stress: %u s in phases of %u s, seed %u, folder %s\n", seconds, phase, seed, dir.c_str());
    fflush(stdout);
    Driver driver(worker, dir, seed);
    if (!driver.setUp()) {
        printf("FAILURE: cannot create the database\n");
        return 1;
    }
    int rc = driver.run(seconds, phase);
    std::string db = (dir / "stress.db").string();
    // Removes this user's shared objects; the second user's are removed through a child that
    // becomes that user.
    dbDatabase::removeSharedObjects(db.c_str());
    driver.removeSecondUsersObjects();
    if (own && rc == 0)
        fs::remove_all(dir);
    else
        printf("files kept in %s\n", dir.c_str());
    return rc;
}
