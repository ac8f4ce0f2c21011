/*
 * Finds devices by probing the socket files of one directory, opens a connection to the one asked
 * for, and reports devices that come and go. Listing, opening and watching share the same steps:
 * check the directory, connect, check the server's uid, ask for the names. An opened device keeps
 * the connection on which it was asked and runs one exchange at a time on it; after a failed
 * exchange it stays dead, and a new device must be created. The subscription compares repeated
 * scans on a thread of its own and calls back from there.
 */
#include "DeviceLink/StillImage/SocketStillImage.h"

#include "Base/Log.h"
#include "Base/SettingsStore.h"
#include "DeviceLink/StillImage/SocketDirectory.h"
#include "DeviceLink/StillImage/SocketFrameIo.h"
#include "DeviceLink/StillImage/StiEscape.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace SocketProtocol;

// Equality covers the path and both names, so a server that returns on the same path under another
// name counts as a different device.
struct Endpoint {
    std::string path;
    std::string friendlyName;
    std::string internalName;
    bool operator==(const Endpoint&) const = default;
};

bool EndsWith(const std::string& text, const std::string& suffix)
{
    // The text must be longer than the suffix, so a bare suffix does not match.
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The socket files of the directory, in name order. Hidden names are servers still
// setting up their socket.
std::vector<std::string> SocketFiles(const std::string& directory)
{
    std::vector<std::string> paths;
    // A directory that cannot be opened gives an empty list, the same as one without sockets.
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return paths;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || !EndsWith(name, kSocketSuffix))
            continue;
        const std::string path = directory + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link to a socket is left out.
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            paths.push_back(path);
    }
    ::closedir(dir);
    // readdir gives no particular order; sorting makes the device list, and the choice between two
    // devices of the same name, repeatable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Connects to a device socket and checks who serves it; -1 when it does not answer
// or runs as another user.
int ConnectDevice(const std::string& path, bool logRefusal)
{
    // The descriptor returned belongs to the caller, who must close it. The uid is checked before
    // any request is sent, so a server of another user sees a connection but no data.
    const int fd = Connect(path, SocketStillImage::kProbeTimeoutMs);
    if (fd < 0)
        return -1;
    uid_t uid = 0;
    pid_t pid = 0;
    if (!PeerUid(fd, uid, pid)) {
        if (logRefusal)
            LogPrintf("Device socket %s skipped: the credentials of its server cannot be read\n",
                      path.c_str());
        ::close(fd);
        return -1;
    }
    if (uid != ::getuid() && uid != 0) {
        if (logRefusal)
            LogPrintf("Device socket %s skipped: its server (pid %d) runs as uid %u, not as uid %u or root\n",
                      path.c_str(), int(pid), unsigned(uid), unsigned(::getuid()));
        ::close(fd);
        return -1;
    }
    return fd;
}

// None covers a failed call, an error result and names that do not decode.
enum class Answer { Names, Busy, None };

// The device's names; Busy when its server has no connection free for us.
Answer AskNames(int fd, Endpoint& endpoint)
{
    Request request;
    request.kind = RequestKind::Names;
    Response response;
    if (!Call(fd, request, response, SocketStillImage::kProbeTimeoutMs))
        return Answer::None;
    // Tested before the general failure check so that a full server is told apart from a broken
    // one.
    if (response.result == kERROR_BUSY)
        return Answer::Busy;
    // The endpoint's names count only with Answer::Names: if the second name is malformed, the
    // first has already been written.
    return !Failed(response.result) &&
                   DecodeNames(response.data, endpoint.friendlyName, endpoint.internalName)
               ? Answer::Names
               : Answer::None;
}

// A socket that could not be connected or gave no usable answer is in neither list, so callers
// treat it as absent.
struct DirectoryScan {
    std::vector<Endpoint> endpoints; // the devices that answered
    std::vector<std::string> busy;   // the sockets whose server had no connection free
};

// Every device of the directory that answers, and the ones too busy to.
DirectoryScan ScanDirectory(const std::string& directory, bool logRefusals)
{
    // The sockets are asked one after another, and each may use up the probe time-out twice, once
    // to connect and once to answer, so silent servers make the scan slow in proportion to their
    // number.
    DirectoryScan scan;
    for (const std::string& path : SocketFiles(directory)) {
        const int fd = ConnectDevice(path, logRefusals);
        if (fd < 0)
            continue;
        Endpoint endpoint;
        endpoint.path = path;
        const Answer answer = AskNames(fd, endpoint);
        if (answer == Answer::Names)
            scan.endpoints.push_back(endpoint);
        else if (answer == Answer::Busy)
            scan.busy.push_back(path);
        ::close(fd);
    }
    if (logRefusals)
        for (const std::string& path : scan.busy)
            LogPrintf("Device socket %s is busy: its server has no connection free\n", path.c_str());
    return scan;
}

