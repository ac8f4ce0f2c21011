/*
 * Turns a row number into noise-free sample levels, drawing as seldom as possible. LevelsOf first
 * looks the row up by number, then by the sheet's row key, and only then draws it into the scratch
 * buffer and compares the result with the rows already kept. Whatever matches is recorded, so the
 * next request for that row ends at the first lookup. The constructor fills the noise tables once,
 * and they do not change afterwards.
 */
#include "VirtualScanner/SheetRows.h"

#include "VirtualScanner/SeededNoise.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kSensorPixels = 5104;

// The amplitude goes into the hash as well as the range, so two tables made from one seed hold
// unrelated values. It must stay at or below 127 to fit int8_t.
std::vector<int8_t> NoiseTable(uint64_t seed, int amplitude, size_t length)
{
    std::vector<int8_t> table(length);
    for (size_t i = 0; i < length; ++i)
        table[i] = int8_t(SeededNoise::Noise(SeededNoise::Hash(seed, uint64_t(amplitude), i), amplitude));
    return table;
}

// Depends on the order of the levels. Equal hashes only nominate candidates; LevelsOf still
// compares the samples.
uint64_t ContentHash(const uint16_t* levels, size_t n)
{
    uint64_t h = 0x51ED27;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ levels[i]) * 0x100000001B3ull;
    return h;
}

} // namespace

// Rounds down and stops at the last sensor pixel: with left 0 at 200 dpi, x = 3 gives 9, and
// anything past the end gives 5103.
uint32_t SheetRows::SensorPixel(uint32_t left, uint32_t x, uint32_t xResolution)
{
    const uint64_t p = left + uint64_t(x) * 600 / std::max<uint32_t>(xResolution, 1);
    return uint32_t(std::min<uint64_t>(p, kSensorPixels - 1));
}

SheetRows::SheetRows(std::shared_ptr<const PageGenerator> sheet, std::vector<uint32_t> deadPixels,
                     Layout layout, uint64_t seed)
    : m_sheet(std::move(sheet)), m_deadPixels(std::move(deadPixels)), m_layout(layout),
      m_samples(size_t(layout.width) * size_t(layout.sides) * size_t(layout.components))
{
    // Long enough that a line read from any place of the table stays inside it.
    m_paperNoise = NoiseTable(seed, 24, kNoiseTable + m_samples);
    m_darkNoise = NoiseTable(seed, 16, kNoiseTable + m_samples);
    m_darkBytes.resize(m_darkNoise.size());
    // Drops the low 4 of 12 bits: 220 with noise of +-16 spans 204 to 236, so the bytes run from
    // 12 to 14.
    for (size_t i = 0; i < m_darkNoise.size(); ++i)
        m_darkBytes[i] = uint8_t((kDarkLevel + m_darkNoise[i]) >> 4);
}

// The sheet's own point under a row, in 1/600 inch from its leading edge.
uint32_t SheetRows::SheetY(uint32_t row) const
{
    return uint32_t(
        std::min<uint64_t>(uint64_t(row) * 600 / std::max<uint32_t>(m_layout.lineResolution, 1), UINT32_MAX));
}

void SheetRows::Draw(uint32_t row, uint16_t* out) const
{
    const Layout& l = m_layout;
    const uint32_t y = SheetY(row);
    const size_t perComponent = size_t(l.width) * size_t(l.sides);
    for (int c = 0; c < l.components; ++c) {
        for (size_t j = 0; j < perComponent; ++j) {
            // Sides alternate sample by sample: in a duplex scan j = 5 is side 1 of pixel 2.
            const int side = l.sides == 2 ? int(j % 2) : 0;
            const uint32_t x = uint32_t(l.sides == 2 ? j / 2 : j);
            const uint32_t sp = SensorPixel(l.leftSensorPixel, x, l.xResolution);
            // Below 600 dpi an output pixel covers several sensor pixels; a dead one among
            // them darkens it.
            const uint32_t spEnd = std::max(SensorPixel(l.leftSensorPixel, x + 1, l.xResolution), sp + 1);
            // The range is half-open: with left 0 at 300 dpi, pixel 10 covers sensor pixels 20 and
            // 21. It holds at least one pixel, even above 600 dpi or where SensorPixel stops at
            // the edge.
            const bool dead = std::any_of(m_deadPixels.begin(), m_deadPixels.end(),
                                          [&](uint32_t d) { return d >= sp && d < spEnd; });
            uint16_t level = kDarkFlag | kDarkLevel;
            if (!dead)
                level = m_sheet ? m_sheet->Level(side, c, l.components, sp, y) : PageChart::kPaper;
            out[size_t(c) * perComponent + j] = level;
        }
    }
}

SheetRows::Row SheetRows::LevelsOf(uint32_t row)
{
    if (row < m_rowOf.size() && m_rowOf[row] != 0) {
        const Kept& kept = m_kept[m_rowOf[row] - 1];
        return {kept.levels.data(), kept.anyDark};
    }
    // A row the sheet says is like one drawn before.
    const uint64_t key = m_sheet ? m_sheet->RowKey(SheetY(row)) : 0;
    // Equal keys are taken as equal rows without comparing samples, so a generator's RowKey must
    // differ wherever its levels do. With no sheet every row has key 0 and shares one plain row.
    if (const auto same = m_byKey.find(key); same != m_byKey.end()) {
        if (row >= m_rowOf.size())
            m_rowOf.resize(size_t(row) + 1, 0);
        m_rowOf[row] = same->second + 1;
        const Kept& kept = m_kept[same->second];
        return {kept.levels.data(), kept.anyDark};
    }
    m_scratch.resize(m_samples);
    Draw(row, m_scratch.data());
    const bool anyDark = std::any_of(m_scratch.begin(), m_scratch.end(),
                                     [](uint16_t level) { return (level & kDarkFlag) != 0; });
    const uint64_t hash = ContentHash(m_scratch.data(), m_samples);
    uint32_t index = 0;
    const auto [first, last] = m_byHash.equal_range(hash);
    // Here index is one-based, as in m_rowOf, so 0 can mean that no kept row matched.
    for (auto it = first; it != last && index == 0; ++it) {
        if (std::equal(m_scratch.begin(), m_scratch.end(), m_kept[it->second].levels.begin()))
            index = it->second + 1;
    }
    if (index == 0) {
        const size_t bytes = m_samples * sizeof(uint16_t);
        // A full store leaves the row unrecorded, so it is drawn again next time, and the caller
        // gets the scratch buffer, which the next draw overwrites. A duplex colour line of 5104
        // pixels takes 61248 bytes, so 1095 distinct rows fit.
        if (m_keptBytes + bytes > kMaxKeptBytes)
            return {m_scratch.data(), anyDark};
        m_kept.push_back({m_scratch, anyDark});
        m_byHash.emplace(hash, uint32_t(m_kept.size() - 1));
        m_keptBytes += bytes;
        index = uint32_t(m_kept.size());
    }
    if (row >= m_rowOf.size())
        m_rowOf.resize(size_t(row) + 1, 0);
    m_rowOf[row] = index;
    m_byKey.emplace(key, index - 1);
    const Kept& kept = m_kept[index - 1];
    return {kept.levels.data(), kept.anyDark};
}
