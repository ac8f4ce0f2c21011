#pragma once

// The 12-bit sample packing of the scanner's image data and of the adjustment data file:
// two samples s0, s1 in three bytes, least significant first (b0 = s0 low 8 bits,
// b1 = s0 high 4 bits | s1 low 4 bits << 4, b2 = s1 high 8 bits); an odd last sample
// takes two bytes. The device side (the virtual scanner) and the host share it.

#include <cstddef>
#include <cstdint>

namespace Packed12 {

// Packs the low 12 bits of each sample; returns the bytes written.
inline size_t Pack(const uint16_t* samples, size_t count, uint8_t* out)
{
    size_t o = 0;
    size_t i = 0;
    for (; i + 1 < count; i += 2) {
        const uint16_t s0 = samples[i] & 0x0FFF;
        const uint16_t s1 = samples[i + 1] & 0x0FFF;
        out[o++] = uint8_t(s0 & 0xFF);
        out[o++] = uint8_t((s0 >> 8) | ((s1 & 0x0F) << 4));
        out[o++] = uint8_t(s1 >> 4);
    }
    if (i < count) {
        const uint16_t s0 = samples[i] & 0x0FFF;
        out[o++] = uint8_t(s0 & 0xFF);
        out[o++] = uint8_t(s0 >> 8);
    }
    return o;
}

} // namespace Packed12
