#include "VirtualScanner/ScanImage.h"

#include "VirtualScanner/SeededNoise.h"

#include <algorithm>
#include <cstring>

namespace {

using SeededNoise::Hash;
using SeededNoise::Mix;
using SeededNoise::Noise;

constexpr uint32_t kSensorPixels = 5104;

// The loops of a page line, each over arrays that do not overlap and without branches, so
// that the compiler does many samples at once (its cost model at -O2 would not).
#define TOVIK_VECTOR_LOOP __attribute__((optimize("vect-cost-model=dynamic")))

TOVIK_VECTOR_LOOP void DarkSamples(const int8_t* __restrict__ noise, uint16_t* __restrict__ out, size_t n)
{
    for (size_t j = 0; j < n; ++j)
        out[j] = uint16_t(SheetRows::kDarkLevel + noise[j]);
}

TOVIK_VECTOR_LOOP void SheetSamples(const uint16_t* __restrict__ level, const int8_t* __restrict__ paper,
                  const int8_t* __restrict__ dark, uint16_t* __restrict__ out, size_t n)
{
    for (size_t j = 0; j < n; ++j) {
        const int l = level[j];
        const int isDark = l >> 15; // 1 for a dark sample
        const int v = (l & 0x7FFF) + isDark * dark[j] + (1 - isDark) * paper[j];
        out[j] = uint16_t(v < 0 ? 0 : v > 4095 ? 4095 : v);
    }
}

TOVIK_VECTOR_LOOP void HighBytes(const uint16_t* __restrict__ in, uint8_t* __restrict__ out, size_t n)
{
    for (size_t j = 0; j < n; ++j)
        out[j] = uint8_t(in[j] >> 4);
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

size_t ScanImage::Pack12(const uint16_t* samples, size_t count, uint8_t* out)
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

uint32_t ScanImage::SensorPixel(uint32_t x) const
{
    return SheetRows::SensorPixel(m_setup.leftSensorPixel, x, m_setup.xResolution);
}

// A feeder page line from the sheet's rows: dark before the leading and after the trailing
// edge, and the noise of the paper or of the dark from the tables, each line from a place
// of its own.
void ScanImage::BuildPageLine(uint32_t line)
{
    SheetRows& rows = *m_setup.rows;
    const bool dark = line < m_setup.topDarkLines || line + m_setup.bottomDarkLines >= m_setup.lines;
    const uint16_t* levels = dark ? nullptr : rows.Row(line - m_setup.topDarkLines);
    const size_t count = size_t(m_setup.width) * size_t(m_setup.sides);
    const uint64_t at = Hash(m_setup.seed, m_setup.scanNumber, line);
    m_samples.resize(count);
    for (int c = 0; c < m_setup.components; ++c) {
        const size_t first = size_t(c) * count;
        const int8_t* paper = rows.PaperNoise(at + first * 7);
        const int8_t* darkNoise = rows.DarkNoise(at + first * 7);
        uint16_t* out = m_samples.data();
        if (!levels)
            DarkSamples(darkNoise, out, count);
        else
            SheetSamples(levels + first, paper, darkNoise, out, count);
        uint8_t* dst = m_line.data() + size_t(c) * m_componentBytes;
        if (m_setup.bitsPerSample == 12)
            Pack12(out, count, dst);
        else
            HighBytes(out, dst, count);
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
            const uint64_t y = uint64_t(line - m_setup.topDarkLines) * 600 / std::max<uint32_t>(m_setup.lineResolution, 1);
            const int level = m_setup.sheet ? m_setup.sheet->Level(side, component, m_setup.components, sp,
                                                                    uint32_t(std::min<uint64_t>(y, UINT32_MAX)))
                                            : PageChart::kPaper;
            value = level + Noise(noiseKey, 24);
        }
    } else {
        return m_optics.Sample(m_setup.kind == Kind::White && !dead, side, component, channel, sp, noiseKey);
    }
    return uint16_t(std::clamp(value, 0, 4095));
}

void ScanImage::BuildLine(uint32_t line)
{
    if (m_setup.kind == Kind::Page && !m_setup.flatbed && m_setup.rows) {
        BuildPageLine(line);
        return;
    }
    m_lineKey = Hash(m_setup.seed, m_setup.scanNumber, line);
    std::fill(m_line.begin(), m_line.end(), 0);
    const uint32_t w = m_setup.width;
    auto emit = [&](uint8_t* out, size_t count) {
        if (m_setup.bitsPerSample == 12) {
            Pack12(m_samples.data(), count, out);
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
        std::memcpy(m_line.data(), run.data(), std::min<size_t>(needed, m_line.size()));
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
        emit(m_line.data() + size_t(c) * m_componentBytes, count);
    }
}

void ScanImage::Read(uint64_t offset, size_t length, uint8_t* out)
{
    size_t done = 0;
    while (done < length) {
        const uint64_t at = offset + done;
        const uint32_t line = uint32_t(at / m_bytesPerLine);
        const uint64_t within = at % m_bytesPerLine;
        if (int64_t(line) != m_lineIndex) {
            BuildLine(line);
            m_lineIndex = line;
        }
        const size_t n = size_t(std::min<uint64_t>(length - done, m_bytesPerLine - within));
        std::memcpy(out + done, m_line.data() + within, n);
        done += n;
    }
}
