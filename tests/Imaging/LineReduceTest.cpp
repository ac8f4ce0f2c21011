// Fitting a profile into a line graph's width and height.
#include "Imaging/LineReduce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace LineReduce;

// The counts always add up to the number of items, and the ends may take fewer than the middle:
// 100 over 10 gives 2, eight times 11, then 10. Zero positions give an empty list.
TEST(LineReduce, DistributesItemsEvenlyInOrder)
{
    EXPECT_EQ(Distribute(10, 4), (std::vector<uint32_t>{2, 3, 3, 2}));
    std::vector<uint32_t> hundred(10, 11);
    hundred.front() = 2;
    hundred.back() = 10;
    EXPECT_EQ(Distribute(100, 10), hundred);
    EXPECT_EQ(Distribute(7, 1), (std::vector<uint32_t>{7}));
    EXPECT_TRUE(Distribute(5, 0).empty());
    for (uint32_t items : {278u, 279u, 1000u, 5104u}) {
        const std::vector<uint32_t> counts = Distribute(items, 278);
        EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0u), items) << items;
        // With at least as many items as positions no position may go empty, since a column
        // without values has no minimum or mean.
        EXPECT_EQ(*std::min_element(counts.begin(), counts.end()) > 0, true) << items;
    }
}

TEST(LineReduce, ShrinksByModeAndStretchesByRepeating)
{
    // 10 values over 4 positions take 2, 3, 3, 2 values each.
    const std::vector<uint32_t> values = {5, 1, 9, 2, 4, 8, 3, 7, 6, 0};
    struct Case {
        int mode;
        std::vector<uint32_t> expected;
    };
    // The groups are {5,1}, {9,2,4}, {8,3,7} and {6,0}; their means are 3, 5, 6 and 3.
    for (const Case& c : {Case{kFirst, {5, 9, 8, 6}}, Case{kMean, {3, 5, 6, 3}}, Case{kMaximum, {5, 9, 8, 6}},
                          Case{kMinimum, {1, 2, 3, 0}}}) {
        EXPECT_EQ(Resize(values, 4, c.mode), c.expected) << "mode " << c.mode;
    }
    // 4 values over 10 positions: each repeated by the distribution of 10 over 4.
    EXPECT_EQ(Resize({1, 2, 3, 4}, 10, kMinimum), (std::vector<uint32_t>{1, 1, 2, 2, 2, 3, 3, 3, 4, 4}));
    EXPECT_EQ(Resize(values, 10, kMinimum), values);
    EXPECT_TRUE(Resize({}, 278, kMinimum).empty());
}

TEST(LineReduce, ASensorLineOnTheMonitorsGraphShowsTheLowestValueOfEachColumn)
{
    std::vector<uint32_t> line(5104);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = 1000 + uint32_t((i * 7919) % 3000);
    // The other values lie between 1000 and 3999, so this 3 must be the minimum of its column.
    line[2600] = 3; // one dark pixel is not lost in its column
    const std::vector<uint32_t> shown = Resize(line, 278, kMinimum);
    ASSERT_EQ(shown.size(), 278u);
    const std::vector<uint32_t> takes = Distribute(5104, 278);
    // Start of the current column in the line, moved on by the counts that Distribute gives, so
    // Resize has to group by the same borders.
    size_t at = 0;
    for (size_t x = 0; x < shown.size(); ++x) {
        EXPECT_EQ(shown[x], *std::min_element(line.begin() + long(at), line.begin() + long(at + takes[x])))
            << x;
        at += takes[x];
    }
    EXPECT_EQ(*std::min_element(shown.begin(), shown.end()), 3u);
}

TEST(LineReduce, ScalesToTheHeightAndDrawsNothingWithoutAFullScale)
{
    // Values above the full scale are not clamped: 5000 * 100 / 4096 gives 122, which is more than
    // the height.
    EXPECT_EQ(Scale({0, 2048, 4096, 5000}, 100, 4096), (std::vector<uint32_t>{0, 50, 100, 122}));
    EXPECT_TRUE(Scale({1, 2, 3}, 100, 0).empty());
    // No overflow for values times heights beyond 32 bits.
    EXPECT_EQ(Scale({0xFFFFFFFFu}, 1000, 0xFFFFFFFFu), (std::vector<uint32_t>{1000}));
}
