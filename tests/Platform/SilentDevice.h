#pragma once

// A device socket that accepts, answers NAMES, OPEN and LOCK like a device, and then
// never answers anything else: a device process that hangs in the middle of a command.

#include "Platform/StillImage/SocketProtocol.h"
#include "Platform/StillImage/StillImage.h"

#include <atomic>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sti_test {

class SilentDevice {
public:
    // Serves <directory>/silent.sock (the directory must exist and be private).
    explicit SilentDevice(const std::string& directory) : m_path(directory + "/silent.sock")
    {
        m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listenFd, 8) != 0)
            throw std::runtime_error("cannot serve " + m_path);
        m_thread = std::thread([this] { Run(); });
    }
    ~SilentDevice()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listenFd);
        ::unlink(m_path.c_str());
    }

    // Requests that got no answer.
    int Unanswered() const { return m_unanswered.load(); }

private:
    void Run()
    {
        std::vector<int> connections;
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listenFd, POLLIN, 0}};
            for (int fd : connections)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                connections.push_back(::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC));
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents && !Answer(fds[i].fd)) {
                    ::close(fds[i].fd);
                    std::erase(connections, fds[i].fd);
                }
        }
        for (int fd : connections)
            ::close(fd);
    }

    // False when the client has gone.
    bool Answer(int fd)
    {
        using namespace SocketProtocol;
        std::vector<uint8_t> payload;
        if (ReadFrame(fd, payload, 1000) != FrameStatus::Ok)
            return false;
        Request request;
        Response response;
        response.result = kS_OK;
        if (!DecodeRequest(payload, request))
            return false;
        switch (request.kind) {
        case RequestKind::Names:
            response.data = EncodeNames("NORVALE KV-70 USB", "silent-1");
            break;
        case RequestKind::Open:
        case RequestKind::Lock:
            break;
        default:
            ++m_unanswered;
            return true;
        }
        return WriteFrame(fd, EncodeResponse(response));
    }

    std::string m_path;
    int m_listenFd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_unanswered{0};
    std::thread m_thread;
};

} // namespace sti_test