// Owns the descriptor from construction on. m_mutex guards m_fd and m_timedOut and is held for a
// whole exchange, since the frames carry no number that would match an answer to its request. A
// thread waiting in LockDevice therefore holds up other calls on the same handle.
class SocketStiDevice : public IStiDevice {
public:
    SocketStiDevice(int fd, int replyTimeoutMs) : m_fd(fd), m_replyTimeoutMs(replyTimeoutMs) {}
    ~SocketStiDevice() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    HRESULT LockDevice(uint32_t timeoutMs) override
    {
        Request request;
        request.kind = RequestKind::Lock;
        request.value = timeoutMs;
        // The sum is made in 64 bits and capped to fit an int: 5000 ms waits 15000 ms, while
        // 0xFFFFFFFF would give 4294977295 and is cut to 1073741824.
        Response response;
        // The server answers within the lock's time-out; the margin covers a server that hangs.
        const HRESULT hr =
            Send(request, response, int(std::min<uint64_t>(uint64_t(timeoutMs) + 10000, 1u << 30)));
        // hr tells whether the exchange worked, response.result what the server said; the second
        // counts only when the first did not fail.
        return Failed(hr) ? hr : response.result;
    }

    HRESULT UnLockDevice() override
    {
        Request request;
        request.kind = RequestKind::Unlock;
        Response response;
        const HRESULT hr = Send(request, response, m_replyTimeoutMs);
        return Failed(hr) ? hr : response.result;
    }

    HRESULT Escape(uint32_t code, const uint8_t* inData, uint32_t inSize, uint8_t* outData, uint32_t outSize,
                   uint32_t* outActual) override
    {
        if (outActual)
            *outActual = 0;
        // The limits keep both frames within kMaxPayload: the largest out area plus the 4 bytes of
        // the HRESULT is 16 MiB + 72, exactly that limit. Arguments refused here leave the
        // connection usable.
        if (inSize > kMaxEscapeInSize || outSize > kMaxEscapeOutSize || (inSize && !inData) ||
            (outSize && !outData))
            return kE_INVALIDARG;
        // The in-data go out from the caller's buffer and the answer comes straight into
        // its out area: no copies on the way.
        HRESULT answer = kE_FAIL;
        uint32_t actual = 0;
        const HRESULT hr = Exchange(RequestKind::Escape, m_replyTimeoutMs, [&](int fd, FrameStatus& status) {
            return CallEscape(fd, code, inData, inSize, outData, outSize, answer, actual, m_replyTimeoutMs,
                              &status);
        });
        if (Failed(hr))
            return hr;
        // The answer to a command begins with its status block; a shorter one is not an
        // answer (a truncated or stray frame), and taking the zeros of the buffer for data
        // would report a command as done that was not.
        if (code == StiEscape::kCommand && !Failed(answer) && actual < StiEscape::kStatusBlockSize)
            return Drop(RequestKind::Escape, "a command answer of " + std::to_string(actual) +
                                                 " bytes, shorter than its status block");
        if (outActual)
            *outActual = actual;
        return answer;
    }

