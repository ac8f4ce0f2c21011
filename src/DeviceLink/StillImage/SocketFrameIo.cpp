#include "DeviceLink/StillImage/SocketFrameIo.h"

#include "Base/SpinYield.h"
#include "DeviceLink/StillImage/StiEscape.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace SocketProtocol {

namespace {

using StiEscape::GetU32;
using StiEscape::PutU32;

using Clock = std::chrono::steady_clock;

// A point in time a wait must end by, or none.
struct Deadline {
    Clock::time_point at{};
    bool limited = false;

    static Deadline In(int timeoutMs)
    {
        return timeoutMs < 0 ? Deadline{}
                             : Deadline{Clock::now() + std::chrono::milliseconds(timeoutMs), true};
    }
};

// Waits until fd is ready for events; false on time-out (errno ETIMEDOUT) or error.
bool WaitReady(int fd, short events, const Deadline& deadline)
{
    for (;;) {
        int wait = -1;
        if (deadline.limited) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now());
            if (left.count() <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            wait = int(left.count());
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, wait);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// Reads exactly length bytes. Returns Ok, Closed (end of stream before the first
// byte of a frame), Timeout or Error. Without a deadline the reads block. With one, a
// read is tried before waiting, except at the start of a frame, where the peer is
// usually still at work: the rest of a frame is mostly there already, and each wait is
// a system call of its own.
FrameStatus ReadExactly(int fd, uint8_t* data, size_t length, const Deadline& deadline, bool atFrameStart)
{
    size_t done = 0;
    bool wait = deadline.limited && atFrameStart;
    while (done < length) {
        if (wait && !WaitReady(fd, POLLIN, deadline))
            return errno == ETIMEDOUT ? FrameStatus::Timeout : FrameStatus::Error;
        const ssize_t n = ::recv(fd, data + done, length - done, deadline.limited ? MSG_DONTWAIT : 0);
        if (n == 0)
            return (atFrameStart && done == 0) ? FrameStatus::Closed : FrameStatus::Error;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait = deadline.limited;
                continue;
            }
            return FrameStatus::Error;
        }
        done += size_t(n);
        wait = deadline.limited;
    }
    return FrameStatus::Ok;
}

// The payload is read in steps of at most this size, so that a header announcing
// megabytes costs memory only once the bytes are there.
constexpr size_t kReadStep = 64 * 1024;

// Reads the rest of a frame's payload, up to its length, in those steps.
FrameStatus ReadPayloadRest(int fd, std::vector<uint8_t>& payload, size_t length, const Deadline& deadline)
{
    while (payload.size() < length) {
        const size_t done = payload.size();
        payload.resize(done + std::min<size_t>(length - done, kReadStep));
        const FrameStatus part =
            ReadExactly(fd, payload.data() + done, payload.size() - done, deadline, false);
        if (part != FrameStatus::Ok)
            return part;
    }
    return FrameStatus::Ok;
}

// Sends the parts as one stream of bytes, as few calls as the socket allows (no copy);
// a partial send goes on where it stopped.
bool SendParts(int fd, iovec* parts, size_t count, const Deadline& deadline)
{
    size_t first = 0;
    while (first < count) {
        msghdr message{};
        message.msg_iov = &parts[first];
        message.msg_iovlen = count - first;
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | (deadline.limited ? MSG_DONTWAIT : 0));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline.limited &&
                WaitReady(fd, POLLOUT, deadline))
                continue;
            return false;
        }
        size_t sent = size_t(n);
        while (first < count && sent >= parts[first].iov_len) {
            sent -= parts[first].iov_len;
            ++first;
        }
        if (first < count) {
            parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + sent;
            parts[first].iov_len -= sent;
        }
    }
    return true;
}

} // namespace

