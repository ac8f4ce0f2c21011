#pragma once

// The sample levels of a sheet without noise, row by row, as a feeder scan of one layout
// sees it. Rows once drawn are kept (up to a limit), so that the next page of the same
// layout costs the noise alone: drawing a test chart costs tens of nanoseconds a sample.
// A sheet repeats most of its rows (paper, bands of lines and patches, rows of words),
// and each distinct row is kept once, so that the rows of a page stay in the caches. The
// noise itself comes from two seeded tables, read at a different place for every line.

#include "VirtualScanner/PageGenerator.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class SheetRows {
public:
    struct Layout {
        uint32_t width = 0; // pixels per line
        int sides = 1;
        int components = 1;
        uint32_t xResolution = 600;
        uint32_t lineResolution = 600;
        uint32_t leftSensorPixel = 0;
        bool operator==(const Layout&) const = default;
    };
    // A sample that shows dark (a dead sensor pixel under it): its level in the low bits.
    static constexpr uint16_t kDarkFlag = 0x8000;
    static constexpr uint16_t kDarkLevel = 220;
    // The most the kept rows may take; beyond it rows are drawn each time.
    static constexpr size_t kMaxKeptBytes = size_t(64) << 20;
    // Noise values in a table; a line reads Samples() of them from a place of its own.
    static constexpr size_t kNoiseTable = size_t(1) << 16;

    // One row of the sheet: Samples() levels, and whether any of them has kDarkFlag.
    struct Row {
        const uint16_t* levels = nullptr;
        bool anyDark = false;
    };

    SheetRows(std::shared_ptr<const PageGenerator> sheet, std::vector<uint32_t> deadPixels, Layout layout,
              uint64_t seed);

    const Layout& GetLayout() const { return m_layout; }
    // Samples of one line: per component the line of the sides (front and back
    // alternating in a duplex scan), components one after the other.
    size_t Samples() const { return m_samples; }
    // The levels of the sheet's row r, counted from its leading edge. They stay valid
    // until the next call.
    Row LevelsOf(uint32_t row);
    // Noise of the paper (+-24) and of dark samples (+-16), from position at: Samples()
    // values each.
    const int8_t* PaperNoise(uint64_t at) const { return m_paperNoise.data() + at % kNoiseTable; }
    const int8_t* DarkNoise(uint64_t at) const { return m_darkNoise.data() + at % kNoiseTable; }
    // The 8-bit samples of a dark line, kDarkLevel plus DarkNoise(at), as sent.
    const uint8_t* DarkBytes(uint64_t at) const { return m_darkBytes.data() + at % kNoiseTable; }

    // The 600 dpi sensor pixel under output pixel x.
    static uint32_t SensorPixel(uint32_t left, uint32_t x, uint32_t xResolution);

private:
    struct Kept {
        std::vector<uint16_t> levels;
        bool anyDark = false;
    };
    uint32_t SheetY(uint32_t row) const;
    void Draw(uint32_t row, uint16_t* out) const;

    std::shared_ptr<const PageGenerator> m_sheet;
    std::vector<uint32_t> m_deadPixels;
    Layout m_layout;
    size_t m_samples = 0;
    std::vector<uint32_t> m_rowOf;                        // per row 1 + its index in m_kept; 0 until drawn
    std::vector<Kept> m_kept;                             // the distinct rows
    std::unordered_multimap<uint64_t, uint32_t> m_byHash; // content hash -> index in m_kept
    std::unordered_map<uint64_t, uint32_t> m_byKey;       // the sheet's row key -> index in m_kept
    size_t m_keptBytes = 0;
    std::vector<uint16_t> m_scratch;
    std::vector<int8_t> m_paperNoise;
    std::vector<int8_t> m_darkNoise;
    std::vector<uint8_t> m_darkBytes;
};
