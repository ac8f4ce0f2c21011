#pragma once

// What lies on a sheet in the feeder, as the two contact image sensors see it. A page
// scan asks its generator for the level of every sample; the dark lines before the
// leading and after the trailing edge and the noise are the scan's own. One file per
// kind of sheet:
//
//   "chart"  PageChart.cpp: a test chart, front and back different (the default)
//   "white"  PageWhite.cpp: a plain white sheet with a slight gradient across
//
// A new kind is one more file with a class derived from PageGenerator and one line in
// MakePageGenerator (SheetKinds.cpp).

#include <cstdint>

class PageGenerator {
public:
    // The sheet's width along the sensor and the length the patterns are laid out for,
    // in sensor pixels (1/600 inch): 8.5 by 11 inches.
    static constexpr uint32_t kSheetWidth = 5104;
    static constexpr uint32_t kSheetLength = 6600;

    virtual ~PageGenerator() = default;

    // The 12-bit level without noise at one point of the sheet. side 0 is the front, 1
    // the back; component 0, 1, 2 is red, green, blue in a colour scan (components 3),
    // 0 in a gray scan (components 1). x runs along the sensor, y from the leading edge,
    // both in 1/600 inch; points beyond the sheet's patterns are plain paper.
    virtual uint16_t Level(int side, int component, int components, uint32_t x, uint32_t y) const = 0;

    // Rows of the sheet (values of y) with the same key show the same levels at every x,
    // on both sides and in every component, so that a row drawn once serves them all.
    // Keys mean nothing across generators. By default every row is its own.
    virtual uint64_t RowKey(uint32_t y) const { return y; }
};

// The test chart's layout, shared with the tests that check a scanned page against it.
// Everything in 1/600 inch from the sheet's left edge (as the side's own sensor sees it)
// and its leading edge.
namespace PageChart {
inline constexpr uint16_t kPaper = 3500; // plain paper
inline constexpr uint16_t kInk = 200;    // black ink
inline constexpr uint32_t kMargin = 450; // plain paper at both sides: the registration column
// The side mark: a black square in the top band, at the left on the front and at the
// right on the back.
inline constexpr uint32_t kMarkTop = 300, kMarkBottom = 700;
inline constexpr uint32_t kFrontMarkLeft = 600, kBackMarkLeft = 4104, kMarkWidth = 400;
// The gray wedge, ink to paper: rising to the right on the front, to the left on the back.
inline constexpr uint32_t kWedgeTop = 800, kWedgeBottom = 1400;
inline constexpr uint32_t kWedgeLeft = 600, kWedgeRight = 4504;
// Four patches of 1000 from kPatchLeft: red, green, blue, black on the front; blue,
// green, red, black on the back.
inline constexpr uint32_t kPatchTop = 1500, kPatchBottom = 1900;
inline constexpr uint32_t kPatchLeft = 500, kPatchWidth = 1000;
// Vertical lines kLineWidth wide every kLinePitch from kPatchLeft, then horizontal ones.
inline constexpr uint32_t kVerticalTop = 2000, kVerticalBottom = 2900;
inline constexpr uint32_t kHorizontalTop = 3000, kHorizontalBottom = 3300;
inline constexpr uint32_t kLineWidth = 12, kLinePitch = 300, kRowPitch = 60;
// Rows of text-like blocks ("words"), different on each side.
inline constexpr uint32_t kTextTop = 3400, kTextBottom = 6000;
inline constexpr uint32_t kTextRowPitch = 100, kTextRowHeight = 60;

// The colour of a patch (0..3 from the left) of a side, as red, green and blue levels.
struct Rgb {
    uint16_t red, green, blue;
};
Rgb PatchColour(int side, int patch);
} // namespace PageChart
