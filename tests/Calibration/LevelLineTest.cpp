// Level lines and the 12-bit packing.
#include "Calibration/LevelLine.h"
#include "Calibration/CaptureLayout.h"
#include "Calibration/Pack12.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <random>

namespace {

// Builds a line from literal values. The count says how many captured lines the values are the sum
// of.
LevelLine Line(std::vector<uint32_t> values, int32_t count = 1)
{
    return LevelLine(std::move(values), count);
}

TEST(LevelLine, AccumulateAndAverageRoundHalfUp)
{
    LevelLine line(3);
    // Eight lines whose values at position 0 sum to 12: (12 + 4) / 8 = 2.
    const uint16_t first[3] = {5, 4095, 1};
    // Position 0 sums to 5 + 7 x 1 = 12. Position 1 checks full scale: 8 x 4095 = 32760, and
    // (32760 + 4) / 8 still gives 4095, so rounding does not push it past 12 bits.
    const uint16_t rest[3] = {1, 4095, 1};
    line.Accumulate(first, 3);
    for (int i = 0; i < 7; ++i)
        line.Accumulate(rest, 3);
    EXPECT_EQ(line.LineCount(), 8);
    line.Average();
    EXPECT_EQ(line.Values(), (std::vector<uint32_t>{2, 4095, 1}));
    EXPECT_EQ(line.LineCount(), 1);
    // A longer run of samples adds only to the positions the line has.
    const uint8_t bytes[5] = {10, 20, 30, 40, 50};
    // The sums are 2 + 10, 4095 + 20 and 1 + 30, while 40 and 50 are dropped. The 4115 shows that
    // accumulating does not clamp at 4095.
    line.Accumulate(bytes, 5);
    EXPECT_EQ(line.Values(), (std::vector<uint32_t>{12, 4115, 31}));
    // Nothing summed: averaging leaves it alone instead of dividing by zero.
    LevelLine empty(4);
    empty.Average();
    EXPECT_EQ(empty.LineCount(), 0);
    line.Clear();
    EXPECT_EQ(line.Values(), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(line.LineCount(), 0);
}

TEST(LevelLine, ExtremesReportTheFirstPositionAndHonourRanges)
{
    const LevelLine line = Line({7, 9, 3, 9, 3, 5});
    EXPECT_EQ(line.MaxOf().value, 9u);
    EXPECT_EQ(line.MaxOf().position, 1u);
    EXPECT_EQ(line.MinOf().position, 2u);
    // The arguments are a start and a count, so this looks at positions 2 and 3, the values 3 and
    // 9. A count of -1 runs to the end of the line.
    EXPECT_EQ(line.MaxIn(2, 2), 9u);
    EXPECT_EQ(line.MinIn(3, -1), 3u);
    EXPECT_EQ(line.MaxIn(4, -1), 5u);
    EXPECT_EQ(line.MinIn(0, 1), 7u);
    // Ranges past the end are cut; an empty one passes any limit.
    EXPECT_EQ(line.MaxIn(5, 100), 5u);
    EXPECT_EQ(line.MaxIn(6, -1), 0u);
    EXPECT_EQ(line.MinIn(6, -1), std::numeric_limits<uint32_t>::max());
}

TEST(LevelLine, SubtractNeverWraps)
{
    LevelLine white = Line({100, 5, 4000}, 3);
    // 100 - 40 leaves 60, while 5 - 50 stops at 0 instead of wrapping to a huge unsigned value.
    // The line counts are subtracted too, 3 - 1 = 2, but the next step shows that they stop at 1.
    white.Subtract(Line({40, 50, 4000}, 1));
    EXPECT_EQ(white.Values(), (std::vector<uint32_t>{60, 0, 0}));
    EXPECT_EQ(white.LineCount(), 2);
    white.Subtract(Line({0, 0, 0}, 5));
    EXPECT_EQ(white.LineCount(), 1);
}

TEST(LevelLine, SplitsAndInterleaves)
{
    const LevelLine line = Line({0, 1, 2, 3, 4, 5, 6}, 1);
    // Seven values give halves of three, and the last value belongs to neither.
    const auto [first, second] = line.Halves();
    EXPECT_EQ(first.Values(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(second.Values(), (std::vector<uint32_t>{3, 4, 5}));
    // 7 / 3 = 2 values for each third, so the last third is 4, 5 and the value 6 is left out.
    const std::vector<LevelLine> thirds = line.Thirds();
    EXPECT_EQ(thirds[2].Values(), (std::vector<uint32_t>{4, 5}));
    // Unlike the splits above, deinterleaving keeps the leftover values, so the parts may differ
    // in length.
    const auto [even, odd] = line.DeinterleaveBy2();
    EXPECT_EQ(even.Values(), (std::vector<uint32_t>{0, 2, 4, 6}));
    EXPECT_EQ(odd.Values(), (std::vector<uint32_t>{1, 3, 5}));
    const std::vector<LevelLine> rgb = line.DeinterleaveBy3();
    EXPECT_EQ(rgb[0].Values(), (std::vector<uint32_t>{0, 3, 6}));
    EXPECT_EQ(rgb[2].Values(), (std::vector<uint32_t>{2, 5}));
    LevelLine joined = first;
    joined.Append(second);
    EXPECT_EQ(joined.Size(), 6u);
}

TEST(CaptureLayout, ColourSidesJoinTheHalvesOfEachPlane)
{
    // Planes R, G, B of two pixels, each front then back.
    const LevelLine line = Line({1, 2, 10, 20, 3, 4, 30, 40, 5, 6, 50, 60});
    // The twelve values are first cut into three planes of four, then each plane into front and
    // back. Halving the whole line instead would mix the sides.
    const auto [front, back] = CaptureLayout::Sides(line, 3);
    EXPECT_EQ(front.Values(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(back.Values(), (std::vector<uint32_t>{10, 20, 30, 40, 50, 60}));
    // With one plane the same values are simply halved, so the back starts at index 6, which holds
    // 30.
    const auto [grayFront, grayBack] = CaptureLayout::Sides(line, 1);
    EXPECT_EQ(grayFront.Size(), 6u);
    EXPECT_EQ(grayBack[0], 30u);
}

TEST(Pack12, RoundTripsEveryLengthAndOddRunsEndInTwoBytes)
{
    // The fixed seed makes a failing run repeatable.
    std::mt19937 random(7);
    for (size_t count : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 850u, 1701u, 10208u}) {
        SCOPED_TRACE(count);
        std::vector<uint16_t> samples(count);
        for (uint16_t& s : samples)
            s = uint16_t(random() & 0x0FFF);
        std::vector<uint8_t> packed(Pack12::PackedSize(count));
        EXPECT_EQ(Pack12::Pack(samples.data(), count, packed.data()), packed.size());
        // Two samples share three bytes and a leftover sample takes two, so 3 samples need 5 bytes
        // and 5 % 3 = 2.
        EXPECT_EQ(packed.size() % 3, count % 2 ? 2u : 0u);
        std::vector<uint16_t> back(count);
        Pack12::Unpack(packed.data(), count, back.data());
        EXPECT_EQ(back, samples);
    }
}

TEST(Pack12, ByteLayoutAndTheInterleavedSides)
{
    const uint16_t two[2] = {0xABC, 0x123};
    uint8_t bytes[3];
    Pack12::Pack(two, 2, bytes);
    // The first byte is the low byte of 0xABC. The second holds its high digit A in the low half
    // and the low digit 3 of 0x123 in the high half, and the third holds the remaining 0x12.
    EXPECT_EQ(bytes[0], 0xBC);
    EXPECT_EQ(bytes[1], 0x3A);
    EXPECT_EQ(bytes[2], 0x12);
    const uint16_t one[1] = {0xFED};
    Pack12::Pack(one, 1, bytes);
    EXPECT_EQ(bytes[0], 0xED);
    EXPECT_EQ(bytes[1], 0x0F);

    // A duplex line F0, B0, F1, B1 ... unpacks to the front samples, then the back.
    for (size_t pixels : {1u, 2u, 3u, 850u, 1701u}) {
        SCOPED_TRACE(pixels);
        std::vector<uint16_t> wire(2 * pixels);
        for (size_t x = 0; x < pixels; ++x) {
            wire[2 * x] = uint16_t(x % 4096);
            // Back samples mirror the front ones, and x and 4095 - x can't be equal, so swapped
            // sides show at every pixel.
            wire[2 * x + 1] = uint16_t(4095 - x % 4096);
        }
        std::vector<uint8_t> packed(Pack12::PackedSize(wire.size()));
        Pack12::Pack(wire.data(), wire.size(), packed.data());
        std::vector<uint16_t> out(wire.size());
        Pack12::UnpackInterleaved(packed.data(), wire.size(), out.data());
        for (size_t x = 0; x < pixels; ++x) {
            ASSERT_EQ(out[x], wire[2 * x]);
            ASSERT_EQ(out[pixels + x], wire[2 * x + 1]);
        }
    }
}

TEST(Pack12, LevelLineValuesKeepTheirLow12Bits)
{
    // 0x1FFF loses its bit 12 and becomes 0x0FFF. Without the mask that bit would spill into the
    // neighbouring sample.
    const std::vector<uint8_t> packed = Pack12::Pack(Line({0x1FFF, 0x0001, 0x0800}));
    ASSERT_EQ(packed.size(), 5u);
    std::vector<uint16_t> back(3);
    Pack12::Unpack(packed.data(), 3, back.data());
    EXPECT_EQ(back, (std::vector<uint16_t>{0x0FFF, 0x0001, 0x0800}));
}

} // namespace
