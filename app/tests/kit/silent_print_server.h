#pragma once
// A print server that takes connections and never answers, as one that is hung or
// stopped does, on a socket in a folder of the test's own; while it lives, libcups on
// this thread is pointed at it and the real CUPS print system is the one in use.
// Beside it, a window that counts its timer's ticks and its paints, to show whether
// the program answered meanwhile.

#include "kit/print_system.h"

#include "temp_dir.h"

#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

#include <cups/cups.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace printtest {

class SilentPrintServer {
public:
    // Reads what it is sent for readForMs after each connection, slowly (a server that
    // is slow but still takes a job), then takes nothing more; 0: never reads.
    explicit SilentPrintServer(int readForMs = 0) : readForMs_(readForMs)
    {
        const std::string path = dir_.file("cups.sock");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            throw std::runtime_error("the temporary folder's path is too long for a socket: " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        listening_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listening_ < 0 || bind(listening_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listening_, 16) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot listen on " + path);
        thread_ = std::thread([this] { serve(); });
        cupsSetServer(path.c_str());
        // Whatever the machine's client.conf asks, in plain: the server never answers a handshake.
        cupsSetEncryption(HTTP_ENCRYPTION_IF_REQUESTED);
    }

    ~SilentPrintServer()
    {
        cupsSetEncryption(encryption_);
        cupsSetServer(nullptr);
        const char stop = 0;
        (void)!write(wake_[1], &stop, 1);
        thread_.join();
        for (int fd : connections_)
            close(fd);
        for (int fd : {listening_, wake_[0], wake_[1]})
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
            pollfd watched[] = {{listening_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            poll(watched, 2, readForMs_ > 0 ? 200 : -1);
            if (watched[1].revents)
                return;
            if (watched[0].revents & POLLIN) {
                const int fd = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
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

    stockora::test::TempDir dir_;
    http_encryption_t encryption_ = cupsEncryption();
    int readForMs_;
    int listening_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> connections_;
    std::atomic<int> accepted_{0};
    QByteArray received_;
    kit::CupsPrintSystem cups_{kit::libCupsCalls()};
    kit::ScopedPrintSystem scope_{cups_};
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
