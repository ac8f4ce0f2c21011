// The simulated operator and the double-feed sensor: what the person at the scanner does
// when the tool waits, and what the sensor reads through paper, film and free air.
#include "VScannerFixture.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr uint32_t kFeedSensor = 0x01000000;
constexpr uint32_t kCoverSensor = 0x00000004;

struct Operated {
    explicit Operated(int sheets, std::vector<std::string> faults = {})
    {
        VirtualScannerOptions options;
        options.simulatedOperator = true;
        options.feederSheets = sheets;
        options.reconnectDelayMs = 5;
        options.faults = std::move(faults);
        options.clockMs = [now = now] { return now->load(); };
        device = std::make_unique<Scanner>(options);
    }
    uint32_t State() const
    {
        const ScsiResult r = device->In({0xC5, 0, 0, 0, 8, 0}, 8);
        EXPECT_TRUE(IsGood(r));
        return BigEndian(r.dataIn.data(), 4);
    }
    uint32_t Status() const
    {
        const ScsiResult r = device->In(Cdb10(0xFF, 0x52, 0, 4), 4);
        EXPECT_TRUE(IsGood(r));
        return BigEndian(r.dataIn.data(), 4);
    }
    void WriteDfdData() const { EXPECT_TRUE(IsGood(device->Out(Cdb10(0xFF, 0x21, 0, 64), Bytes(64, 0)))); }
    void Drive(uint8_t value) const { EXPECT_TRUE(IsGood(device->Out(Cdb10(0xFF, 0x80, 81, 1), {value}))); }
    int Level() const // AD byte 2
    {
        const ScsiResult r = device->In(Cdb10(0xFF, 0x55, 0, 16), 16);
        EXPECT_TRUE(IsGood(r));
        return r.dataIn.size() == 16 ? r.dataIn[2] : -1;
    }
    ScsiResult TakeIn() const { return device->None({0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0}); }
    // A feeder page at 200 dpi, one inch long; returns the thickness value (28 99 byte 7..8).
    int PageThickness() const
    {
        EXPECT_TRUE(IsGood(device->Out(Cdb10(0x24, 0, 0, 52), WindowDescriptor(0, 200, 1200, 1200, 2, 8))));
        const ScsiResult scan = device->Out({0x1B, 0, 0, 0, 1, 0}, {0});
        EXPECT_TRUE(IsGood(scan));
        if (scan.checkCondition)
            return -1;
        const ScsiResult levels = device->In(Cdb10(0x28, 0x99, 0, 16), 16);
        return BigEndian(levels.dataIn.data() + 7, 2);
    }
    VirtualScanner& Device() { return device->Device(); }

    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(0);
    std::unique_ptr<Scanner> device;
};

TEST(VScannerOperator, EmptiesTheFeederForAWaitAndLoadsASheetWhenOneIsNeeded)
{
    Operated s(10);
    EXPECT_NE(s.State() & kFeedSensor, 0u);
    EXPECT_NE(s.State() & kFeedSensor, 0u);
    EXPECT_EQ(s.Device().Paper().traySheets, 10); // two reads are no wait yet
    EXPECT_EQ(s.State() & kFeedSensor, 0u);       // the third: the tray is emptied
    EXPECT_EQ(s.Device().Paper().traySheets, 0);
    // The tool asks for paper: one sheet goes back on the tray.
    EXPECT_NE(s.Status() & kFeedSensor, 0u);
    EXPECT_EQ(s.Device().Paper().traySheets, 1);
    EXPECT_NE(s.Status() & kFeedSensor, 0u);
    EXPECT_EQ(s.Device().Paper().traySheets, 1); // only when the tray is empty
    ASSERT_TRUE(IsGood(s.TakeIn()));
    EXPECT_EQ(s.Device().Paper().traySheets, 0);
    EXPECT_TRUE(s.Device().Paper().sheetInPath);
}

TEST(VScannerOperator, WithoutItTheFeederIsLeftAlone)
{
    VirtualScannerOptions options;
    Scanner device(options);
    for (int i = 0; i < 5; ++i)
        device.In({0xC5, 0, 0, 0, 8, 0}, 8);
    EXPECT_EQ(device.Device().Paper().traySheets, 10);
}

