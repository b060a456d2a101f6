#pragma once
// Forked child processes for tests of several processes on one database,
// and the pipes that pace them. Nothing here waits without bound.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace stockora::test {

constexpr int childBoundMs = 60000; // generous: the machine is shared

// A one-way byte channel.
struct Pipe {
    int fd[2];
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    void send(char c) const { (void)!write(fd[1], &c, 1); }
    // The next byte, or 0 when none came within ms.
    char receive(int ms = childBoundMs) const
    {
        pollfd p{fd[0], POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, ms) == 1 && read(fd[0], &c, 1) == 1)
            return c;
        return 0;
    }
};

// Forked processes of one test; whatever is still running at the end is
// killed, so a failing test never leaves one behind.
class Processes {
public:
    ~Processes()
    {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t spawn(const std::function<int()> &body)
    {
        pid_t pid = fork();
        if (pid == 0)
            _exit(body());
        pids.push_back(pid);
        return pid;
    }
    // The exit code, 128 + signal, or -1 when it did not end within the
    // bound (it is killed then, so it holds and awaits nothing any more).
    int wait(pid_t pid, int ms = childBoundMs)
    {
        for (int waited = 0; waited <= ms; waited += 5) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pids.erase(std::find(pids.begin(), pids.end(), pid));
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(5000);
        }
        kill(pid, SIGKILL);
        return -1;
    }
    int killAndWait(pid_t pid)
    {
        kill(pid, SIGKILL);
        return wait(pid);
    }

private:
    std::vector<pid_t> pids;
};

inline bool waitUntil(const std::function<bool()> &cond, int ms = childBoundMs)
{
    using namespace std::chrono_literals;
    for (int waited = 0; waited < ms; waited += 2) {
        if (cond())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return cond();
}

} // namespace stockora::test
