#include "VirtualScanner/ScanImage.h"

#include "Bytes/Packed12.h"
#include "VirtualScanner/SeededNoise.h"

#include <algorithm>
#include <cstring>

namespace {

using SeededNoise::Hash;
using SeededNoise::Mix;
using SeededNoise::Noise;

// The loops of a page line, each over arrays that do not overlap and without branches, so
// that the compiler does many samples at once (its cost model at -O2 would not). On x86-64
// the loops that make the 8-bit lines are built twice, for the base instruction set and
// for AVX2 (twice the samples at once), and the processor's picks its own at load time.
#if defined(__GNUC__) && !defined(__clang__)
#define TOVIK_VECTOR_LOOP __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define TOVIK_VECTOR_LOOP // clang vectorizes these at -O2 by itself
#endif
#if defined(__x86_64__) && defined(__ELF__)
#define TOVIK_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define TOVIK_WIDE_VECTORS
#endif

TOVIK_VECTOR_LOOP void DarkSamples(const int8_t* __restrict__ noise, uint16_t* __restrict__ out, size_t n)
{
    for (size_t j = 0; j < n; ++j)
        out[j] = uint16_t(SheetRows::kDarkLevel + noise[j]);
}

// The samples are worked on as 16-bit values: a level is at most 12 bits with the dark
// flag above them, the noise a few counts, so that the compiler packs many into a register.
inline int16_t SheetSample(uint16_t level, int8_t paper, int8_t dark)
{
    const int16_t l = int16_t(level);
    const int16_t isDark = int16_t(l >> 15); // all ones for a dark sample
    const int16_t noise = int16_t((dark & isDark) | (paper & ~isDark));
    const int16_t v = int16_t((l & 0x7FFF) + noise);
    return std::min<int16_t>(std::max<int16_t>(v, 0), 4095);
}

TOVIK_VECTOR_LOOP void SheetSamples(const uint16_t* __restrict__ level, const int8_t* __restrict__ paper,
                                    const int8_t* __restrict__ dark, uint16_t* __restrict__ out, size_t n)
{
    for (size_t j = 0; j < n; ++j)
        out[j] = uint16_t(SheetSample(level[j], paper[j], dark[j]));
}

// The same as 8-bit samples: the high 8 of the 12 bits.
TOVIK_VECTOR_LOOP TOVIK_WIDE_VECTORS void SheetBytes(const uint16_t* __restrict__ level,
                                                     const int8_t* __restrict__ paper,
                                                     const int8_t* __restrict__ dark,
                                                     uint8_t* __restrict__ out, size_t n)
{
    for (size_t j = 0; j < n; ++j)
        out[j] = uint8_t(SheetSample(level[j], paper[j], dark[j]) >> 4);
}

// A row without dark samples: the paper's noise alone.
TOVIK_VECTOR_LOOP TOVIK_WIDE_VECTORS void PaperBytes(const uint16_t* __restrict__ level,
                                                     const int8_t* __restrict__ paper,
                                                     uint8_t* __restrict__ out, size_t n)
{
    for (size_t j = 0; j < n; ++j) {
        const int16_t v = int16_t(int16_t(level[j]) + paper[j]);
        out[j] = uint8_t(std::min<int16_t>(std::max<int16_t>(v, 0), 4095) >> 4);
    }
}

} // namespace

ScanImage::ScanImage(Setup setup)
    : m_setup(std::move(setup)),
      m_optics(m_setup.anapro, m_setup.optics, m_setup.seed, m_setup.components, m_setup.flatbed)
{
    const uint64_t bits = uint64_t(m_setup.sides) * uint64_t(m_setup.bitsPerSample) * m_setup.width;
    m_componentBytes = ((bits + 15) & ~uint64_t(15)) / 8;
    m_bytesPerLine = uint64_t(m_setup.components) * m_componentBytes;
    m_line.resize(m_bytesPerLine);
}

uint32_t ScanImage::SensorPixel(uint32_t x) const
{
    return SheetRows::SensorPixel(m_setup.leftSensorPixel, x, m_setup.xResolution);
}

// A feeder page line from the sheet's rows: dark before the leading and after the trailing
// edge, and the noise of the paper or of the dark from the tables, each line from a place
// of its own. Writes the whole line to dst, the padding of each component line as 0.
void ScanImage::BuildPageLine(uint32_t line, uint8_t* dst)
{
    SheetRows& rows = *m_setup.rows;
    const bool dark = line < m_setup.topDarkLines || line + m_setup.bottomDarkLines >= m_setup.lines;
    const SheetRows::Row row = dark ? SheetRows::Row{} : rows.LevelsOf(line - m_setup.topDarkLines);
    const size_t count = size_t(m_setup.width) * size_t(m_setup.sides);
    const uint64_t at = Hash(m_setup.seed, m_setup.scanNumber, line);
    const bool eightBits = m_setup.bitsPerSample != 12;
    for (int c = 0; c < m_setup.components; ++c) {
        const size_t first = size_t(c) * count;
        const uint64_t place = at + first * 7;
        uint8_t* out = dst + size_t(c) * m_componentBytes;
        size_t written = count;
        if (eightBits) {
            if (!row.levels)
                std::memcpy(out, rows.DarkBytes(place), count);
            else if (!row.anyDark)
                PaperBytes(row.levels + first, rows.PaperNoise(place), out, count);
            else
                SheetBytes(row.levels + first, rows.PaperNoise(place), rows.DarkNoise(place), out, count);
        } else {
            m_samples.resize(count);
            if (!row.levels)
                DarkSamples(rows.DarkNoise(place), m_samples.data(), count);
            else
                SheetSamples(row.levels + first, rows.PaperNoise(place), rows.DarkNoise(place),
                             m_samples.data(), count);
            written = Packed12::Pack(m_samples.data(), count, out);
        }
        std::memset(out + written, 0, size_t(m_componentBytes) - written);
    }
}

