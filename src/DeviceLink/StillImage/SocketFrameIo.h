#pragma once

// Frames of the socket protocol (SocketProtocol.h) on a connected Unix socket: sending and
// reading them, each wait with its time-out, one request and its answer, and connecting to
// a device socket and asking who serves it.

#include "DeviceLink/StillImage/SocketProtocol.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace SocketProtocol {

enum class FrameStatus { Ok, Closed, TooLarge, Timeout, Error };

// Sends one frame (whole, without SIGPIPE); timeoutMs < 0 waits without limit for a
// peer that does not read. False on error or time-out (errno ETIMEDOUT).
bool WriteFrame(int fd, const std::vector<uint8_t>& payload, int timeoutMs = -1);
// Reads one frame; timeoutMs < 0 waits without limit. Once the header is there, the
// payload must follow within bodyTimeoutMs (< 0: no limit of its own). The payload grows
// with the bytes that arrive, not with the length its header announces. After TooLarge
// the stream is out of step and the connection must be dropped.
FrameStatus ReadFrame(int fd, std::vector<uint8_t>& payload, int timeoutMs = -1, int bodyTimeoutMs = -1);
// Sends one response frame (header, HRESULT and out-data) in one call, without copying
// the out-data; waits up to timeoutMs (< 0: without limit) for a peer that does not read.
bool WriteResponse(int fd, const Response& response, int timeoutMs = -1);

// Reads the request frames of one connection (the serving side). What has arrived is read
// in one go, up to kStageBytes: the header, the payload and anything behind it, which is
// kept for the next frame. A longer payload grows with the bytes that arrive, not with the
// length its header announces. The next frame is awaited without limit, but before
// sleeping the reader keeps trying for `spin`: a host's next command usually follows the
// answer to its last one at once, and a thread that sleeps and is woken again costs more
// than the command. The sleep itself is a poll for input, which the peer's reading of the
// last answer does not end (a read that blocks is woken by that too, for nothing). Once a
// frame's header is there, its payload must follow within bodyTimeoutMs (< 0: no limit).
// After TooLarge the stream is out of step and the connection must be dropped.
class FrameReader {
public:
    static constexpr size_t kStageBytes = 64 * 1024;

    FrameReader(int bodyTimeoutMs, int spinMicroseconds)
        : m_bodyTimeoutMs(bodyTimeoutMs), m_spinUs(spinMicroseconds)
    {
    }
    // idleTimeoutMs: how long to wait for the next frame's header (< 0: without limit);
    // Timeout when none came.
    FrameStatus Next(int fd, std::vector<uint8_t>& payload, int idleTimeoutMs = -1);

private:
    size_t Staged() const { return m_end - m_begin; }

    int m_bodyTimeoutMs;
    int m_spinUs;
    std::unique_ptr<uint8_t[]> m_stage; // kStageBytes, made at the first frame
    size_t m_begin = 0;
    size_t m_end = 0;
};

// One request, one response, both within timeoutMs (< 0: no limit). False when the
// connection failed, the time ran out or the answer is malformed; status then says
// which (Timeout, Closed, Error; Error also for a malformed answer).
bool Call(int fd, const Request& request, Response& response, int timeoutMs = -1,
          FrameStatus* status = nullptr);

// One ESCAPE (code, out-size, in-data) with Call's checks and limit, without copies: the
// in-data go out from where they are, and the answer's out-data come straight into out (at
// most outSize bytes; actual says how many). result is the answer's HRESULT. The out area
// may hold bytes of a malformed answer when this returns false.
bool CallEscape(int fd, uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                HRESULT& result, uint32_t& actual, int timeoutMs = -1, FrameStatus* status = nullptr);
// The same with the out area in two parts, out (outSize bytes) and then more (moreSize
// bytes): the status block and the data area of a command, each where its caller wants it.
bool CallEscape(int fd, uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                uint8_t* more, uint32_t moreSize, HRESULT& result, uint32_t& actual, int timeoutMs = -1,
                FrameStatus* status = nullptr);

// The uid of the process at the other end of a connected Unix socket.
bool PeerUid(int fd, uid_t& uid, pid_t& pid);
// Connects to the socket at path within timeoutMs; -1 with errno set on failure.
int Connect(const std::string& path, int timeoutMs);

} // namespace SocketProtocol