    // The same with the status block and the data area apart: the answer is received
    // into the two parts.
    HRESULT EscapeCommand(const uint8_t* inData, uint32_t inSize, uint8_t* status, uint8_t* data,
                          uint32_t dataSize, uint32_t* outActual) override
    {
        using StiEscape::kStatusBlockSize;
        if (outActual)
            *outActual = 0;
        // The block size is subtracted from the limit rather than added to dataSize, because the
        // 32-bit sum could wrap for a huge dataSize and pass the check.
        if (inSize > kMaxEscapeInSize || dataSize > kMaxEscapeOutSize - kStatusBlockSize ||
            (inSize && !inData) || !status || (dataSize && !data))
            return kE_INVALIDARG;
        HRESULT answer = kE_FAIL;
        uint32_t actual = 0;
        const HRESULT hr = Exchange(RequestKind::Escape, m_replyTimeoutMs, [&](int fd, FrameStatus& frame) {
            return CallEscape(fd, StiEscape::kCommand, inData, inSize, status, kStatusBlockSize, data,
                              dataSize, answer, actual, m_replyTimeoutMs, &frame);
        });
        // Done before the failure check, so it also happens when the exchange failed. The count is
        // what arrived beyond the status block; the comparison keeps a shorter answer at 0 instead
        // of wrapping to a huge number.
        StiEscape::PresetDataArea(data, actual > kStatusBlockSize ? actual - kStatusBlockSize : 0, dataSize);
        if (Failed(hr))
            return hr;
        if (!Failed(answer) && actual < kStatusBlockSize)
            return Drop(RequestKind::Escape, "a command answer of " + std::to_string(actual) +
                                                 " bytes, shorter than its status block");
        if (outActual)
            *outActual = actual;
        return answer;
    }

private:
    // The device answered nonsense: this handle is dead.
    HRESULT Drop(RequestKind kind, const std::string& what)
    {
        // Takes the mutex itself, so it must be called after Exchange has returned and released
        // it. Another thread may have closed the connection in between, hence the check of m_fd.
        std::lock_guard lock(m_mutex);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        LogPrintf("The device sent %s (request %u); its connection is closed\n", what.c_str(),
                  unsigned(kind));
        return kERROR_DEVICE_NOT_CONNECTED;
    }

    HRESULT Send(const Request& request, Response& response, int timeoutMs)
    {
        return Exchange(request.kind, timeoutMs, [&](int fd, FrameStatus& status) {
            return Call(fd, request, response, timeoutMs, &status);
        });
    }

    // One exchange on the connection; call(fd, status) does it and says how it went.
    template <typename Exchanging> HRESULT Exchange(RequestKind kind, int timeoutMs, const Exchanging& call)
    {
        std::lock_guard lock(m_mutex);
        // A handle that died by time-out keeps answering kERROR_TIMEOUT, so later callers still
        // learn the cause.
        if (m_fd < 0)
            return m_timedOut ? kERROR_TIMEOUT : kERROR_DEVICE_NOT_CONNECTED;
        // Starts as Error, so a call that fails without setting it is treated as a broken
        // connection.
        FrameStatus status = FrameStatus::Error;
        if (!call(m_fd, status)) {
            // The device process has gone, answered nonsense or fell silent: this
            // handle is dead.
            ::close(m_fd);
            m_fd = -1;
            if (status == FrameStatus::Error || status == FrameStatus::TooLarge)
                LogPrintf("The device's answer to request %u is malformed or its connection failed; "
                          "its connection is closed\n",
                          unsigned(kind));
            if (status != FrameStatus::Timeout)
                return kERROR_DEVICE_NOT_CONNECTED;
            m_timedOut = true;
            LogPrintf("The device gave no answer within %d ms (request %u); its connection is closed\n",
                      timeoutMs, unsigned(kind));
            return kERROR_TIMEOUT;
        }
        return kS_OK;
    }

    std::mutex m_mutex;
    int m_fd;
    const int m_replyTimeoutMs;
    bool m_timedOut = false;
};

// The constructor fills m_known before the thread starts, and afterwards the thread alone uses it,
// so it needs no lock. The callback runs on that thread; the subscription must not be destroyed
// from inside it, since the destructor joins the thread.
class SocketSubscription : public DeviceSubscription {
public:
    SocketSubscription(std::string directory, DeviceEventCallback callback)
        : m_directory(std::move(directory)), m_callback(std::move(callback))
    {
        m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Saved at once, because inotify_init1 may overwrite errno before the message is written.
        const int stopError = errno;
        m_inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        std::string error;
        // The watch is set before the first scan, so a socket created while the scan runs still
        // wakes the thread.
        if (!CheckPrivateDirectory(m_directory, error))
            LogPrintf("%s\n", error.c_str());
        else
            Watch();
        // Devices there now are known, not arrivals.
        if (error.empty())
            for (const Endpoint& endpoint : ScanDirectory(m_directory, false).endpoints)
                m_known[endpoint.path] = endpoint;
        // Without the stop descriptor the watcher could never be ended.
        if (m_stopFd < 0)
            LogPrintf("Cannot watch the device directory %s (%s); no device events\n", m_directory.c_str(),
                      std::strerror(stopError));
        else
            m_thread = std::thread([this] { Run(); });
    }

