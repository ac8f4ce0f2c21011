#include "Calibration/Pack12.h"

#include "Bytes/Packed12.h"
#include "Calibration/LevelLine.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOVIK_PACK12_AVX2 1
#endif

namespace Pack12 {

size_t Pack(const uint16_t* samples, size_t count, uint8_t* out)
{
    return Packed12::Pack(samples, count, out);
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

#if TOVIK_PACK12_AVX2
// Sixteen samples (24 bytes) per step: each 128-bit lane takes 12 bytes, a byte shuffle
// puts the two bytes of every sample into its 16-bit word, the even words are masked to
// 12 bits and the odd ones shifted down by 4. Each step reads 28 bytes, so the loop stops
// while that many remain; the caller finishes the rest. Returns the samples done.
__attribute__((target("avx2"))) inline __m256i Sixteen(const uint8_t* p, __m256i spread, __m256i low12)
{
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    const __m256i w = _mm256_shuffle_epi8(v, spread);
    return _mm256_blend_epi16(_mm256_and_si256(w, low12), _mm256_srli_epi16(w, 4), 0xAA);
}

__attribute__((target("avx2"))) size_t UnpackAvx2(const uint8_t* in, size_t count, uint16_t* even,
                                                  uint16_t* odd)
{
    const size_t bytes = PackedSize(count);
    if (count < 16 || bytes < 28)
        return 0;
    const size_t steps = std::min(count / 16, (bytes - 28) / 24 + 1);
    const __m256i spread = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, //
                                            0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
    const __m256i low12 = _mm256_set1_epi16(0x0FFF);
    if (!odd) {
        for (size_t k = 0; k < steps; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + 16 * k),
                                Sixteen(in + 24 * k, spread, low12));
        return steps * 16;
    }
    // Interleaved sides: the even words of each lane to its low half, the odd words to its
    // high half; then the quads F0-3 B0-3 F4-7 B4-7 go to F0-7 and B0-7.
    const __m256i sides = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, //
                                           0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    for (size_t k = 0; k < steps; ++k) {
        const __m256i s = Sixteen(in + 24 * k, spread, low12);
        const __m256i split = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(s, sides), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(even + 8 * k), _mm256_castsi256_si128(split));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + 8 * k), _mm256_extracti128_si256(split, 1));
    }
    return steps * 16;
}

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

void UnpackScalar(const uint8_t* in, size_t count, uint16_t* out)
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

void UnpackInterleavedScalar(const uint8_t* in, size_t count, uint16_t* even, uint16_t* odd)
{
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

} // namespace

// The vector steps take whole runs of 16 samples from the start; the scalar loop goes on
// from there, on an even sample, so the two sides keep their places.
void Unpack(const uint8_t* in, size_t count, uint16_t* out)
{
    size_t done = 0;
#if TOVIK_PACK12_AVX2
    if (HasAvx2())
        done = UnpackAvx2(in, count, out, nullptr);
#endif
    UnpackScalar(in + done / 2 * 3, count - done, out + done);
}

void UnpackInterleaved(const uint8_t* in, size_t count, uint16_t* out)
{
    uint16_t* even = out;
    uint16_t* odd = out + (count + 1) / 2;
    size_t done = 0;
#if TOVIK_PACK12_AVX2
    if (HasAvx2())
        done = UnpackAvx2(in, count, even, odd);
#endif
    UnpackInterleavedScalar(in + done / 2 * 3, count - done, even + done / 2, odd + done / 2);
}

} // namespace Pack12
