#include "Calibration/Pack12.h"

#include "Calibration/LevelLine.h"

#include <cstring>

namespace Pack12 {

size_t Pack(const uint16_t* samples, size_t count, uint8_t* out)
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

std::vector<uint8_t> Pack(const LevelLine& line)
{
    std::vector<uint16_t> samples(line.Size());
    for (size_t i = 0; i < line.Size(); ++i)
        samples[i] = uint16_t(line[i] & 0x0FFF);
    std::vector<uint8_t> out(PackedSize(samples.size()));
    Pack(samples.data(), samples.size(), out.data());
    return out;
}

namespace {

// Six bytes as the low 48 bits of a word, least significant byte first.
inline uint64_t Load48(const uint8_t* p, bool wide)
{
    uint64_t w = 0;
    if (wide) {
        std::memcpy(&w, p, 8); // two bytes beyond the run: the caller has checked they exist
        if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
            w = __builtin_bswap64(w);
    } else {
        for (int k = 0; k < 6; ++k)
            w |= uint64_t(p[k]) << (8 * k);
    }
    return w;
}

// Runs of four samples; returns how many samples were done. Each run's bytes are read as
// one word, so the loop never reads past in + PackedSize(count).
template <class Store> size_t UnpackRuns(const uint8_t* in, size_t count, Store store)
{
    const size_t runs = count / 4;
    const size_t bytes = PackedSize(count);
    for (size_t r = 0; r < runs; ++r) {
        const uint8_t* p = in + r * 6;
        const uint64_t w = Load48(p, size_t(p - in) + 8 <= bytes);
        store(r * 4, uint16_t(w & 0xFFF), uint16_t((w >> 12) & 0xFFF), uint16_t((w >> 24) & 0xFFF),
              uint16_t((w >> 36) & 0xFFF));
    }
    return runs * 4;
}

inline uint16_t SampleAt(const uint8_t* in, size_t i)
{
    const uint8_t* p = in + i / 2 * 3;
    if (i % 2 == 0)
        return uint16_t((p[0] | p[1] << 8) & 0x0FFF);
    return uint16_t((p[1] | p[2] << 8) >> 4);
}

} // namespace

void Unpack(const uint8_t* in, size_t count, uint16_t* out)
{
    size_t i = UnpackRuns(in, count, [out](size_t at, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
        out[at] = a;
        out[at + 1] = b;
        out[at + 2] = c;
        out[at + 3] = d;
    });
    for (; i < count; ++i)
        out[i] = SampleAt(in, i);
}

void UnpackInterleaved(const uint8_t* in, size_t count, uint16_t* out)
{
    const size_t half = (count + 1) / 2;
    uint16_t* even = out;
    uint16_t* odd = out + half;
    size_t i = UnpackRuns(in, count, [even, odd](size_t at, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
        const size_t k = at / 2;
        even[k] = a;
        odd[k] = b;
        even[k + 1] = c;
        odd[k + 1] = d;
    });
    for (; i < count; ++i)
        (i % 2 == 0 ? even : odd)[i / 2] = SampleAt(in, i);
}

} // namespace Pack12
