#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class LevelLine;

// The 12-bit sample packing of image data and of the adjustment data file: two samples
// s0, s1 in three bytes, least significant first (b0 = s0 low 8 bits, b1 = s0 high 4
// bits | s1 low 4 bits << 4, b2 = s1 high 8 bits); an odd last sample takes two bytes.
namespace Pack12 {

// (count / 2) x 3 bytes, plus 2 when count is odd.
constexpr size_t PackedSize(size_t count)
{
    return count / 2 * 3 + (count % 2) * 2;
}

// Packs the low 12 bits of each sample; returns the bytes written.
size_t Pack(const uint16_t* samples, size_t count, uint8_t* out);
// The line's values (low 12 bits) as one packed run.
std::vector<uint8_t> Pack(const LevelLine& line);

// Unpacks count samples from PackedSize(count) bytes, four samples (six bytes) at a time.
void Unpack(const uint8_t* in, size_t count, uint16_t* out);
// As Unpack, for a line whose samples alternate between two sides (F0, B0, F1, B1...):
// the even-numbered samples go to out[0 .. (count + 1) / 2), the odd-numbered after them.
void UnpackInterleaved(const uint8_t* in, size_t count, uint16_t* out);

} // namespace Pack12
