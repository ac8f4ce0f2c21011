#include "SimLink/SocketServer.h"

#include "Base/Log.h"
#include "DeviceLink/StillImage/SocketDirectory.h"
#include "DeviceLink/StillImage/SocketFrameIo.h"
#include "DeviceLink/StillImage/StiEscape.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace SocketProtocol;

namespace {

constexpr int kListenBacklog = 16;
// Connections served at once; more are told that the device is busy and closed. A host
// keeps one per open device, and the device list opens one for a moment per look.
constexpr size_t kMaxConnections = 16;
// Refused connections waiting for their first request, to be answered "busy"; beyond
// that many they are closed at once. A host sends its request at once after connecting
// and waits 2 s for the answer.
constexpr size_t kMaxRefused = 16;
constexpr int64_t kRefusedAnswerMs = 2000;
// A refused connection's request is read up to this size; a longer one is not waited for.
constexpr size_t kRefusedRequestBytes = 4096;
// Once a frame's header has come, the rest must follow within this time: a peer that
// stops in the middle of a frame does not keep its connection for ever.
constexpr int kFrameBodyTimeoutMs = 10000;
// A buffer that held a large frame is given back after it.
constexpr size_t kKeptBufferBytes = 1 << 20;
// How long a connection keeps looking for the host's next request before it sleeps: the
// next command of a run follows its answer within a few microseconds.
constexpr int kNextRequestSpinUs = 100;
constexpr int kLiveCheckTimeoutMs = 500;
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// How often the server looks at the device's presence besides its listener's wake-ups.
constexpr int kPollIntervalMs = 250;

bool SameFile(const std::string& path, ino_t inode, dev_t device)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_ino == inode && st.st_dev == device;
}

} // namespace

SocketServer::SocketServer(std::shared_ptr<EscapeServer> server, std::string directory, std::string name,
                           Limits limits)
    : m_server(std::move(server)), m_limits(limits), m_directory(std::move(directory)),
      m_name(std::move(name))
{
    m_path = m_directory + "/" + m_name + kSocketSuffix;
}

SocketServer::~SocketServer()
{
    Stop();
}

bool SocketServer::ValidName(const std::string& name)
{
    if (name.empty() || name.size() > 64 || name[0] == '.')
        return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

bool SocketServer::Start(std::string& error)
{
    if (!ValidName(m_name)) {
        error =
            "the device name \"" + m_name +
            "\" is not usable as a socket name (letters, digits, '-', '_' and '.', not starting with '.')";
        return false;
    }
    if (!PreparePrivateDirectory(m_directory, error))
        return false;
    sockaddr_un probe{};
    if (m_path.size() + 32 >= sizeof probe.sun_path) {
        error = "the socket path " + m_path + " is too long for a Unix socket";
        return false;
    }
    struct stat st {};
    if (::lstat(m_path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = m_path + " exists and is not a socket";
            return false;
        }
        const int fd = Connect(m_path, kLiveCheckTimeoutMs);
        if (fd >= 0) {
            ::close(fd);
            error = "another device is already served on " + m_path;
            return false;
        }
        // Nobody listens: a server that died left it behind.
        ::unlink(m_path.c_str());
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        error = std::string("cannot create an event descriptor: ") + std::strerror(errno);
        return false;
    }
    m_stop = false;
    if (m_server->Device().Present() && !CreateListener()) {
        error = "cannot serve the socket " + m_path + ": " + std::strerror(errno);
        ::close(m_wakeFd);
        m_wakeFd = -1;
        return false;
    }
    m_listenerId = m_server->Device().AddPresenceListener([this](bool) { Wake(); });
    m_thread = std::thread([this] { Run(); });
    return true;
}

void SocketServer::Stop()
{
    if (!m_thread.joinable())
        return;
    m_server->Device().RemovePresenceListener(m_listenerId);
    m_listenerId = -1;
    m_stop = true;
    Wake();
    m_thread.join();
    RemoveListener();
    for (Refused& refused : m_refused)
        ::close(refused.fd);
    m_refused.clear();
    std::lock_guard lock(m_connectionsMutex);
    for (Connection& connection : m_connections)
        ::shutdown(connection.fd, SHUT_RDWR);
    for (Connection& connection : m_connections) {
        connection.thread.join();
        ::close(connection.fd);
    }
    m_connections.clear();
    ::close(m_wakeFd);
    m_wakeFd = -1;
}

void SocketServer::Wake()
{
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0 && errno != EAGAIN)
        LogPrintf("Cannot wake the socket server of %s: %s\n", m_path.c_str(), std::strerror(errno));
}