// Channel 1 carries the front sensor (flatbed red), channel 2 the back sensor (flatbed
// blue, gray even pixels), channel 3 the flatbed green and gray odd pixels.
uint16_t ScanImage::Sample(int side, int component, int channel, uint32_t x, uint32_t line) const
{
    const uint32_t sp = SensorPixel(x);
    const uint64_t noiseKey = Mix(m_lineKey ^ (uint64_t(side) << 40) ^ (uint64_t(component) << 32) ^ x);
    // Below 600 dpi an output pixel covers several sensor pixels; a dead one among them
    // darkens it.
    const uint32_t spEnd = std::max(SensorPixel(x + 1), sp + 1);
    const bool dead = std::any_of(m_setup.deadPixels.begin(), m_setup.deadPixels.end(),
                                  [&](uint32_t d) { return d >= sp && d < spEnd; });
    int value = 0;
    if (m_setup.kind == Kind::Page) {
        const bool dark = !m_setup.flatbed &&
                          (line < m_setup.topDarkLines || line + m_setup.bottomDarkLines >= m_setup.lines);
        if (dark || dead) {
            value = 220 + Noise(noiseKey, 16);
        } else {
            // The sheet's own point under the sample, in 1/600 inch from its leading edge.
            const uint64_t y =
                uint64_t(line - m_setup.topDarkLines) * 600 / std::max<uint32_t>(m_setup.lineResolution, 1);
            const int level = m_setup.sheet
                                  ? m_setup.sheet->Level(side, component, m_setup.components, sp,
                                                         uint32_t(std::min<uint64_t>(y, UINT32_MAX)))
                                  : PageChart::kPaper;
            value = level + Noise(noiseKey, 24);
        }
    } else {
        return m_optics.Sample(m_setup.kind == Kind::White && !dead, side, component, channel, sp, noiseKey);
    }
    return uint16_t(std::clamp(value, 0, 4095));
}

void ScanImage::BuildLine(uint32_t line, uint8_t* dst)
{
    if (m_setup.kind == Kind::Page && !m_setup.flatbed && m_setup.rows) {
        BuildPageLine(line, dst);
        return;
    }
    m_lineKey = Hash(m_setup.seed, m_setup.scanNumber, line);
    std::memset(dst, 0, size_t(m_bytesPerLine));
    const uint32_t w = m_setup.width;
    auto emit = [&](uint8_t* out, size_t count) {
        if (m_setup.bitsPerSample == 12) {
            Packed12::Pack(m_samples.data(), count, out);
        } else {
            for (size_t i = 0; i < count; ++i) {
                out[i] = uint8_t(m_samples[i] >> 4);
            }
        }
    };
    if (m_setup.flatbed) {
        // One run: gray pixels alternate channels 2 and 3, colour pixels are R, G, B triplets.
        const size_t count = size_t(w) * size_t(m_setup.components);
        m_samples.resize(count);
        for (uint32_t x = 0; x < w; ++x) {
            if (m_setup.components == 1) {
                m_samples[x] = Sample(0, 0, x % 2 == 0 ? 2 : 3, x, line);
            } else {
                const int channels[3] = {1, 3, 2};
                for (int c = 0; c < 3; ++c) {
                    m_samples[size_t(x) * 3 + size_t(c)] = Sample(0, c, channels[c], x, line);
                }
            }
        }
        const size_t needed = m_setup.bitsPerSample == 12 ? (count / 2) * 3 + (count % 2) * 2 : count;
        std::vector<uint8_t> run(needed);
        emit(run.data(), count);
        std::memcpy(dst, run.data(), std::min<size_t>(needed, size_t(m_bytesPerLine)));
        return;
    }
    // Feeder: one component line after the other; duplex interleaves front and back.
    const size_t count = size_t(w) * size_t(m_setup.sides);
    m_samples.resize(count);
    for (int c = 0; c < m_setup.components; ++c) {
        for (size_t j = 0; j < count; ++j) {
            const int side = m_setup.sides == 2 ? int(j % 2) : 0;
            const uint32_t x = uint32_t(m_setup.sides == 2 ? j / 2 : j);
            m_samples[j] = Sample(side, c, side == 0 ? 1 : 2, x, line);
        }
        emit(dst + size_t(c) * m_componentBytes, count);
    }
}

// Whole lines are built in place; the line that a read begins or ends inside of is built
// once into m_line and handed out from there.
void ScanImage::Read(uint64_t offset, size_t length, uint8_t* out)
{
    size_t done = 0;
    while (done < length) {
        const uint64_t at = offset + done;
        const uint32_t line = uint32_t(at / m_bytesPerLine);
        const uint64_t within = at % m_bytesPerLine;
        const size_t n = size_t(std::min<uint64_t>(length - done, m_bytesPerLine - within));
        if (n == m_bytesPerLine) {
            BuildLine(line, out + done);
        } else {
            if (int64_t(line) != m_lineIndex) {
                BuildLine(line, m_line.data());
                m_lineIndex = line;
            }
            std::memcpy(out + done, m_line.data() + within, n);
        }
        done += n;
    }
}
