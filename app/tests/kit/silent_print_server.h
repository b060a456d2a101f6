#pragma once
// A print server that takes connections and never answers, as one that is hung or
// stopped does; while it lives, libcups on this thread is pointed at it and the real
// CUPS print system is the one in use.
// Beside it, a window that counts its timer's ticks and its paints, to show whether
// the program answered meanwhile.

#include "print_server_socket.h"

#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

#include <cups/cups.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace printtest {

class SilentPrintServer {
public:
    // Reads what it is sent for readForMs after each connection, slowly (a server that
    // is slow but still takes a job), then takes nothing more; 0: never reads.
    explicit SilentPrintServer(int readForMs = 0) : readForMs_(readForMs)
    {
        if (pipe2(wake_, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make the server's wake-up pipe");
        thread_ = std::thread([this] { serve(); });
    }

    ~SilentPrintServer()
    {
        const char stop = 0;
        (void)!write(wake_[1], &stop, 1);
        thread_.join();
        for (int fd : connections_)
            close(fd);
        for (int fd : wake_)
            close(fd);
    }

    SilentPrintServer(const SilentPrintServer &) = delete;
    SilentPrintServer &operator=(const SilentPrintServer &) = delete;

    int connections() const { return accepted_; }

    // Everything the clients sent, read now.
    QByteArray received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : connections_) {
            char buffer[65536];
            ssize_t got;
            while ((got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                received_.append(buffer, static_cast<int>(got));
        }
        return received_;
    }

private:
    void serve()
    {
        using Clock = std::chrono::steady_clock;
        Clock::time_point readUntil;
        for (;;) {
            pollfd watched[] = {{socket_.fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            poll(watched, 2, readForMs_ > 0 ? 200 : -1);
            if (watched[1].revents)
                return;
            if (watched[0].revents & POLLIN) {
                const int fd = accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    connections_.push_back(fd);
                    ++accepted_;
                    readUntil = Clock::now() + std::chrono::milliseconds(readForMs_);
                }
            }
            // A trickle: eight kilobytes every 200 ms, while reading lasts.
            if (readForMs_ > 0 && Clock::now() < readUntil) {
                std::lock_guard<std::mutex> lock(mutex_);
                char buffer[8192];
                for (int fd : connections_) {
                    const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got > 0)
                        received_.append(buffer, static_cast<int>(got));
                }
            }
        }
    }

    PrintServerSocket socket_;
    int readForMs_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> connections_;
    std::atomic<int> accepted_{0};
    QByteArray received_;
};

// A window on the screen asked to repaint at every tick of its timer.
class AnsweringWindow : public QWidget {
public:
    AnsweringWindow()
    {
        resize(200, 100);
        show();
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            ticks.push_back(Clock::now());
            update();
        });
        timer_.start(20);
    }

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> ticks;
    int paints = 0;

    // Whether it ticked in the first and in the second half of the time from start to end.
    bool tickedThroughout(Clock::time_point start, Clock::time_point end) const
    {
        const Clock::time_point half = start + (end - start) / 2;
        bool early = false;
        bool late = false;
        for (Clock::time_point tick : ticks) {
            early = early || (tick > start && tick < half);
            late = late || (tick >= half && tick < end);
        }
        return early && late;
    }

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }

private:
    QTimer timer_;
};

// What a wait on the silent server may cost at most: the limit, libcups's own waits of
// a second per request, and a margin for a loaded machine.
inline std::chrono::milliseconds silentServerBound()
{
    return std::chrono::milliseconds(kit::printSystemLimitMs + 10000);
}

} // namespace printtest
