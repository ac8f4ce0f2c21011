// What the monitors compute without a dialog: AD averages, line statistics and shading
// correction.
#include "Calibration/CalibrationState.h"
#include "Diagnostics/AdHistory.h"
#include "Diagnostics/SensorLineMonitor.h"

#include <gtest/gtest.h>

namespace {

AdHistory::Reading Channel5(uint8_t value)
{
    AdHistory::Reading r{};
    r[5] = value;
    return r;
}

uint8_t Average5(const AdHistory& h)
{
    AdHistory::Reading a{};
    EXPECT_TRUE(h.Averages(a));
    return a[5];
}

} // namespace

TEST(AdHistory, AveragesRoundHalfUpOverTheReadingsHeld)
{
    struct Case {
        std::vector<uint8_t> readings;
        uint8_t expected;
    };
    for (const Case& c : {Case{{1, 2, 2}, 2}, Case{{1, 2}, 2}, Case{{1, 1, 2}, 1}, Case{{7}, 7},
                          Case{{255, 255, 254}, 255}}) {
        AdHistory h;
        for (uint8_t v : c.readings)
            h.Append(Channel5(v), 3);
        EXPECT_EQ(Average5(h), c.expected) << c.readings.size() << " readings";
    }
    // Count 1: the last reading only.
    AdHistory h;
    h.Append(Channel5(9), 1);
    h.Append(Channel5(4), 1);
    EXPECT_EQ(Average5(h), 4);
}

TEST(AdHistory, ALowerCountDropsTheOldestReadingsAndZeroEmptiesIt)
{
    AdHistory h;
    for (int i = 0; i < 30; ++i)
        h.Append(Channel5(i < 25 ? 0 : 100), 30);
    EXPECT_EQ(h.Readings(), 30u);
    h.Append(Channel5(100), 5); // the last five: four of 100 and this one
    EXPECT_EQ(h.Readings(), 5u);
    EXPECT_EQ(Average5(h), 100);
    h.Append(Channel5(1), 0);
    EXPECT_EQ(h.Readings(), 0u);
    AdHistory::Reading a{};
    EXPECT_FALSE(h.Averages(a));
}

TEST(SensorLineMonitor, StatisticsPerSideAndColour)
{
    // Gray duplex: front half 10, 20, 30; back half 5, 5, 6.
    const LevelLine gray({10, 20, 30, 5, 5, 6}, 1);
    const auto [front, back] = SensorLineMonitor::StatsTexts(gray, 1);
    EXPECT_EQ(front, "F : Max =  30, Min =  10, Avg =  20");
    EXPECT_EQ(back, "B : Max =   6, Min =   5, Avg =   5");
    // Colour: each plane's front and back halves.
    const LevelLine colour({100, 102, 1, 1, 2000, 2000, 2, 2, 7, 9, 3, 3}, 1);
    const auto [f, b] = SensorLineMonitor::StatsTexts(colour, 3);
    EXPECT_EQ(f, "R : Max = 102, Min = 100, Avg = 101\nG : Max = 2000, Min = 2000, Avg = 2000\n"
                 "B : Max =   9, Min =   7, Avg =   8");
    EXPECT_EQ(b, "R : Max =   1, Min =   1, Avg =   1\nG : Max =   2, Min =   2, Avg =   2\n"
                 "B : Max =   3, Min =   3, Avg =   3");
}

TEST(SensorLineMonitor, ShadingCorrection)
{
    CalibrationState cal;
    cal.m_blackLine = LevelLine({10, 10, 10, 10}, 1);
    cal.m_shading = LevelLine({256, 512, 256, 4096}, 1);
    // (s - black) x coefficient / 256; below black gives 0; past 0xFFEFF gives 4095.
    const LevelLine corrected = SensorLineMonitor::CorrectShading(LevelLine({110, 110, 5, 300}, 1), cal);
    EXPECT_EQ(corrected.Values(), (std::vector<uint32_t>{100, 200, 0, 4095}));
}
