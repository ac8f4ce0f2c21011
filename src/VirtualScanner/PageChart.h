#pragma once

#include "VirtualScanner/PageGenerator.h"

// The test chart (layout in PageGenerator.h): a side mark, a gray wedge, colour patches,
// vertical and horizontal lines and rows of text-like blocks. The back has the mark at
// the other end, the wedge the other way, the patches in another order and other words,
// so that a scan shows which side went where and whether the colour planes are in order.
class TestChartPage : public PageGenerator {
public:
    uint16_t Level(int side, int component, int components, uint32_t x, uint32_t y) const override;
    // One key per band of the chart, per row of words and per line of the horizontal
    // lines; 0 for the rows of plain paper.
    uint64_t RowKey(uint32_t y) const override;

private:
    // The level of a neutral (gray) point of the chart, or of a patch in its colour.
    static PageChart::Rgb Colour(int side, uint32_t x, uint32_t y);
    static bool InWord(int side, uint32_t x, uint32_t y);
};
