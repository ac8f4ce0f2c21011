#include "VScannerFixture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kFeed = 0x01000000;
constexpr uint32_t kRegist = 0x02000000;
constexpr uint32_t kDoor = 0x04000000;
constexpr uint32_t kLoop = 0x00000100;
constexpr uint32_t kCover = 0x00000004;
constexpr uint32_t kMainOn = 0x00010000;
constexpr uint32_t kPickOn = 0x00020000;

// A virtual scanner whose paper path runs on a clock the test steps.
struct SteppedScanner {
    explicit SteppedScanner(VirtualScannerOptions options = {})
    {
        options.clockMs = [now = now] { return now->load(); };
        device = std::make_unique<Scanner>(options);
    }
    void Step(int64_t ms) { *now += ms; }
    uint32_t Word() const
    {
        const ScsiResult r = device->In(Cdb10(0xFF, 0x52, 0, 4), 4);
        EXPECT_TRUE(IsGood(r));
        return r.dataIn.size() == 4 ? BigEndian(r.dataIn.data(), 4) : 0;
    }
    uint32_t Outputs() const // second long of the scanner state
    {
        const ScsiResult r = device->In({0xC5, 0, 0, 0, 8, 0}, 8);
        EXPECT_TRUE(IsGood(r));
        return r.dataIn.size() == 8 ? BigEndian(r.dataIn.data() + 4, 4) : 0;
    }
    ScsiResult Motor(uint8_t sub, uint16_t speed, uint8_t flags) const
    {
        return device->Out(Cdb10(0xFF, sub, 0, 3), {uint8_t(speed >> 8), uint8_t(speed), flags});
    }

    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(0);
    std::unique_ptr<Scanner> device;
};

std::string Sensors(uint32_t word)
{
    std::string s;
    s += (word & kFeed) ? 'F' : '-';
    s += (word & kRegist) ? 'R' : '-';
    s += (word & kLoop) ? 'L' : '-';
    return s;
}

} // namespace

TEST(VScannerPaperPath, AFedSheetPassesFeedRegistrationAndLoopInOrder)
{
    SteppedScanner s;
    s.device->Device().SetFeederSheets(1);
    EXPECT_EQ(Sensors(s.Word()), "F--");
    ASSERT_TRUE(IsGood(s.Motor(0x50, 200, 0))); // 200 dpi: 100 mm/s
    EXPECT_EQ(Sensors(s.Word()), "F--");        // the main motor alone picks nothing
    ASSERT_TRUE(IsGood(s.Motor(0x5E, 200, 0)));
    EXPECT_EQ(s.Word() & (kMainOn | kPickOn), kMainOn | kPickOn);

    std::vector<std::string> seen = {Sensors(s.Word())};
    for (int t = 0; t < 6000; t += 10) {
        s.Step(10);
        const std::string now = Sensors(s.Word());
        if (now != seen.back())
            seen.push_back(now);
    }
    // Letter paper: the feed sensor clears once the trailing edge has passed it, after the
    // leading edge reached the loop sensor.
    EXPECT_EQ(seen, (std::vector<std::string>{"F--", "FR-", "FRL", "-RL", "--L", "---"}));
    const VirtualScanner::PaperView paper = s.device->Device().Paper();
    EXPECT_EQ(paper.traySheets, 0);
    EXPECT_FALSE(paper.sheetInPath);
    EXPECT_EQ(paper.sheetsOut, 1);
}

