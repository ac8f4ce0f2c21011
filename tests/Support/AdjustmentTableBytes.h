#pragma once

// An adjustment table as the full sensor adjustment lays it out (header, the five modes
// in run order, terminator) with short lines, for the tests of the stored table's check.
// No byte of it is 0xFF, so that erased flash after a cut starts exactly at the cut.

#include <cstdint>
#include <vector>

namespace AdjustmentTableBytes {

inline void PutLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(v >> (8 * k)));
}

// Where each record starts, for cuts and damage placed inside one.
struct Table {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> recordAt;
};

// lineBytes per reference line; record k has 4 lines of lineBytes + k * 3.
inline Table Make(uint32_t lineBytes = 600)
{
    static constexpr uint32_t kKeys[5] = {0x000C0064, 0x000C00C8, 0x000C012C, 0x00240064, 0x002400C8};
    Table t;
    PutLe32(t.bytes, 0x5F000000);
    PutLe32(t.bytes, 0x0F0C0001);
    for (uint32_t k = 0; k < 5; ++k) {
        const uint32_t n = lineBytes + k * 3;
        const auto start = uint32_t(t.bytes.size());
        t.recordAt.push_back(start);
        PutLe32(t.bytes, kKeys[k]);
        PutLe32(t.bytes, start + 8 + 32 + 4 * (4 + n));
        for (int i = 0; i < 32; ++i)
            t.bytes.push_back(uint8_t(0x10 + i));
        for (int line = 0; line < 4; ++line) {
            PutLe32(t.bytes, n);
            for (uint32_t i = 0; i < n; ++i)
                t.bytes.push_back(uint8_t((i * 7 + k + uint32_t(line)) % 0xF0));
        }
    }
    PutLe32(t.bytes, 0);
    return t;
}

} // namespace AdjustmentTableBytes
