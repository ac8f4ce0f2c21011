#pragma once

// A device socket that accepts, answers NAMES, OPEN and LOCK like a device, and then
// never answers anything else: a device process that hangs in the middle of a command.
// Given a script, it answers every other request with the bytes the script gives (whole
// frames, pieces of frames or several frames): a device that answers with garbage.

#include "DeviceLink/StillImage/StiEscape.h"
#include "DeviceLink/StillImage/SocketFrameIo.h"
#include "DeviceLink/StillImage/StillImage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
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
    // The bytes sent for a request; nothing at all for silence.
    using Script = std::function<std::vector<uint8_t>(const SocketProtocol::Request&)>;

    // Serves <directory>/silent.sock (the directory must exist and be private).
    explicit SilentDevice(const std::string& directory, Script script = {})
        : m_path(directory + "/silent.sock"), m_script(std::move(script))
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
            if (m_script) {
                const std::vector<uint8_t> bytes = m_script(request);
                if (!bytes.empty())
                    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
            }
            ++m_unanswered;
            return true;
        }
        return WriteFrame(fd, EncodeResponse(response));
    }

    std::string m_path;
    Script m_script;
    int m_listenFd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_unanswered{0};
    std::thread m_thread;
};

// One response frame as a device sends it: header, HRESULT, data.
inline std::vector<uint8_t> AnswerFrame(HRESULT result, const std::vector<uint8_t>& data)
{
    SocketProtocol::Response response;
    response.result = result;
    response.data = data;
    std::vector<uint8_t> payload = SocketProtocol::EncodeResponse(response);
    std::vector<uint8_t> frame(4 + payload.size());
    StiEscape::PutU32(frame.data(), uint32_t(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

} // namespace sti_test
