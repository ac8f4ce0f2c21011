/*
 * Rewrites sense data so that callers find each field at its fixed-form place. ToFixed copies
 * anything that is not descriptor form unchanged; for descriptor form it fills an 18-byte local
 * block from the header, walks the descriptors to add their fields, and then copies what fits the
 * output.
 */
#include "DeviceLink/SenseData.h"

#include <algorithm>
#include <cstring>

namespace SenseData {

namespace {

constexpr uint8_t kDescriptorCurrent = 0x72;
constexpr uint8_t kDescriptorDeferred = 0x73;

// Descriptor types.
constexpr uint8_t kInformation = 0x00;
constexpr uint8_t kCommandSpecific = 0x01;
constexpr uint8_t kSenseKeySpecific = 0x02;
constexpr uint8_t kStreamCommands = 0x04;
constexpr uint8_t kBlockCommands = 0x05;

uint64_t Big64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

void PutBig32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

size_t ToFixed(const uint8_t* sense, size_t length, uint8_t* out, size_t outLength)
{
    std::memset(out, 0, outLength);
    if (!sense || length == 0 || outLength == 0)
        return 0;
    // The top bit is the valid flag in the fixed form, so 0xF0 is tested as 0x70.
    const uint8_t code = sense[0] & 0x7F;
    if (code != kDescriptorCurrent && code != kDescriptorDeferred) {
        const size_t n = std::min(length, outLength);
        std::memcpy(out, sense, n);
        return n;
    }

    uint8_t fixed[kFixedLength] = {};
    fixed[0] = code == kDescriptorCurrent ? 0x70 : 0x71;
    fixed[2] = length > 1 ? sense[1] & 0x0F : 0;
    // Counts the bytes after byte 7: 18 - 8 = 10.
    fixed[7] = kFixedLength - 8;
    fixed[12] = length > 2 ? sense[2] : 0;
    fixed[13] = length > 3 ? sense[3] : 0;
    // The descriptors: type, additional length, then their bytes; only what arrived.
    const size_t end = length > 7 ? std::min(length, size_t(8) + sense[7]) : std::min<size_t>(length, 8);
    // Each pass moves on by at least 2, so a descriptor with additional length 0 cannot stall the
    // loop.
    for (size_t at = 8; at + 2 <= end;) {
        const uint8_t type = sense[at];
        const size_t size = size_t(2) + sense[at + 1];
        // A descriptor cut off by the end stops the walk; fields already taken stay.
        if (at + size > end)
            break;
        const uint8_t* d = sense + at;
        switch (type) {
        case kInformation:
            // VALID only when the value fits the fixed form's 32-bit field.
            if (size >= 12) {
                const uint64_t value = Big64(d + 4);
                // Keeps the low 32 bits: 0x100000005 leaves 5 here, but without the valid bit.
                PutBig32(fixed + 3, uint32_t(value));
                if ((d[2] & 0x80) && value <= 0xFFFFFFFFu)
                    fixed[0] |= 0x80;
            }
            break;
        case kCommandSpecific:
            if (size >= 12)
                PutBig32(fixed + 8, uint32_t(Big64(d + 4)));
            break;
        case kSenseKeySpecific:
            if (size >= 7)
                std::memcpy(fixed + 15, d + 4, 3);
            break;
        case kStreamCommands:
            // ORed in, so the key in the low four bits stays.
            if (size >= 4)
                fixed[2] |= d[3] & 0xE0; // filemark, end of medium, incorrect length
            break;
        case kBlockCommands:
            if (size >= 4)
                fixed[2] |= d[3] & 0x20; // incorrect length
            break;
        default:
            break;
        }
        at += size;
    }
    // An output of 16 bytes loses bytes 16 and 17, the last two sense-key-specific ones.
    const size_t n = std::min(sizeof fixed, outLength);
    std::memcpy(out, fixed, n);
    return n;
}

} // namespace SenseData
