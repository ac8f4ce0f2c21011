// Socket frames into the virtual scanner: the input is the byte stream of one connection
// to a tovik-vscanner socket server (frames of NAMES, OPEN, LOCK, UNLOCK and ESCAPE with
// command blocks for the device). The server answers or drops the connection, and ends
// it once the client has sent everything; it never stops serving.

#include "FuzzSupport.h"

#include "DeviceLink/StillImage/SocketFrameIo.h"
#include "SimLink/EscapeServer.h"
#include "SimLink/SocketServer.h"
#include "VirtualScanner/VirtualScanner.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Served {
    VirtualScanner scanner;
    SocketServer server;

    static VirtualScannerOptions Options()
    {
        VirtualScannerOptions options;
        options.reconnectDelayMs = 0; // boot and reset come back at once
        return options;
    }
    Served()
        : scanner(Options()), server(std::make_shared<EscapeServer>(MakeVirtualScannerDevice(scanner)),
                                     FuzzSupport::Folder() + "/devices", "kv70")
    {
        std::string error;
        if (!server.Start(error)) {
            std::fprintf(stderr, "cannot serve the virtual scanner: %s\n", error.c_str());
            std::abort();
        }
    }
};

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "socket server: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Served served;
    // After a boot or reset the socket is made anew; give it the time to come back.
    int fd = -1;
    for (int i = 0; i < 200 && fd < 0; ++i) {
        fd = SocketProtocol::Connect(served.server.SocketPath(), 100);
        if (fd < 0)
            ::usleep(10000);
    }
    if (fd < 0)
        Fail("the server no longer accepts connections");

    // Send the input while reading what comes back, so neither side waits for the other.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t sent = 0;
    bool closedForWriting = false;
    char buffer[65536];
    for (;;) {
        if (sent == size && !closedForWriting) {
            ::shutdown(fd, SHUT_WR);
            closedForWriting = true;
        }
        pollfd p{fd, short(POLLIN | (closedForWriting ? 0 : POLLOUT)), 0};
        if (std::chrono::steady_clock::now() > deadline)
            Fail("the connection did not end within 20 s of the last byte");
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        if (p.revents & POLLOUT) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                sent = size; // the server dropped the connection: read to its end
                closedForWriting = true;
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break;
        }
    }
    ::close(fd);
    return 0;
}
