#pragma once

// The still-image layer over Unix-domain sockets: one socket per device in a private
// directory, served by tovik-vscanner (or a bridge to a real device).
//
// Every message is a frame: a u32 little-endian payload length, then the payload.
// Requests (payload starts with a u32 kind):
//   NAMES                              -> friendly and internal name of the device
//   OPEN    name bytes                 -> opens a handle on this connection
//   LOCK    u32 time-out in ms         -> takes the device lock
//   UNLOCK
//   ESCAPE  u32 code, u32 out-size, in-data (the rest of the payload)
// Every response payload is an i32 HRESULT followed by the out-data; for ESCAPE the
// out-data has its actual size (never more than out-size), for NAMES it is
// u32 length + friendly name, u32 length + internal name.
// The escape records travel unchanged (they hold no addresses).
//
// This file is the frame codec: the limits, and requests and responses to and from the
// bytes of a payload. Sending and reading frames with their time-outs, and connecting:
// SocketFrameIo.h. The checks of the device directory: SocketDirectory.h.

#include "DeviceLink/StillImage/StillImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SocketProtocol {

// A frame payload holds at most one data phase (a transfer length has 24 bits, so
// under 16 MiB) with its records: an ESCAPE request (12 bytes) with the request block
// of a write (24 + data), or a response (4 bytes) with the status block and the data
// of a read (68 + data).
inline constexpr uint32_t kMaxDataSize = 16u << 20;
inline constexpr uint32_t kMaxEscapeInSize = kMaxDataSize + 24;
inline constexpr uint32_t kMaxEscapeOutSize = kMaxDataSize + 68;
inline constexpr uint32_t kMaxPayload = kMaxDataSize + 72;
inline constexpr const char* kSocketSuffix = ".sock";

enum class RequestKind : uint32_t { Names = 1, Open = 2, Lock = 3, Unlock = 4, Escape = 5 };

struct Request {
    RequestKind kind = RequestKind::Names;
    uint32_t code = 0;         // ESCAPE
    uint32_t value = 0;        // LOCK: time-out in ms; ESCAPE: out-size
    std::vector<uint8_t> data; // OPEN: the name; ESCAPE: in-data
};

struct Response {
    HRESULT result = kE_FAIL;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> EncodeRequest(const Request& request);
// False for an unknown kind or a payload too short for its kind.
bool DecodeRequest(const std::vector<uint8_t>& payload, Request& request);
std::vector<uint8_t> EncodeResponse(const Response& response);
bool DecodeResponse(const std::vector<uint8_t>& payload, Response& response);
std::vector<uint8_t> EncodeNames(const std::string& friendlyName, const std::string& internalName);
bool DecodeNames(const std::vector<uint8_t>& data, std::string& friendlyName, std::string& internalName);

} // namespace SocketProtocol