    ~SocketSubscription() override
    {
        const uint64_t one = 1;
        // The thread looks at this descriptor only between scans, so the join below may wait for a
        // running scan to end. The descriptors are closed after the join, as the thread polls them
        // until then.
        if (m_stopFd >= 0 && ::write(m_stopFd, &one, sizeof one) < 0)
            LogPrintf("Cannot stop the device watcher of %s\n", m_directory.c_str());
        if (m_thread.joinable())
            m_thread.join();
        if (m_inotifyFd >= 0)
            ::close(m_inotifyFd);
        if (m_stopFd >= 0)
            ::close(m_stopFd);
    }

private:
    void Run()
    {
        for (;;) {
            pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_inotifyFd, POLLIN, 0}};
            // The time-out leads to a rescan as well, which finds what the directory does not
            // show, such as a server that died and left its socket file, and does the whole job
            // when inotify is not available. An interrupted poll is treated the same way.
            const int n = ::poll(fds, m_inotifyFd >= 0 ? 2 : 1, SocketStillImage::kEventProbeIntervalMs);
            if (n < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            if (n > 0 && (fds[1].revents & POLLIN)) {
                // The events are only a wake-up and their content is thrown away. Reading until
                // the non-blocking descriptor is empty turns a burst of changes into one rescan.
                alignas(inotify_event) char buffer[4096];
                while (::read(m_inotifyFd, buffer, sizeof buffer) > 0) {
                }
            }
            Rescan();
        }
    }

    // The directory may appear after the subscription (a device server makes it).
    void Watch()
    {
        // Rescan calls this each time the directory passes its check, so a watch already set must
        // end it here.
        if (m_watching || m_inotifyFd < 0)
            return;
        m_watching =
            ::inotify_add_watch(m_inotifyFd, m_directory.c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB) >= 0;
        if (!m_watching)
            LogPrintf("Cannot watch the device directory %s (%s); looking every second instead\n",
                      m_directory.c_str(), std::strerror(errno));
    }

    void Rescan()
    {
        std::map<std::string, Endpoint> now;
        std::string error;
        // If the check fails, now stays empty and the known devices are reported as removed.
        if (CheckPrivateDirectory(m_directory, error)) {
            Watch();
            const DirectoryScan scan = ScanDirectory(m_directory, false);
            for (const Endpoint& endpoint : scan.endpoints)
                now[endpoint.path] = endpoint;
            // A device too busy to answer is still there.
            for (const std::string& path : scan.busy)
                if (auto known = m_known.find(path); known != m_known.end())
                    now.insert(*known);
        }
        // Removals go out before arrivals. If the server at one path changes its internal name
        // from A to B, the callback gets the removal of A, with the old names, and then the
        // arrival of B.
        for (const auto& [path, endpoint] : m_known) {
            auto found = now.find(path);
            if (found == now.end() || !(found->second == endpoint))
                m_callback({DeviceEventKind::Removal, endpoint.internalName, endpoint.friendlyName});
        }
        for (const auto& [path, endpoint] : now) {
            auto found = m_known.find(path);
            if (found == m_known.end() || !(found->second == endpoint))
                m_callback({DeviceEventKind::Arrival, endpoint.internalName, endpoint.friendlyName});
        }
        m_known = std::move(now);
    }

    std::string m_directory;
    DeviceEventCallback m_callback;
    std::map<std::string, Endpoint> m_known;
    int m_stopFd = -1;
    int m_inotifyFd = -1;
    bool m_watching = false;
    std::thread m_thread;
};

} // namespace

// The reply time-out is read once here and handed to the devices created later, so a changed
// setting takes effect with the next SocketStillImage.
SocketStillImage::SocketStillImage(std::string directory)
    : m_directory(std::move(directory)), m_replyTimeoutMs(ReplyTimeoutMs())
{
}

