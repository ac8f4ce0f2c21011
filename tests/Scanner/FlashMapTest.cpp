/*
 * Pins the scanner's flash layout to literal addresses: 32 regions in two contiguous ranges with a
 * large gap between them. The tests look up regions by index and indexes by address, and check the
 * guarded area. They also fix the results at range borders, outside the table and on a map that
 * has not been built.
 */
#include "Scanner/FlashMap.h"

#include <gtest/gtest.h>

TEST(FlashMap, TableOfTheScanner)
{
    CFlashMap map = CFlashMap::Standard();
    // Lists the regions around each change of size. Rows left out, such as 1 to 6, are checked
    // only by the loop below.
    struct Case {
        int32_t index;
        uint32_t start, size;
    } cases[] = {
        {0, 0x00000, 0x10000},     {7, 0x70000, 0x10000},     {14, 0xE0000, 0x10000},
        {15, 0xF0000, 0x8000},     {16, 0xF8000, 0x2000},     {17, 0xFA000, 0x2000},
        {18, 0xFC000, 0x4000},     {19, 0x100000, 0x10000},   {20, 0x40000000, 0x1000},
        {27, 0x40007000, 0x1000},  {28, 0x40008000, 0x8000},  {29, 0x40010000, 0x10000},
        {30, 0x40020000, 0x10000}, {31, 0x40030000, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(map.Start(c.index), c.start);
        EXPECT_EQ(map.Size(c.index), c.size);
    }
    EXPECT_EQ(map.Count(), 32);
    // Regions follow each other without gaps up to 0x110000 and from 0x40000000 to 0x40040000.
    for (int32_t i = 1; i < 32; ++i) {
        // Entry 20 opens the second range and does not follow entry 19, which ends at 0x100000 +
        // 0x10000 = 0x110000.
        if (i != 20) {
            SCOPED_TRACE(i);
            EXPECT_EQ(map.Start(i - 1) + map.Size(i - 1), map.Start(i));
        }
    }
}

TEST(FlashMap, EndEntryAndIndexesOutsideTheTable)
{
    CFlashMap map = CFlashMap::Standard();
    // Outside the table Size returns 0 while Start throws, since 0 is a real start address, that
    // of entry 0.
    EXPECT_EQ(map.Size(32), 0u);
    EXPECT_THROW(map.Start(32), std::out_of_range);
    EXPECT_EQ(map.Size(-1), 0u);
    EXPECT_EQ(map.Size(33), 0u);
    EXPECT_THROW(map.Start(33), std::out_of_range);
    EXPECT_THROW(map.Start(-1), std::out_of_range);
}

TEST(FlashMap, GuardedAreaIncludesBothEnds)
{
    CFlashMap map = CFlashMap::Standard();
    EXPECT_EQ(map.GuardedStart(), 0x70000u);
    EXPECT_EQ(map.GuardedSize(), 0x10000u);
    EXPECT_FALSE(map.InGuardedArea(0x6FFFF));
    EXPECT_TRUE(map.InGuardedArea(0x70000));
    EXPECT_TRUE(map.InGuardedArea(0x7FFFF));
    // Start plus size, 0x70000 + 0x10000 = 0x80000, still counts as guarded, although that address
    // already belongs to entry 8.
    EXPECT_TRUE(map.InGuardedArea(0x80000));
    EXPECT_FALSE(map.InGuardedArea(0x80001));
}

TEST(FlashMap, EntryContaining)
{
    CFlashMap map = CFlashMap::Standard();
    // Here a region's end is exclusive: 0xFFFF is in entry 0 and 0x10000 in entry 1. Addresses in
    // the gap or past the last region give -1.
    struct Case {
        uint32_t address;
        int32_t entry;
    } cases[] = {
        {0x0, 0},         {0xFFFF, 0},      {0x10000, 1},     {0x80000, 8},     {0xEFFFF, 14},
        {0xF0000, 15},    {0xFFFFF, 18},    {0x100000, 19},   {0x10FFFF, 19},   {0x110000, -1},
        {0x3FFFFFFF, -1}, {0x40000000, 20}, {0x40007FFF, 27}, {0x40008000, 28}, {0x4003FFFF, 31},
        {0x40040000, -1}, {0xFFFFFFFF, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(map.EntryContaining(c.address), c.entry);
    }
}

TEST(FlashMap, EmptyMapUntilBuilt)
{
    CFlashMap map;
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.Count(), 0);
    EXPECT_THROW(map.Start(0), std::out_of_range);
    EXPECT_FALSE(map.InGuardedArea(0x70000));
    EXPECT_EQ(map.EntryContaining(0x70000), -1);
    // Building an empty map gives the standard table, and Clear makes it empty again.
    map.Build();
    EXPECT_EQ(map, CFlashMap::Standard());
    map.Clear();
    EXPECT_TRUE(map.IsEmpty());
}