// Binds a hidden name first and links it to the final name once it listens, so that
// a watcher never finds a socket that refuses connections; the link also never
// replaces a socket that another server made meanwhile.
bool SocketServer::CreateListener()
{
    const std::string temporary = m_directory + "/." + m_name + "." + std::to_string(::getpid()) + ".tmp";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
    ::unlink(temporary.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              ::chmod(temporary.c_str(), 0600) == 0 && ::listen(fd, kListenBacklog) == 0;
    if (ok && ::link(temporary.c_str(), m_path.c_str()) != 0) {
        ok = false;
        if (errno == EEXIST) {
            const int other = Connect(m_path, kLiveCheckTimeoutMs);
            if (other >= 0) {
                ::close(other);
                LogPrintf("Another device is served on %s; not replacing it\n", m_path.c_str());
                errno = EEXIST;
            } else {
                ::unlink(m_path.c_str());
                ok = ::link(temporary.c_str(), m_path.c_str()) == 0;
            }
        }
    }
    const int saved = errno;
    struct stat st {};
    if (ok)
        ok = ::lstat(m_path.c_str(), &st) == 0;
    ::unlink(temporary.c_str());
    if (!ok) {
        ::close(fd);
        errno = saved;
        return false;
    }
    m_socketInode = st.st_ino;
    m_socketDevice = st.st_dev;
    m_listenFd = fd;
    m_listening = true;
    return true;
}

void SocketServer::RemoveListener()
{
    if (m_listenFd < 0)
        return;
    m_listening = false;
    if (SameFile(m_path, m_socketInode, m_socketDevice))
        ::unlink(m_path.c_str());
    ::close(m_listenFd);
    m_listenFd = -1;
}

void SocketServer::Run()
{
    while (!m_stop) {
        const bool present = m_server->Device().Present();
        if (present && m_listenFd < 0 && !CreateListener())
            LogPrintf("Cannot serve the socket %s: %s\n", m_path.c_str(), std::strerror(errno));
        if (!present && m_listenFd >= 0)
            RemoveListener();

        // The wake-up, the listener, then the refused connections.
        pollfd fds[2 + kMaxRefused];
        nfds_t count = 0;
        fds[count++] = {m_wakeFd, POLLIN, 0};
        const nfds_t listenAt = count;
        if (m_listenFd >= 0)
            fds[count++] = {m_listenFd, POLLIN, 0};
        const nfds_t refusedAt = count;
        for (const Refused& refused : m_refused)
            fds[count++] = {refused.fd, POLLIN, 0};
        const int n = ::poll(fds, count, kPollIntervalMs);
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && fds[0].revents) {
            uint64_t value = 0;
            while (::read(m_wakeFd, &value, sizeof value) > 0) {
            }
        }
        const int64_t now = NowMs();
        for (size_t i = m_refused.size(); i-- > 0;) {
            if (AnswerRefused(m_refused[i], n > 0 && fds[refusedAt + i].revents != 0, now)) {
                ::close(m_refused[i].fd);
                m_refused.erase(m_refused.begin() + long(i));
            }
        }
        if (n > 0 && m_listenFd >= 0 && (fds[listenAt].revents & POLLIN)) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(m_connectionsMutex);
                if (m_connections.size() >= kMaxConnections && EvictIdleConnection())
                    LogPrintf("Ended the connection to %s idle longest to serve a new one\n", m_path.c_str());
                if (m_connections.size() >= kMaxConnections) {
                    Refuse(fd);
                    if (!m_refusing)
                        LogPrintf(
                            "Refusing connections to %s: %zu are served already; they are told the device "
                            "is busy\n",
                            m_path.c_str(), kMaxConnections);
                    m_refusing = true;
                } else {
                    m_refusing = false;
                    Connection& connection = m_connections.emplace_back();
                    connection.fd = fd;
                    connection.thread = std::thread([this, &connection] { Serve(connection); });
                }
            }
        }
        std::lock_guard lock(m_connectionsMutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (it->done) {
                it->thread.join();
                ::close(it->fd);
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void SocketServer::Refuse(int fd)
{
    if (m_refused.size() >= kMaxRefused) {
        ::close(fd);
        return;
    }
    m_refused.push_back({fd, NowMs() + kRefusedAnswerMs, {}});
}

bool SocketServer::AnswerRefused(Refused& refused, bool readable, int64_t nowMs)
{
    if (nowMs >= refused.untilMs)
        return true;
    if (!readable)
        return false;
    uint8_t bytes[512];
    for (;;) {
        const ssize_t n = ::recv(refused.fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return true;
            break;
        }
        refused.received.insert(refused.received.end(), bytes, bytes + n);
        if (refused.received.size() >= kRefusedRequestBytes)
            break;
    }
    // The whole request is read before the answer, so that the peer receives it rather
    // than a reset; a frame longer than a first request can be is not waited for.
    const std::vector<uint8_t>& got = refused.received;
    const uint32_t length = got.size() >= 4 ? StiEscape::GetU32(got.data()) : 0;
    const bool whole = got.size() >= 4 && length <= got.size() - 4;
    const bool tooLong = got.size() >= 4 && length > kRefusedRequestBytes;
    if (!whole && !tooLong && got.size() < kRefusedRequestBytes)
        return false;
    Response busy;
    busy.result = kERROR_BUSY;
    WriteResponse(refused.fd, busy, 0);
    return true;
}

bool SocketServer::EvictIdleConnection()
{
    Connection* oldest = nullptr;
    const int64_t now = NowMs();
    for (Connection& c : m_connections) {
        if (c.done || c.busy || c.locked || c.evicted || now - c.idleSinceMs < m_limits.evictIdleMs)
            continue;
        if (!oldest || c.idleSinceMs < oldest->idleSinceMs)
            oldest = &c;
    }
    if (!oldest)
        return false;
    // Its thread sees the end of the stream and ends; the place is free once it has.
    oldest->evicted = true;
    ::shutdown(oldest->fd, SHUT_RDWR);
    oldest->thread.join();
    ::close(oldest->fd);
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
        if (&*it == oldest) {
            m_connections.erase(it);
            break;
        }
    return true;
}

void SocketServer::Serve(Connection& connection)
{
    EscapeServer::Session session;
    FrameReader reader(kFrameBodyTimeoutMs, kNextRequestSpinUs);
    // Kept from one request to the next, with their buffers.
    std::vector<uint8_t> payload;
    Request request;
    Response response;
    bool opened = false;
    bool locked = false;
    for (;;) {
        connection.idleSinceMs = NowMs();
        connection.busy = false;
        const int idleLimit = opened ? -1 : m_limits.firstRequestMs;
        const FrameStatus status = reader.Next(connection.fd, payload, idleLimit);
        connection.busy = true;
        if (status == FrameStatus::TooLarge)
            LogPrintf("Dropped a connection to %s: a frame longer than %u bytes\n", m_path.c_str(),
                      kMaxPayload);
        if (status == FrameStatus::Timeout)
            LogPrintf("Dropped a connection to %s: no whole request came in time\n", m_path.c_str());
        if (status != FrameStatus::Ok)
            break;
        response.result = kE_INVALIDARG;
        response.data.clear();
        if (DecodeRequest(payload, request)) {
            EscapeDevice& device = m_server->Device();
            switch (request.kind) {
            case RequestKind::Names:
                opened = true; // it has asked: the first-request limit is over
                if (device.Present()) {
                    response.result = kS_OK;
                    response.data = EncodeNames(device.FriendlyName(), device.InternalName());
                } else {
                    response.result = kERROR_DEVICE_NOT_CONNECTED;
                }
                break;
            case RequestKind::Open:
                m_server->Close(session);
                locked = false;
                opened = true;
                response.result =
                    m_server->Open(std::string(request.data.begin(), request.data.end()), session);
                break;
            case RequestKind::Lock:
                response.result = m_server->Lock(session, request.value);
                locked = locked || response.result == kS_OK;
                break;
            case RequestKind::Unlock:
                response.result = m_server->Unlock(session);
                locked = false;
                break;
            case RequestKind::Escape: {
                if (request.value > kMaxEscapeOutSize)
                    break;
                // The out area the escape can fill, not what the request offers.
                const uint32_t outSize =
                    std::min(request.value, EscapeServer::LargestAnswer(request.code, request.data.data(),
                                                                        uint32_t(request.data.size())));
                std::vector<uint8_t>& out = response.data;
                out.assign(outSize, 0);
                uint32_t actual = 0;
                response.result =
                    m_server->Escape(session, request.code, request.data.data(),
                                     uint32_t(request.data.size()), out.data(), outSize, &actual);
                out.resize(std::min<size_t>(actual, out.size()));
                break;
            }
            }
        }
        connection.locked = locked;
        if (!WriteResponse(connection.fd, response, m_limits.responseMs)) {
            if (errno == ETIMEDOUT)
                LogPrintf("Dropped a connection to %s: it did not read its answer\n", m_path.c_str());
            break;
        }
        if (payload.capacity() > kKeptBufferBytes)
            payload = {};
        if (response.data.capacity() > kKeptBufferBytes)
            response.data = {};
        if (request.data.capacity() > kKeptBufferBytes)
            request.data = {};
    }
    m_server->Close(session);
    connection.done = true;
    Wake();
}