bool WriteFrame(int fd, const std::vector<uint8_t>& payload, int timeoutMs)
{
    if (payload.size() > kMaxPayload)
        return false;
    uint8_t header[4];
    PutU32(header, uint32_t(payload.size()));
    iovec parts[2] = {{header, sizeof header}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
    return SendParts(fd, parts, 2, Deadline::In(timeoutMs));
}

bool WriteResponse(int fd, const Response& response, int timeoutMs)
{
    if (response.data.size() > kMaxPayload - 4)
        return false;
    uint8_t head[8];
    PutU32(head, uint32_t(4 + response.data.size()));
    PutU32(head + 4, uint32_t(response.result));
    iovec parts[2] = {{head, sizeof head},
                      {const_cast<uint8_t*>(response.data.data()), response.data.size()}};
    return SendParts(fd, parts, 2, Deadline::In(timeoutMs));
}

FrameStatus FrameReader::Next(int fd, std::vector<uint8_t>& payload, int idleTimeoutMs)
{
    const Clock::time_point spinUntil = Clock::now() + std::chrono::microseconds(m_spinUs);
    bool spinning = true;
    const Deadline idle = Deadline::In(idleTimeoutMs);
    if (!m_stage)
        m_stage.reset(new uint8_t[kStageBytes]);
    // The header: what is staged, then what arrives.
    while (Staged() < 4) {
        if (m_begin > 0) {
            std::memmove(m_stage.get(), m_stage.get() + m_begin, Staged());
            m_end -= m_begin;
            m_begin = 0;
        }
        const ssize_t n = ::recv(fd, m_stage.get() + m_end, kStageBytes - m_end, MSG_DONTWAIT);
        if (n > 0) {
            m_end += size_t(n);
            continue;
        }
        if (n == 0)
            return Staged() == 0 ? FrameStatus::Closed : FrameStatus::Error;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return FrameStatus::Error;
        // Between looks the processor is offered: the peer may be waiting for it. Once
        // another thread has run meanwhile, one more look (it may have sent meanwhile),
        // and then this one sleeps instead.
        if (spinning && Clock::now() < spinUntil) {
            spinning = !YieldGaveWay();
            continue;
        }
        // A header begun must be finished like a payload.
        if (!WaitReady(fd, POLLIN, Staged() > 0 ? Deadline::In(m_bodyTimeoutMs) : idle))
            return errno == ETIMEDOUT ? FrameStatus::Timeout : FrameStatus::Error;
    }
    const uint32_t length = GetU32(m_stage.get() + m_begin);
    if (length > kMaxPayload)
        return FrameStatus::TooLarge;
    m_begin += 4;
    const size_t staged = std::min<size_t>(Staged(), length);
    payload.assign(m_stage.get() + m_begin, m_stage.get() + m_begin + staged);
    m_begin += staged;
    if (m_begin == m_end)
        m_begin = m_end = 0;
    // The rest of a longer payload: read straight into it, exactly what the frame has left.
    const Deadline deadline = Deadline::In(m_bodyTimeoutMs);
    return ReadPayloadRest(fd, payload, length, deadline);
}

FrameStatus ReadFrame(int fd, std::vector<uint8_t>& payload, int timeoutMs, int bodyTimeoutMs)
{
    Deadline deadline = Deadline::In(timeoutMs);
    uint8_t header[4];
    const FrameStatus status = ReadExactly(fd, header, sizeof header, deadline, true);
    if (status != FrameStatus::Ok)
        return status;
    const uint32_t length = GetU32(header);
    if (length > kMaxPayload)
        return FrameStatus::TooLarge;
    if (const Deadline body = Deadline::In(bodyTimeoutMs);
        body.limited && (!deadline.limited || body.at < deadline.at))
        deadline = body;
    payload.clear();
    return ReadPayloadRest(fd, payload, length, deadline);
}
namespace {

// How long a caller keeps trying to read an answer before it sleeps in poll: a device
// usually answers within this time, and a thread that sleeps and is woken again costs
// more than the whole command.
constexpr std::chrono::microseconds kAnswerSpin(100);

// After a read of an answer that returned nothing (n < 0): nothing when the caller is to
// read again (interrupted; still spinning; or the socket has become readable), else how
// the frame ends. Before the first byte the caller spins until spinUntil, unless a yield
// showed that it shares the processor with the peer; then it sleeps in poll.
std::optional<FrameStatus> AfterEmptyRead(int fd, size_t got, bool& spinning, Clock::time_point spinUntil,
                                          const Deadline& deadline)
{
    if (errno == EINTR)
        return std::nullopt;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return FrameStatus::Error;
    if (spinning && got == 0 && Clock::now() < spinUntil) {
        spinning = !YieldGaveWay();
        return std::nullopt;
    }
    if (!WaitReady(fd, POLLIN, deadline))
        return errno == ETIMEDOUT ? FrameStatus::Timeout : FrameStatus::Error;
    return std::nullopt;
}

// Reads the one frame that answers a request. No other frame can follow it before the
// next request, so the header and the payload are read together; the first reads do not
// wait, and only once the answer is late does the caller sleep until it comes (at most
// until the deadline). capacity: the payload the answer can have at most; a longer one
// is an error.
FrameStatus ReadAnswer(int fd, std::vector<uint8_t>& payload, size_t capacity, const Deadline& deadline)
{
    std::vector<uint8_t> buffer(4 + std::min<size_t>(capacity, kReadStep));
    size_t got = 0;
    size_t length = 0;
    bool haveLength = false;
    const Clock::time_point spinUntil = Clock::now() + kAnswerSpin;
    bool spinning = true;
    for (;;) {
        if (haveLength && got == 4 + length)
            break;
        if (buffer.size() == got)
            buffer.resize(std::min<size_t>(4 + length, got + kReadStep));
        const ssize_t n = ::recv(fd, buffer.data() + got, buffer.size() - got, MSG_DONTWAIT);
        if (n == 0)
            return got == 0 ? FrameStatus::Closed : FrameStatus::Error;
        if (n < 0) {
            if (const std::optional<FrameStatus> end = AfterEmptyRead(fd, got, spinning, spinUntil, deadline))
                return *end;
            continue;
        }
        got += size_t(n);
        if (!haveLength && got >= 4) {
            length = GetU32(buffer.data());
            if (length > kMaxPayload)
                return FrameStatus::TooLarge;
            // More than the request can have: an answer to something else (a peer that
            // answered twice, or out of step).
            if (length > capacity)
                return FrameStatus::Error;
            haveLength = true;
            // A peer that sends more than its answer is out of step.
            if (got > 4 + length)
                return FrameStatus::Error;
            if (buffer.size() > 4 + length)
                buffer.resize(4 + length);
        }
    }
    payload.assign(buffer.begin() + 4, buffer.end());
    return FrameStatus::Ok;
}

// The answer of an ESCAPE, read straight into the caller's out area: head gets the u32
// length and the HRESULT, out and then more the out-data (at most outCapacity and
// moreCapacity bytes, outLength of them sent). Reads, waits and checks as ReadAnswer; bytes that would run
// past the out area are read only to see that the peer sent more than one answer.
FrameStatus ReadAnswerInto(int fd, uint8_t (&head)[8], uint8_t* out, size_t outCapacity, uint8_t* more,
                           size_t moreCapacity, uint32_t& outLength, const Deadline& deadline)
{
    uint8_t beyond[16];
    struct Segment {
        uint8_t* base;
        size_t from, to; // offsets in the frame
    };
    const size_t end = 8 + outCapacity + moreCapacity;
    const Segment segments[4] = {{head, 0, 8},
                                 {out, 8, 8 + outCapacity},
                                 {more, 8 + outCapacity, end},
                                 {beyond, end, end + sizeof beyond}};
    outCapacity += moreCapacity;
    size_t got = 0;
    size_t frame = 0; // 4 + length, once the length is there
    const Clock::time_point spinUntil = Clock::now() + kAnswerSpin;
    bool spinning = true;
    for (;;) {
        if (frame && got == frame)
            break;
        const size_t limit = frame ? frame : segments[3].to;
        iovec parts[4];
        size_t count = 0;
        for (const Segment& segment : segments) {
            const size_t from = std::max(segment.from, got);
            const size_t to = std::min(segment.to, limit);
            if (from < to)
                parts[count++] = {segment.base + (from - segment.from), to - from};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
        if (n == 0)
            return got == 0 ? FrameStatus::Closed : FrameStatus::Error;
        if (n < 0) {
            if (const std::optional<FrameStatus> end = AfterEmptyRead(fd, got, spinning, spinUntil, deadline))
                return *end;
            continue;
        }
        got += size_t(n);
        if (!frame && got >= 4) {
            const uint32_t length = GetU32(head);
            if (length > kMaxPayload)
                return FrameStatus::TooLarge;
            // No HRESULT, or more than the request can have (an answer to something else).
            if (length < 4 || length > 4 + outCapacity)
                return FrameStatus::Error;
            frame = 4 + size_t(length);
            if (got > frame)
                return FrameStatus::Error;
        }
    }
    outLength = uint32_t(frame - 8);
    return FrameStatus::Ok;
}

// Nothing may wait to be read before a request: bytes there answer something else (a
// peer that answered twice) and would be taken for this request's answer. Ok when nothing
// waits.
FrameStatus NothingWaiting(int fd)
{
    uint8_t stray = 0;
    const ssize_t waiting = ::recv(fd, &stray, 1, MSG_PEEK | MSG_DONTWAIT);
    if (waiting >= 0)
        return waiting == 0 ? FrameStatus::Closed : FrameStatus::Error;
    return errno == EAGAIN || errno == EWOULDBLOCK ? FrameStatus::Ok : FrameStatus::Error;
}

// The largest answer a request can have: ESCAPE its out-data after the HRESULT, NAMES two
// names, the others the HRESULT alone.
size_t AnswerCapacity(const Request& request)
{
    return request.kind == RequestKind::Escape ? 4 + size_t(request.value) : 1024;
}

} // namespace

bool Call(int fd, const Request& request, Response& response, int timeoutMs, FrameStatus* status)
{
    // One limit for the whole exchange: a peer that neither reads nor answers.
    const Deadline deadline = Deadline::In(timeoutMs);
    auto left = [&] {
        if (!deadline.limited)
            return -1;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now());
        return int(std::max<int64_t>(ms.count(), 0));
    };
    std::vector<uint8_t> payload;
    FrameStatus result = NothingWaiting(fd);
    if (result == FrameStatus::Ok && !WriteFrame(fd, EncodeRequest(request), left()))
        result = errno == ETIMEDOUT ? FrameStatus::Timeout : FrameStatus::Error;
    else if (result == FrameStatus::Ok &&
             (result = ReadAnswer(fd, payload, AnswerCapacity(request), deadline)) == FrameStatus::Ok &&
             !DecodeResponse(payload, response))
        result = FrameStatus::Error;
    if (status)
        *status = result;
    return result == FrameStatus::Ok;
}

bool CallEscape(int fd, uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                HRESULT& result, uint32_t& actual, int timeoutMs, FrameStatus* status)
{
    return CallEscape(fd, code, in, inSize, out, outSize, nullptr, 0, result, actual, timeoutMs, status);
}

bool CallEscape(int fd, uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                uint8_t* more, uint32_t moreSize, HRESULT& result, uint32_t& actual, int timeoutMs,
                FrameStatus* status)
{
    const Deadline deadline = Deadline::In(timeoutMs);
    actual = 0;
    FrameStatus outcome = inSize > kMaxPayload - 12 ? FrameStatus::Error : NothingWaiting(fd);
    if (outcome == FrameStatus::Ok) {
        // The frame header and the request's fields, then the in-data from where they are.
        uint8_t request[16];
        PutU32(request, 12 + inSize);
        PutU32(request + 4, uint32_t(RequestKind::Escape));
        PutU32(request + 8, code);
        PutU32(request + 12, outSize + moreSize);
        iovec parts[2] = {{request, sizeof request}, {const_cast<uint8_t*>(in), inSize}};
        uint8_t head[8];
        if (!SendParts(fd, parts, 2, deadline))
            outcome = errno == ETIMEDOUT ? FrameStatus::Timeout : FrameStatus::Error;
        else if ((outcome = ReadAnswerInto(fd, head, out, outSize, more, moreSize, actual, deadline)) ==
                 FrameStatus::Ok)
            result = HRESULT(GetU32(head + 4));
    }
    if (status)
        *status = outcome;
    return outcome == FrameStatus::Ok;
}

bool PeerUid(int fd, uid_t& uid, pid_t& pid)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return false;
    uid = credentials.uid;
    pid = credentials.pid;
    return true;
}

int Connect(const std::string& path, int timeoutMs)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A Unix socket answers EAGAIN while its listen backlog is full: try again until
    // the time is up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (result != 0 && errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
        ::usleep(10000);
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (result != 0 && errno == EAGAIN)
        errno = ETIMEDOUT;
    if (result != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        result = -1;
        if (::poll(&p, 1, timeoutMs) > 0) {
            int socketError = 0;
            socklen_t length = sizeof socketError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length);
            if (socketError == 0)
                result = 0;
            else
                errno = socketError;
        } else {
            errno = ETIMEDOUT;
        }
    }
    if (result != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    // Back to blocking: reads and writes wait through poll where they have a limit.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace SocketProtocol
