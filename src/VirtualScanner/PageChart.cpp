#include "VirtualScanner/PageChart.h"

#include "VirtualScanner/SeededNoise.h"

#include <algorithm>
#include <utility>
#include <vector>

using namespace PageChart;

namespace {

constexpr Rgb kGray(uint16_t level)
{
    return {level, level, level};
}
constexpr uint16_t kPatchLow = 400;

// The paper's tint, as in the white sheet: each later colour plane and the back a little
// darker, in proportion to the level.
uint16_t Tint(uint32_t level, int component, int side)
{
    // Paper on the back in blue loses 3500 * 160 / 3500 = 160 and gives 3340; ink at 200 loses
    // only 9 and gives 191.
    return uint16_t(level - level * uint32_t(60 * component + 40 * side) / kPaper);
}

} // namespace

Rgb PageChart::PatchColour(int side, int patch)
{
    const Rgb red{kPaper, kPatchLow, kPatchLow};
    const Rgb green{kPatchLow, kPaper, kPatchLow};
    const Rgb blue{kPatchLow, kPatchLow, kPaper};
    const Rgb black = kGray(kInk);
    const Rgb front[4] = {red, green, blue, black};
    const Rgb back[4] = {blue, green, red, black};
    // The mask keeps the index within the four entries.
    return (side == 0 ? front : back)[patch & 3];
}

// Words: per row a run of blocks of seeded widths, 80 to 400 wide with gaps of 60, from
// the left margin to the right one; the seed differs by side and row. A row's words are
// laid out once and kept per side for the thread (a row is drawn sample by sample, the
// two sides in turn).
bool TestChartPage::InWord(int side, uint32_t x, uint32_t y)
{
    const uint32_t row = (y - kTextTop) / kTextRowPitch;
    if ((y - kTextTop) % kTextRowPitch >= kTextRowHeight)
        return false;
    struct Words {
        bool laidOut = false;
        uint32_t row = 0;
        std::vector<std::pair<uint32_t, uint32_t>> spans; // [begin, end), left to right
    };
    thread_local Words kept[2];
    Words& words = kept[side & 1];
    if (!words.laidOut || words.row != row) {
        words.spans.clear();
        uint32_t at = kMargin + 150;
        for (uint32_t word = 0; at < kSheetWidth - kMargin - 150; ++word) {
            const uint32_t width = 80 + uint32_t(SeededNoise::Hash(0x7E47, uint64_t(side), row, word) % 321);
            const uint32_t end = std::min(at + width, kSheetWidth - kMargin - 150);
            words.spans.emplace_back(at, end);
            at = end + 60;
        }
        words.laidOut = true;
        words.row = row;
    }
    // The first word that ends after x: x is in it unless it begins after x.
    const auto word = std::upper_bound(
        words.spans.begin(), words.spans.end(), x,
        [](uint32_t value, const std::pair<uint32_t, uint32_t>& span) { return value < span.second; });
    return word != words.spans.end() && x >= word->first;
}

Rgb TestChartPage::Colour(int side, uint32_t x, uint32_t y)
{
    // Handled before the bands, so none of them can draw into the side margins.
    if (x < kMargin || x >= kSheetWidth - kMargin)
        return kGray(kPaper);
    if (y >= kMarkTop && y < kMarkBottom) {
        const uint32_t left = side == 0 ? kFrontMarkLeft : kBackMarkLeft;
        return kGray(x >= left && x < left + kMarkWidth ? kInk : kPaper);
    }
    if (y >= kWedgeTop && y < kWedgeBottom && x >= kWedgeLeft && x < kWedgeRight) {
        const uint32_t span = kWedgeRight - kWedgeLeft;
        // Front x = 600 gives along 0 and ink, x = 4503 gives 3903 of 3903 and paper; the back
        // counts from the other end.
        const uint32_t along = side == 0 ? x - kWedgeLeft : kWedgeRight - 1 - x;
        return kGray(uint16_t(kInk + uint64_t(kPaper - kInk) * along / (span - 1)));
    }
    if (y >= kPatchTop && y < kPatchBottom && x >= kPatchLeft && x < kPatchLeft + 4 * kPatchWidth)
        return PatchColour(side, int((x - kPatchLeft) / kPatchWidth));
    // Lines cover x 500 to 511, 800 to 811 and so on.
    if (y >= kVerticalTop && y < kVerticalBottom && x >= kPatchLeft)
        return kGray((x - kPatchLeft) % kLinePitch < kLineWidth ? kInk : kPaper);
    if (y >= kHorizontalTop && y < kHorizontalBottom)
        return kGray((y - kHorizontalTop) % kRowPitch < kLineWidth ? kInk : kPaper);
    if (y >= kTextTop && y < kTextBottom)
        return kGray(InWord(side, x, y) ? kInk : kPaper);
    return kGray(kPaper);
}

// Colour() looks at one band at most for a row: they do not overlap.
static_assert(kMarkBottom <= kWedgeTop && kWedgeBottom <= kPatchTop && kPatchBottom <= kVerticalTop &&
              kVerticalBottom <= kHorizontalTop && kHorizontalBottom <= kTextTop);

uint64_t TestChartPage::RowKey(uint32_t y) const
{
    if (y >= kMarkTop && y < kMarkBottom)
        return 1;
    if (y >= kWedgeTop && y < kWedgeBottom)
        return 2;
    if (y >= kPatchTop && y < kPatchBottom)
        return 3;
    if (y >= kVerticalTop && y < kVerticalBottom)
        return 4;
    // Rows between the lines are plain paper across, so they share key 0 with the other blank
    // rows.
    if (y >= kHorizontalTop && y < kHorizontalBottom)
        return (y - kHorizontalTop) % kRowPitch < kLineWidth ? 5 : 0;
    if (y >= kTextTop && y < kTextBottom) {
        const uint32_t at = y - kTextTop;
        // Starting at 100 keeps word rows clear of the band keys. y = 3530 is 130 into the band,
        // row 1, key 101; y = 3570 falls in the gap and gives 0.
        return at % kTextRowPitch < kTextRowHeight ? 100 + at / kTextRowPitch : 0;
    }
    return 0;
}

uint16_t TestChartPage::Level(int side, int component, int components, uint32_t x, uint32_t y) const
{
    const Rgb c = Colour(side, x, y);
    // A red patch averages (3500 + 400 + 400) / 3 = 1433. Component 0 is passed so that gray gets
    // no colour tint.
    if (components == 1)
        return Tint((uint32_t(c.red) + c.green + c.blue) / 3, 0, side);
    return Tint(component == 0 ? c.red : component == 1 ? c.green : c.blue, component, side);
}