TEST(VScannerOperator, PassesTheFilmForTheFilmAdjustmentAndItReadsThinnerThanPaper)
{
    Operated s(0);
    // Without a sheet anywhere the operator has none to give.
    EXPECT_TRUE(IsCheck(s.TakeIn(), {3, 0x3A, 0x00}));
    // Paper at the sensor, for comparison: 200 - 0.6 x 100 = 140 through a sheet.
    s.Device().SetFeederSheets(1);
    ASSERT_TRUE(IsGood(s.TakeIn()));
    s.Drive(100);
    EXPECT_NEAR(s.Level(), 140, 1);
    ASSERT_TRUE(IsGood(s.device->None({0x31, 4, 0, 0, 0, 0, 0, 0, 0, 0}))); // put out
    EXPECT_NEAR(s.Level(), 252, 1);                                         // free air: 1.8 x 140

    // The film adjustment: the data written, then the sensor driven with nothing at it.
    s.WriteDfdData();
    s.Status();
    s.Drive(100);
    EXPECT_NEAR(s.Level(), 168, 1); // the film passes 1.2 times what paper does
    s.Drive(101);
    EXPECT_NEAR(s.Level(), 167, 1);
    // Read again without driving first: the film was taken out.
    EXPECT_NEAR(s.Level(), 250, 2);
    // The status read before the search gave the sheet of paper back to the tray; the
    // tool waits for an empty feeder before the passes.
    for (int i = 0; i < 3; ++i)
        s.State();
    // Ten feeding passes with the film, then it is put away.
    s.Drive(100);
    const int target = 100;
    Bytes data(64, 0);
    data[7] = target;
    ASSERT_TRUE(IsGood(s.device->Out(Cdb10(0xFF, 0x21, 0, 64), data)));
    for (int pass = 0; pass < 10; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(IsGood(s.TakeIn()));
        EXPECT_NEAR(s.PageThickness(), 168 + 128 - target, 1);
    }
    // The film is put away: the next page is the sheet of paper again.
    ASSERT_TRUE(IsGood(s.TakeIn()));
    EXPECT_NEAR(s.PageThickness(), 140 + 128 - target, 1);
    EXPECT_FALSE(s.device->Device().Paper().sheetInPath);
}

// However many pages came before, and whatever took the sheets out of the tray (the wait
// for an empty feeder, a restart), the operator finds a sheet for every page: the scanned
// ones go round again from the output tray.
TEST(VScannerOperator, EveryPageGetsASheetHoweverManyCameBefore)
{
    Operated s(3);
    for (int i = 0; i < 3; ++i)
        s.State(); // the wait for an empty feeder: the three sheets in hand
    EXPECT_EQ(s.Device().Paper().traySheets, 0);
    for (int page = 0; page < 20; ++page) {
        SCOPED_TRACE(page);
        if (page == 10) { // a reset on the way, and the device's time off the bus
            ASSERT_TRUE(IsGood(s.device->None(Cdb10(0xFF, 0xC7, 0, 0))));
            *s.now += 5;
        }
        while (!s.Device().Present())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(s.PageThickness(), 0);
    }
    EXPECT_EQ(s.Device().Paper().sheetsOut, 20);
    EXPECT_LE(s.Device().Paper().traySheets, 3);
}

// Without the operator the tray is only what it was given.
TEST(VScannerOperator, WithoutItTheTrayRunsDry)
{
    VirtualScannerOptions options;
    options.feederSheets = 2;
    Scanner device(options);
    const Bytes window = WindowDescriptor(0, 200, 1200, 1200, 2, 8);
    for (int page = 0; page < 3; ++page) {
        ASSERT_TRUE(IsGood(device.Out(Cdb10(0x24, 0, 0, 52), window)));
        const ScsiResult scan = device.Out({0x1B, 0, 0, 0, 1, 0}, {0});
        EXPECT_TRUE(page < 2 ? IsGood(scan) : IsCheck(scan, {3, 0x3A, 0x00})) << page;
    }
}

TEST(VScannerOperator, TheCoverOpensAtTheCountedDriveWrite)
{
    Operated s(10, {"cover-open-on-dfd=3"});
    s.Drive(1);
    s.Drive(2);
    EXPECT_EQ(s.Status() & kCoverSensor, 0u);
    s.Drive(3);
    EXPECT_NE(s.Status() & kCoverSensor, 0u);
    EXPECT_TRUE(IsCheck(s.TakeIn(), {3, 0x80, 0x01}));
    std::string error;
    EXPECT_FALSE(VirtualScanner::ValidateFault("cover-open-on-dfd=0", error));
    EXPECT_FALSE(VirtualScanner::ValidateFault("cover-open-on-dfd", error));
    EXPECT_TRUE(VirtualScanner::ValidateFault("cover-open-on-dfd=120", error));
}

} // namespace