int SocketStillImage::ReplyTimeoutMs()
{
    // Read as text first to tell a missing setting, which gives the default silently, from one
    // that is present but unusable.
    const std::optional<std::string> written = SettingsStore::ReadAsText("General", "DeviceReplyTimeout");
    if (!written)
        return kDefaultReplyTimeoutSeconds * 1000;
    const std::optional<int32_t> seconds = SettingsStore::ReadInt("General", "DeviceReplyTimeout");
    // The upper bound also keeps the product within an int; a setting of 30 gives 30000 ms.
    if (seconds && *seconds >= 1 && *seconds <= kMaxReplyTimeoutSeconds)
        return *seconds * 1000;
    // A value that is no whole number of seconds in range (0, nan, 0.5, 86401) is said once
    // a process (for each settings file and value), in the log and on standard error, and
    // the default is used.
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard lock(mutex);
    // insert reports true for a new pair of file and value only, so a corrected but still wrong
    // value is reported again.
    if (said.insert(SettingsStore::File() + '\n' + *written).second) {
        // The value is cut to 80 characters so that the whole message fits the buffer.
        char text[256];
        std::snprintf(
            text, sizeof text,
            "DeviceReplyTimeout = %.80s under [General] is not a whole number of seconds from 1 to %d; "
            "using %d s\n",
            written->c_str(), kMaxReplyTimeoutSeconds, kDefaultReplyTimeoutSeconds);
        std::fputs(text, stderr);
        LogPrintf("%s", text);
    }
    return kDefaultReplyTimeoutSeconds * 1000;
}

HRESULT SocketStillImage::GetDeviceList(std::vector<StiDeviceInfo>& devices)
{
    devices.clear();
    std::string error;
    if (!CheckPrivateDirectory(m_directory, error)) {
        LogPrintf("%s\n", error.c_str());
        return kE_ACCESSDENIED;
    }
    // If some devices answer and others are busy, the result is kS_OK with those that answered;
    // the busy ones appear in the log.
    const DirectoryScan scan = ScanDirectory(m_directory, true);
    for (const Endpoint& endpoint : scan.endpoints)
        devices.push_back({endpoint.internalName, endpoint.friendlyName});
    // Only busy devices: that is what the caller must hear, not that there is none.
    return devices.empty() && !scan.busy.empty() ? kERROR_BUSY : kS_OK;
}

// Internal names are not tied to file names, so the sockets are asked in turn, and the first with
// the wanted name decides: if its OPEN fails, no further socket is tried.
HRESULT SocketStillImage::CreateDevice(const std::string& internalName, std::unique_ptr<IStiDevice>& device)
{
    std::string error;
    if (!CheckPrivateDirectory(m_directory, error)) {
        LogPrintf("%s\n", error.c_str());
        return kE_ACCESSDENIED;
    }
    bool busy = false;
    for (const std::string& path : SocketFiles(m_directory)) {
        const int fd = ConnectDevice(path, true);
        if (fd < 0)
            continue;
        Endpoint endpoint;
        const Answer answer = AskNames(fd, endpoint);
        // Remembered across the loop, since a later socket may still be the device wanted.
        busy = busy || answer == Answer::Busy;
        if (answer != Answer::Names || endpoint.internalName != internalName) {
            ::close(fd);
            continue;
        }
        // OPEN goes over the connection that gave the names, because the handle it opens belongs
        // to that connection.
        Request request;
        request.kind = RequestKind::Open;
        request.data.assign(internalName.begin(), internalName.end());
        Response response;
        if (!Call(fd, request, response, kProbeTimeoutMs)) {
            ::close(fd);
            return kERROR_DEVICE_NOT_CONNECTED;
        }
        if (Failed(response.result)) {
            ::close(fd);
            return response.result;
        }
        // From here the device owns fd and closes it; the paths that leave earlier close it
        // themselves.
        device = std::make_unique<SocketStiDevice>(fd, m_replyTimeoutMs);
        return kS_OK;
    }
    // The device may be one of those too busy to say its name.
    return busy ? kERROR_BUSY : kERROR_FILE_NOT_FOUND;
}

std::unique_ptr<DeviceSubscription> SocketStillImage::SubscribeDeviceEvents(DeviceEventCallback callback)
{
    // The first scan runs inside this call, so it can block while silent servers are probed. The
    // subscription copies the directory and may outlive this object.
    return std::make_unique<SocketSubscription>(m_directory, std::move(callback));
}

bool UseDeviceDirectory(const std::string& directory, std::string* error)
{
    std::string message;
    // On failure the provider set before stays in place.
    if (!CheckPrivateDirectory(directory, message)) {
        LogPrintf("%s\n", message.c_str());
        if (error)
            *error = message;
        return false;
    }
    // The directory is captured by value, as the provider outlives this call. Each instance made
    // by it is new and reads the reply time-out again.
    SetStillImageProvider([directory](std::unique_ptr<IStillImage>& instance) {
        instance = std::make_unique<SocketStillImage>(directory);
        return kS_OK;
    });
    return true;
}
