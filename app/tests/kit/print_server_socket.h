#pragma once
// The socket of a print server of the test's own, in a folder of the test's own. While
// it lives, libcups on this thread is pointed at it, in plain whatever the machine's
// client.conf asks, and the real CUPS print system is the one in use.

#include "kit/print_system.h"

#include "temp_dir.h"

#include <cups/cups.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace printtest {

class PrintServerSocket {
public:
    PrintServerSocket()
    {
        const std::string path = dir_.file("cups.sock");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            throw std::runtime_error("the temporary folder's path is too long for a socket: " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        listening_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listening_ < 0 || bind(listening_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listening_, 16) != 0)
            throw std::runtime_error("cannot listen on " + path);
        cupsSetServer(path.c_str());
        cupsSetEncryption(HTTP_ENCRYPTION_IF_REQUESTED);
    }

    ~PrintServerSocket()
    {
        cupsSetEncryption(encryption_);
        cupsSetServer(nullptr);
        close(listening_);
    }

    PrintServerSocket(const PrintServerSocket &) = delete;
    PrintServerSocket &operator=(const PrintServerSocket &) = delete;

    int fd() const { return listening_; }

private:
    stockora::test::TempDir dir_;
    http_encryption_t encryption_ = cupsEncryption();
    int listening_ = -1;
    kit::CupsPrintSystem cups_{kit::libCupsCalls()};
    kit::ScopedPrintSystem scope_{cups_};
};

} // namespace printtest
