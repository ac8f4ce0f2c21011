/*
 * Turns requests, responses and device names into payload bytes and back; the length in front of a
 * frame is not handled here. An encoder and its decoder must change together, because the offsets
 * 4, 8 and 12 read on one side are the sums of the words appended on the other. The decoders check
 * sizes before they read and report bad input by returning false. No state is kept between calls.
 */
#include "DeviceLink/StillImage/SocketProtocol.h"

#include "DeviceLink/StillImage/StiEscape.h"

namespace SocketProtocol {

namespace {

using StiEscape::GetU32;
using StiEscape::PutU32;

void AppendU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    const size_t at = bytes.size();
    bytes.resize(at + 4);
    PutU32(&bytes[at], value);
}

} // namespace

std::vector<uint8_t> EncodeRequest(const Request& request)
{
    std::vector<uint8_t> bytes;
    AppendU32(bytes, uint32_t(request.kind));
    switch (request.kind) {
    case RequestKind::Lock:
        AppendU32(bytes, request.value);
        break;
    // Three words make 12 bytes before the in-data, so an ESCAPE with 10 bytes of in-data gives a
    // payload of 22.
    case RequestKind::Escape:
        AppendU32(bytes, request.code);
        AppendU32(bytes, request.value);
        bytes.insert(bytes.end(), request.data.begin(), request.data.end());
        break;
    case RequestKind::Open:
        bytes.insert(bytes.end(), request.data.begin(), request.data.end());
        break;
    case RequestKind::Names:
    case RequestKind::Unlock:
        break;
    }
    return bytes;
}

// The result must be checked before the request is used: an ESCAPE of 8 bytes is too short and
// returns false, but leaves the kind at Names, which looks like a valid request.
bool DecodeRequest(const std::vector<uint8_t>& payload, Request& request)
{
    // Field by field, so that a request object used again keeps its data buffer.
    request.kind = RequestKind::Names;
    request.code = 0;
    request.value = 0;
    request.data.clear();
    if (payload.size() < 4)
        return false;
    const uint32_t kind = GetU32(payload.data());
    switch (kind) {
    case uint32_t(RequestKind::Names):
    case uint32_t(RequestKind::Unlock):
        request.kind = RequestKind(kind);
        // A kind without arguments is the kind word alone; trailing bytes are refused.
        return payload.size() == 4;
    case uint32_t(RequestKind::Open):
        request.kind = RequestKind::Open;
        request.data.assign(payload.begin() + 4, payload.end());
        return true;
    case uint32_t(RequestKind::Lock):
        if (payload.size() != 8)
            return false;
        request.kind = RequestKind::Lock;
        request.value = GetU32(&payload[4]);
        return true;
    case uint32_t(RequestKind::Escape):
        if (payload.size() < 12)
            return false;
        request.kind = RequestKind::Escape;
        request.code = GetU32(&payload[4]);
        request.value = GetU32(&payload[8]);
        request.data.assign(payload.begin() + 12, payload.end());
        return true;
    default:
        return false;
    }
}

std::vector<uint8_t> EncodeResponse(const Response& response)
{
    std::vector<uint8_t> bytes;
    AppendU32(bytes, uint32_t(response.result));
    bytes.insert(bytes.end(), response.data.begin(), response.data.end());
    return bytes;
}

// On false the response keeps what it held before.
bool DecodeResponse(const std::vector<uint8_t>& payload, Response& response)
{
    if (payload.size() < 4)
        return false;
    response.result = HRESULT(GetU32(payload.data()));
    response.data.assign(payload.begin() + 4, payload.end());
    return true;
}

std::vector<uint8_t> EncodeNames(const std::string& friendlyName, const std::string& internalName)
{
    std::vector<uint8_t> bytes;
    for (const std::string* name : {&friendlyName, &internalName}) {
        AppendU32(bytes, uint32_t(name->size()));
        bytes.insert(bytes.end(), name->begin(), name->end());
    }
    return bytes;
}

bool DecodeNames(const std::vector<uint8_t>& data, std::string& friendlyName, std::string& internalName)
{
    size_t at = 0;
    for (std::string* name : {&friendlyName, &internalName}) {
        // at never passes data.size(), so the subtraction cannot wrap. With 10 bytes and a first
        // length of 6, at is 10 after the first name, nothing remains for the second length, and
        // the result is false.
        if (data.size() - at < 4)
            return false;
        const uint32_t length = GetU32(&data[at]);
        at += 4;
        if (data.size() - at < length)
            return false;
        name->assign(reinterpret_cast<const char*>(&data[at]), length);
        at += length;
    }
    return at == data.size();
}

} // namespace SocketProtocol