TEST(VScannerPaperPath, MotorsDecideWhereTheSheetGoes)
{
    SteppedScanner s;
    s.device->Device().SetFeederSheets(3);
    // The pick roller alone takes the sheet to the registration roller and holds it there.
    ASSERT_TRUE(IsGood(s.Motor(0x5E, 600, 0)));
    s.Step(2000);
    EXPECT_EQ(Sensors(s.Word()), "FR-");
    EXPECT_DOUBLE_EQ(s.device->Device().Paper().leadingEdgeMm, 60.0);
    EXPECT_EQ(s.device->Device().FeederSheets(), 2);

    // Stopped motors leave it where it is.
    ASSERT_TRUE(IsGood(s.Motor(0x5E, 0, 0)));
    s.Step(5000);
    EXPECT_DOUBLE_EQ(s.device->Device().Paper().leadingEdgeMm, 60.0);

    // The pick roller in reverse backs it into the tray.
    ASSERT_TRUE(IsGood(s.Motor(0x5E, 100, 2)));
    s.Step(2000);
    EXPECT_FALSE(s.device->Device().Paper().sheetInPath);
    EXPECT_EQ(s.device->Device().FeederSheets(), 3);

    // Both forward: sheet after sheet until the tray is empty.
    ASSERT_TRUE(IsGood(s.Motor(0x50, 600, 0)));
    ASSERT_TRUE(IsGood(s.Motor(0x5E, 600, 0)));
    s.Step(60000);
    EXPECT_EQ(s.device->Device().Paper().sheetsOut, 3);
    EXPECT_EQ(Sensors(s.Word()), "---");

    // Object position puts a sheet at the registration roller over every sensor at once.
    s.device->Device().SetFeederSheets(1);
    ASSERT_TRUE(IsGood(s.Motor(0x5E, 0, 0)));
    ASSERT_TRUE(IsGood(s.device->None({0x31, 0x01, 0, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(Sensors(s.Word()), "FRL");
    ASSERT_TRUE(IsGood(s.device->None({0x31, 0x04, 0, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(Sensors(s.Word()), "---");
}

TEST(VScannerPaperPath, DoorAndCoverStopTheMotorsAndShowInTheStatusWord)
{
    SteppedScanner s;
    ASSERT_TRUE(IsGood(s.Motor(0x50, 300, 1)));
    ASSERT_TRUE(IsGood(s.device->Out(Cdb10(0xFF, 0x53, 0, 5), {0x44, 0, 0, 0, 0})));
    EXPECT_EQ(s.Outputs() & 0x1FF, 0x144u); // LED byte and the main motor

    s.device->Device().SetDoorOpen(true);
    EXPECT_EQ(s.Word() & (kDoor | kMainOn), kDoor);
    EXPECT_EQ(s.Outputs() & 0x700, 0u);
    EXPECT_TRUE(IsCheck(s.Motor(0x5E, 100, 0), {3, 0x80, 0x01}));
    EXPECT_TRUE(IsGood(s.Motor(0x5E, 0, 0))); // a stop is always taken
    s.device->Device().SetDoorOpen(false);
    EXPECT_EQ(s.Word() & kDoor, 0u);
    EXPECT_TRUE(IsGood(s.Motor(0x5E, 100, 0)));

    s.device->Device().SetCoverOpen(true);
    EXPECT_EQ(s.Word() & (kCover | kPickOn), kCover);
    s.device->Device().SetCoverOpen(false);
    EXPECT_EQ(s.Word() & kCover, 0u);

    struct Case {
        const char* fault;
        uint32_t bit;
    };
    for (const Case& c : {Case{"cover-open", kCover}, Case{"door-open", kDoor}}) {
        SCOPED_TRACE(c.fault);
        VirtualScannerOptions options;
        options.faults = {c.fault};
        SteppedScanner faulty(options);
        EXPECT_EQ(faulty.Word() & (kCover | kDoor), c.bit);
        faulty.device->Device().SetCoverOpen(false);
        faulty.device->Device().SetDoorOpen(false);
        EXPECT_EQ(faulty.Word() & (kCover | kDoor), c.bit); // the fault keeps it open
        EXPECT_TRUE(IsCheck(faulty.Motor(0x50, 100, 0), {3, 0x80, 0x01}));
    }
}

TEST(VScannerImprinter, StatusDischargesAndFaults)
{
    auto components = [](Scanner& device) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < 10; ++i) {
            const Bytes record = device.In(Cdb10(0xFF, 0xCF, i, 24), 24).dataIn;
            if (record == Bytes(24, 0))
                break;
            names.emplace_back(reinterpret_cast<const char*>(record.data()),
                               strnlen(reinterpret_cast<const char*>(record.data()), 16));
        }
        return names;
    };
    const Bytes status = Cdb10(0xFF, 0xD6, 0, 10);
    const Bytes discharge = Cdb10(0xFF, 0xCC, 0, 1);

    Scanner kv70;
    ASSERT_TRUE(IsGood(kv70.Out(discharge, {15})));
    ASSERT_TRUE(IsGood(kv70.Out(discharge, {15})));
    const ScsiResult good = kv70.In(status, 10);
    ASSERT_TRUE(IsGood(good));
    EXPECT_EQ(good.dataIn, (Bytes{0x01, 15, 0x00, 0x00, 0x03, 0xE6, 0, 0, 0, 2}));
    EXPECT_EQ(components(kv70).back(), "IMPRINTER");

    struct Case {
        const char* model;
        const char* fault;
        Expected statusSense; // key 0: good status
        uint8_t byte2, byte3;
        Expected dischargeSense;
        bool listed;
    };
    const Case cases[] = {
        {"KV-70", "imprinter=no-head", {0, 0, 0}, 0x00, 0x20, {4, 0x44, 0}, true},
        {"KV-70", "imprinter=16v-off", {0, 0, 0}, 0x80, 0x00, {4, 0x44, 0}, true},
        {"KV-70", "imprinter=unplugged", {4, 0x44, 0}, 0, 0, {4, 0x44, 0}, false},
        {"KV-30", nullptr, {5, 0x24, 0}, 0, 0, {5, 0x24, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + (c.fault ? c.fault : ""));
        VirtualScannerOptions options;
        options.model = c.model;
        if (c.fault)
            options.faults = {c.fault};
        Scanner device(options);
        const ScsiResult r = device.In(status, 10);
        if (c.statusSense.key == 0) {
            ASSERT_TRUE(IsGood(r));
            EXPECT_EQ(r.dataIn[2], c.byte2);
            EXPECT_EQ(r.dataIn[3], c.byte3);
        } else {
            EXPECT_TRUE(IsCheck(r, c.statusSense));
        }
        EXPECT_TRUE(IsCheck(device.Out(discharge, {15}), c.dischargeSense));
        const std::vector<std::string> names = components(device);
        EXPECT_EQ(std::find(names.begin(), names.end(), "IMPRINTER") != names.end(), c.listed);
    }
}

TEST(VScannerPaperPath, AdChannelsFollowTheMotorsAndTheSheets)
{
    SteppedScanner s;
    auto ad = [&] {
        const ScsiResult r = s.device->In(Cdb10(0xFF, 0x55, 0, 16), 16);
        EXPECT_TRUE(IsGood(r));
        return r.dataIn;
    };
    const Bytes idle = ad();
    EXPECT_EQ(idle[1], 0x5A); // a cold board
    EXPECT_EQ(idle[7], 0x80); // 24 V, nothing running
    EXPECT_EQ(idle[8], 0x08);
    EXPECT_EQ(idle[4], 0xD8); // sheets in the tray over the feed sensor

    ASSERT_TRUE(IsGood(s.Motor(0x50, 300, 0)));
    ASSERT_TRUE(IsGood(s.Motor(0x5E, 300, 0)));
    Bytes running = ad();
    EXPECT_NEAR(running[7], 0x80 - 6, 1); // the supply sags under two motors
    EXPECT_EQ(running[8], 0x30 + 300 / 20);
    EXPECT_EQ(running[9], 0x28 + 300 / 25);
    // The sheet the pick motor takes reaches the registration sensor and the double-feed
    // sensor's level drops through it.
    s.Step(700);
    running = ad();
    EXPECT_EQ(running[5], 0xD0);
    EXPECT_LT(running[2], idle[2]);
    // A minute of the main motor warms the board by 10 counts; it cools when it stops.
    s.Step(60000);
    EXPECT_EQ(ad()[1], 0x5A + 10);
    ASSERT_TRUE(IsGood(s.Motor(0x50, 0, 0)));
    ASSERT_TRUE(IsGood(s.Motor(0x5E, 0, 0)));
    s.Step(60000);
    EXPECT_EQ(ad()[1], 0x5A + 5);
    EXPECT_EQ(ad()[7], 0x80);
}
