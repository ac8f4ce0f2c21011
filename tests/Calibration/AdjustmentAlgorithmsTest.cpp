// The calibration algorithms of the scanner object, each driven by scripted captures into
// the case under test.
#include "Calibration/CalibrationTestSupport.h"
#include "Calibration/ScriptedCaptures.h"

#include "Base/Log.h"
#include "Base/Paths.h"
#include "Calibration/LevelLine.h"

#include <numeric>

namespace {

// White level that the gain search accepts as on target for the feeder. The scripts below return
// it when a side should need no further change.
constexpr int kFeederTarget = 3685;

// The fake transport records a command block as spaced hex text such as "D6 10 00 00 14 00", so
// the first two characters are the operation code.
std::string Op(const FakeTransport::Call& call)
{
    return call.block.substr(0, 2);
}

class Calibration : public ScriptedCaptures {
protected:
    void SetUp() override
    {
        ScriptedCaptures::SetUp();
        scanner->SetCalibrationMode(1, 12, 100);
        // What the adjustments set before they capture, for the searches called alone.
        scanner->Settings().m_duplex = 1;
        scanner->SetWidth(scanner->Settings().MaxWidthAt(100));
        scanner->SetLength(8);
    }
    // Front values from front(r), back values from back(r): each side one flat level.
    void Sides(std::function<uint16_t(const CaptureRequest&)> front,
               std::function<uint16_t(const CaptureRequest&)> back)
    {
        script = [front, back](const CaptureRequest& r) {
            std::vector<uint16_t> v(r.Samples());
            const size_t w = r.Width();
            const size_t run = (r.setting.m_duplex ? 2 : 1) * w;
            for (size_t c = 0; c < r.setting.m_samplesPerPixel; ++c)
                for (size_t x = 0; x < run; ++x)
                    v[c * run + x] = x < w ? front(r) : back(r);
            return v;
        };
    }
    AdjustmentData& A() { return scanner->Adjustment(); }
};

// ---- captures ----

TEST_F(Calibration, CaptureLevelsSendsTheSetUpThenScansAndReadsToTheEnd)
{
    scanner->SetCalibrationMode(3, 12, 200);
    scanner->SetLength(8);
    scanner->Settings().m_duplex = 1;
    scanner->SetWidth(scanner->Settings().MaxWidthAt(200)); // 1701 pixels: odd runs, padded components
    script = [](const CaptureRequest& r) {
        std::vector<uint16_t> v(r.Samples());
        // 7 and 4096 share no factor, so the pattern repeats only after 4096 samples. A swapped
        // side, a shifted plane or a misplaced padding byte therefore shows up as a wrong value.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = uint16_t((i * 7) % 4096);
        return v;
    };
    LevelLine line;
    scanner->CaptureLevels(line, true);
    std::vector<std::string> ops;
    for (const auto& c : sti().calls)
        ops.push_back(Op(c));
    // Three mode pages come first, then one window for each side, then E1, the scan and the read.
    // The indexes into calls below rely on this order.
    EXPECT_EQ(ops, (std::vector<std::string>{"D6", "D6", "D6", "24", "24", "E1", "1B", "28"}));
    // The mode data begin with a four-byte header, so byte 4 is the page code. In the window data
    // an eight-byte header comes first, so byte 8 is the window identifier: 0 for the front, 1 for
    // the back.
    EXPECT_EQ(sti().calls[0].data[4], 0x32);
    EXPECT_EQ(sti().calls[0].data[10] & 0x20, 0); // full length cleared
    EXPECT_EQ(sti().calls[1].data[4], 0x36);
    EXPECT_EQ(sti().calls[2].data[4], 0x30);
    EXPECT_EQ(sti().calls[2].data[6], 0);
    EXPECT_EQ(sti().calls[3].data[8], 0);
    EXPECT_EQ(sti().calls[4].data[8], 1);
    EXPECT_EQ(sti().calls[6].data, std::vector<uint8_t>({0, 1}) /* capture kind 0 */);
    // The line comes back in the layout it was made in: per plane front, then back.
    ASSERT_EQ(line.Size(), 2u * 3 * 1701);
    EXPECT_EQ(line.LineCount(), 1);
    for (size_t i = 0; i < line.Size(); ++i)
        ASSERT_EQ(line[i], (i * 7) % 4096) << i;

    sti().calls.clear();
    // With false the pages and windows are not sent again, which leaves three commands beginning
    // with E1. A search can so repeat captures cheaply, but the set-up must already be in place.
    scanner->CaptureLevels(line, false);
    ASSERT_EQ(sti().calls.size(), 3u);
    EXPECT_EQ(Op(sti().calls[0]), "E1");
}

TEST_F(Calibration, CaptureOfLessThanOneLineIsAnErrorAndKeepsTheLine)
{
    // Length 0 gives no complete line. The call must fail before it touches its output, so a
    // caller still holds the previous line after the error.
    scanner->SetLength(0);
    LevelLine line(std::vector<uint32_t>{1, 2, 3}, 1);
    EXPECT_NE(ErrorOf([&] { scanner->CaptureLevels(line, false); }), "");
    EXPECT_EQ(line.Values(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(Calibration, ScanModeResetClearsBit40OfByte10AndIgnoresErrors)
{
    // Only D5, the read of the page, gets data here; other commands succeed with an empty answer.
    // The page has 0x7F in byte 10, so a change to any other bit of that byte would be noticed.
    sti().answerFor = [](const FakeTransport::Call& call) -> std::optional<FakeTransport::Answer> {
        if (Op(call) != "D5")
            return FakeTransport::Answer{};
        std::vector<uint8_t> page(20, 0);
        page[4] = 0x32;
        page[10] = 0x7F;
        return FakeTransport::Answer{page, {}};
    };
    scanner->ResetScanModePage();
    ASSERT_EQ(sti().calls.size(), 2u);
    // The page just read is written back whole: 0x14 is its 20 bytes, and 0x7F without bit 0x40
    // gives 0x3F.
    EXPECT_EQ(sti().calls[1].block, "D6 10 00 00 14 00");
    EXPECT_EQ(sti().calls[1].data[10], 0x3F);
    EXPECT_EQ(sti().calls[1].data[4], 0x32);

    sti().calls.clear();
    sti().answerFor = nullptr;
    // Sense 5/0x24/0 rejects the read of the page. Without a page there is nothing to write back,
    // so the reset stops after one command and throws nothing.
    sti().QueueError(SenseError(5, 0x24, 0));
    scanner->ResetScanModePage();
    EXPECT_EQ(sti().calls.size(), 1u);
}

// ---- offset and gain ----

TEST_F(Calibration, OffsetRuleFromTheBlackFloor)
{
    struct Case {
        uint16_t floor;
        uint8_t gain;
        uint8_t offset;
        int samplesPerPixel = 1;
    };
    // In colour the line holds each plane's front, then its back: the front floor is that
    // of the three front parts, which plain halves of the line would mix with back parts.
    for (const Case& c :
         {Case{150, 0, 10}, Case{10, 0, 10}, Case{200, 0, 10}, Case{300, 0, 70}, Case{300, 100, 49},
          Case{4095, 0, 255}, Case{300, 0, 70, 3}, Case{4095, 0, 255, 3}}) {
        SCOPED_TRACE(std::to_string(c.floor) + (c.samplesPerPixel == 3 ? " colour" : " gray"));
        scanner->SetCalibrationMode(c.samplesPerPixel, 12, 100);
        Sides([&](const CaptureRequest&) { return c.floor; },
              [](const CaptureRequest&) { return uint16_t(150); });
        A().m_currentGain = {c.gain, 0, 77};
        scanner->OffsetAdjustment();
        EXPECT_EQ(A().m_currentOffset, (AnaproTriple{c.offset, 10, 0}));
        EXPECT_EQ(A().m_adjustedOffset, A().m_currentOffset);
        EXPECT_EQ(A().m_currentGain.Channel(3), 77);
        EXPECT_EQ(scanner->CalibrationData().m_blackFloor[0], c.floor);
        EXPECT_EQ(scanner->CalibrationData().m_blackFloor[1], 150);
        EXPECT_EQ(requests.back().windowId, 255);
        EXPECT_EQ(requests.back().Offset(1), 10); // captured with the start offset
        // The LED adjustment's black floor divides the line the same way.
        scanner->CalibrationData().m_blackFloor = {};
        scanner->MeasureBlackFloor(12, 13);
        EXPECT_EQ(requests.back().Offset(1), 12);
        EXPECT_EQ(requests.back().Offset(2), 13);
        EXPECT_EQ(scanner->CalibrationData().m_blackFloor[0], c.floor);
        EXPECT_EQ(scanner->CalibrationData().m_blackFloor[1], 150);
    }
}

TEST_F(Calibration, FloorBelowTheMinimumFailsTheOffsetSearch)
{
    Sides([](const CaptureRequest&) { return uint16_t(40); },
          [](const CaptureRequest&) { return uint16_t(9); });
    EXPECT_EQ(ErrorOf([&] { scanner->OffsetSearch(12); }), "Adjustment failed.");
    EXPECT_EQ(A().m_currentOffset, (AnaproTriple{12, 12, 12}));
}

TEST_F(Calibration, GainSearchFollowsTheGainModel)
{
    // Front: 1842 at the start gain, the target once amplified; back: saturated at first,
    // then on target. Channel 3 takes no part on the feeder.
    script = nullptr;
    Sides([](const CaptureRequest& r) { return uint16_t(r.Gain(1) == 35 ? 1842 : kFeederTarget); },
          [](const CaptureRequest& r) { return uint16_t(r.index == 0 ? 4095 : kFeederTarget); });
    A().m_adjustedGain.Channel(3) = 77; // current when the search starts
    scanner->GainAdjustment();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].windowId, 254);
    EXPECT_EQ(requests[0].Gain(1), 35);
    // q = (335 x 300 x 1842 / 3685) / 335 = 149: gain 186, kept when on target.
    EXPECT_EQ(requests[1].Gain(1), 186);
    EXPECT_EQ(requests[1].Gain(2), 35);
    EXPECT_EQ(A().m_currentGain, (AnaproTriple{186, 35, 77}));
    EXPECT_EQ(A().m_adjustedGain, A().m_currentGain);
}

// Every capture of the search sends each channel's g, which starts at the low limit for
// all three; a channel that takes no part keeps the gain it had before the search: the
// search stores only the gains of the channels that take part (and the third gain of the
// feeder stays unchanged).
TEST_F(Calibration, GainSearchStoresOnlyTheChannelsThatTakePart)
{
    struct Case {
        const char* name;
        uint16_t sensorPath;
        int samplesPerPixel;
        AnaproTriple before, after;
    };
    for (const Case& c : {Case{"feeder", 16, 1, {9, 9, 77}, {35, 35, 77}},
                          Case{"flatbed gray", 32, 1, {66, 9, 9}, {66, 35, 35}},
                          Case{"flatbed colour", 32, 3, {9, 9, 77}, {35, 35, 35}}}) {
        SCOPED_TRACE(c.name);
        requests.clear();
        scanner->SetCalibrationMode(c.samplesPerPixel, 12, 100);
        scanner->Settings().m_SensorPath = c.sensorPath;
        // On target at the start gain: done in the second pass.
        script = [](const CaptureRequest& r) {
            return Flat(r, uint16_t(r.setting.m_SensorPath == 32 ? 4000 : kFeederTarget));
        };
        A().m_adjustedGain = c.before;
        scanner->GainAdjustment();
        ASSERT_EQ(requests.size(), 2u);
        for (const CaptureRequest& r : requests)
            for (int channel = 1; channel <= 3; ++channel)
                EXPECT_EQ(r.Gain(channel), 35) << channel;
        EXPECT_EQ(A().m_currentGain, c.after);
        EXPECT_EQ(A().m_adjustedGain, c.after);
    }
}

TEST_F(Calibration, GainSearchOnTargetIsDoneInTheSecondPass)
{
    Sides([](const CaptureRequest&) { return uint16_t(kFeederTarget); },
          [](const CaptureRequest&) { return uint16_t(kFeederTarget); });
    scanner->GainSearch(35, 255);
    // A first reading on target does not end the search by itself; a second capture at the same
    // gain confirms it. Two captures are thus the least to expect here.
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(A().m_currentGain.Channel(1), 35);
}

TEST_F(Calibration, GainThatNeverComesWithinItsLimitsFailsAfterThePassLimit)
{
    // Above the target but below saturation at every gain: each pass lowers the gain.
    Sides([](const CaptureRequest&) { return uint16_t(4000); },
          [](const CaptureRequest&) { return uint16_t(kFeederTarget); });
    EXPECT_EQ(ErrorOf([&] { scanner->GainSearch(35, 255); }), "Adjustment failed.");
    // The back is on target throughout, so the front alone keeps the search going until the limit
    // of 32 captures. Unlike the LED search, running out of passes is an error here.
    EXPECT_EQ(requests.size(), 32u);
}

TEST_F(Calibration, AnaproAdjustmentRunsOffsetGainOffset)
{
    StartTestLog();
    A().m_adjustedLeds.Front.Green = 500;
    A().m_adjustedGain.Channel(3) = 77;
    A().Gain(ImageMode::Emboss).Channel(1) = 9;
    Sides([](const CaptureRequest& r) { return uint16_t(r.windowId == 255 ? 60 : kFeederTarget); },
          [](const CaptureRequest& r) { return uint16_t(r.windowId == 255 ? 60 : kFeederTarget); });
    scanner->AnaproAdjustment();
    std::vector<int> kinds;
    for (const CaptureRequest& r : requests)
        kinds.push_back(r.windowId);
    EXPECT_EQ(kinds, (std::vector<int>{255, 254, 254, 255}));
    EXPECT_EQ(requests[1].Led(0, 1), 500); // the adjusted LEDs light the gain search
    EXPECT_EQ(A().m_currentGain, A().m_adjustedGain);
    EXPECT_EQ(A().m_adjustedGain.Channel(3), 77); // the feeder's third channel takes no part
    EXPECT_EQ(A().Gain(ImageMode::Emboss).Channel(1), 0);
    const std::string log = LogText();
    EXPECT_NE(log.find("Gain Gray  Front (0)\r\n"), std::string::npos);
    EXPECT_NE(log.find("Gain Emboss Front(0)\r\n"), std::string::npos);
    EXPECT_NE(log.find("Gain Adjustment Front(35), Back(35)\r\n"), std::string::npos);
}

// ---- LED ----

// Dark 50; lit 50 + the sum of the side's LED on-times (colour: of the plane's colour).
std::vector<uint16_t> LinearLeds(const CaptureRequest& r, double frontFactor = 1.0)
{
    std::vector<uint16_t> v(r.Samples());
    const size_t w = r.Width();
    const size_t components = r.setting.m_samplesPerPixel;
    // In gray all six LEDs of a side add to the one plane. In colour, LEDs 0 and 3 light the first
    // plane, 1 and 4 the second, 2 and 5 the third. Each plane is filled as a front and a back
    // run, so use this with duplex captures only.
    for (size_t c = 0; c < components; ++c)
        for (int side = 0; side < 2; ++side) {
            double light = 0;
            if (r.windowId != 255)
                for (int led = 0; led < 6; ++led)
                    if (components == 1 || size_t(led % 3) == c)
                        light += r.Led(side, led);
            if (side == 0)
                light *= frontFactor;
            // Clipped at 4095 like a 12-bit sensor. One LED at 200 reads 250, so without a front
            // factor a level above the floor equals the on-time, and expected on-times can be read
            // straight from the targets.
            const auto level = uint16_t(std::min(50.0 + light, 4095.0));
            for (size_t x = 0; x < w; ++x)
                v[c * 2 * w + size_t(side) * w + x] = level;
        }
    return v;
}

TEST_F(Calibration, LedTargetsFromTheSaturationLevel)
{
    // All LEDs at 8191 read 3000: colour target 1500, gray 400, 133 and 1. A back red
    // plane that reads 2000 at full light lowers the back's targets only: the saturation
    // of a side is the weakest of its own three plane parts.
    struct Case {
        const char* name;
        int samplesPerPixel;
        uint16_t backRedSaturation;
        LedBlock front, back;
    };
    const LedBlock gray = {133, 400, 1, 133, 400, 1, 0};
    const LedBlock colour = {1500, 1500, 1500, 1500, 1500, 1500, 0};
    const LedBlock weaker = {1000, 1000, 1000, 1000, 1000, 1000, 0};
    for (const Case& c : {Case{"gray", 1, 3000, gray, gray}, Case{"colour", 3, 3000, colour, colour},
                          Case{"colour, back red weaker", 3, 2000, colour, weaker}}) {
        SCOPED_TRACE(c.name);
        scanner->SetCalibrationMode(c.samplesPerPixel, 12, 100);
        A().m_adjustedLeds = {};
        script = [&c](const CaptureRequest& r) {
            if (r.Led(0, 0) != 8191)
                return LinearLeds(r);
            std::vector<uint16_t> v = Flat(r, 3000);
            for (size_t x = r.Width(); x < 2 * r.Width(); ++x)
                v[x] = c.backRedSaturation; // the back part of the first plane
            return v;
        };
        scanner->LedAdjustment();
        EXPECT_EQ(A().m_adjustedLeds.Front, c.front);
        EXPECT_EQ(A().m_adjustedLeds.Back, c.back);
        // The last pair searched stays current, every other LED is off.
        EXPECT_EQ(A().m_currentLeds.Front, (LedBlock{c.front.Red, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(scanner->Settings().m_imageComposition, c.samplesPerPixel == 1 ? 2 : 5);
    }
}

TEST_F(Calibration, LedAdjustmentMeasuresFloorAndSaturationBeforeSearching)
{
    StartTestLog();
    script = [](const CaptureRequest& r) { return r.Led(0, 0) == 8191 ? Flat(r, 3000) : LinearLeds(r); };
    scanner->LedAdjustment();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].windowId, 255); // offset search
    EXPECT_EQ(requests[0].Gain(1), 1);
    EXPECT_EQ(requests[1].windowId, 255); // black floor with the offsets found
    EXPECT_EQ(requests[2].windowId, 254); // saturation: every LED at 8191
    EXPECT_EQ(requests[2].Led(1, 5), 8191);
    // LED 5 is searched first, and the test above finds LED 0 still lit at the end, so the LEDs
    // are worked through from the last to the first.
    EXPECT_EQ(requests[3].Led(0, 5), 200); // the first run starts at the gray start level
    EXPECT_EQ(scanner->CalibrationData().m_blackFloor[0], 50);
    const std::string log = LogText();
    EXPECT_NE(log.find("Sensor Saturate Level Front = 3000\r\n"), std::string::npos);
    EXPECT_NE(log.find("Resolution = 100\r\n"), std::string::npos);
    EXPECT_NE(log.find("SaturateLevel : Front = 3000, Back = 3000\r\n"), std::string::npos);
    EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Offset Adjustment ...", "LED Adjustment..."}));
}

TEST_F(Calibration, FlatbedHasNoLedAdjustment)
{
    scanner->Settings().m_SensorPath = 32;
    // A copy, not the reference from A(), or the comparison below would compare the data with
    // themselves.
    const AdjustmentData before = A();
    scanner->LedAdjustment();
    EXPECT_TRUE(sti().calls.empty());
    EXPECT_EQ(A(), before);
}

TEST_F(Calibration, LedSearchSideRules)
{
    scanner->CalibrationData().m_blackFloor = {50, 50, 0};
    scanner->Settings().m_duplex = 1;
    scanner->Settings().m_CaptureKind = 253;

    // A front LED too weak for its target ends at 8191 in pass 2 while the back goes on.
    script = [](const CaptureRequest& r) {
        auto v = LinearLeds(r, 0.01);
        // back: the level lags the on-time, so the search needs several passes
        for (size_t x = r.Width(); x < 2 * r.Width(); ++x)
            v[x] = uint16_t(std::min(4095.0, 50.0 + 0.9 * r.Led(1, 4) + 30));
        return v;
    };
    scanner->LedSearch(400, 400, 31, 32);
    EXPECT_EQ(requests[1].Led(0, 4), 8191);
    ASSERT_GT(requests.size(), 3u);
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].Led(0, 4), 8191);
    EXPECT_NE(requests[2].Led(1, 4), requests[1].Led(1, 4));
    EXPECT_EQ(A().m_currentLeds.Front.OppositeGreen, 8191);
    EXPECT_EQ(A().m_currentLeds.Back.OppositeGreen, requests.back().Led(1, 4));

    // A side whose first capture is not above its floor starts from start x target;
    // one that falls below its floor later is done at once with the value then in force.
    requests.clear();
    script = [](const CaptureRequest& r) {
        auto v = Flat(r, 40);
        if (r.index == 0)
            for (size_t x = r.Width(); x < 2 * r.Width(); ++x)
                v[x] = 250; // back in pass 1: d = 200
        return v;
    };
    scanner->LedSearch(400, 400, 31, 32);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Led(0, 4), 8191);            // 200 x 400 / 1, at most 8191
    EXPECT_EQ(requests[1].Led(1, 4), 200 * 400 / 200); // kept: pass 2 fell below the floor
    EXPECT_EQ(A().m_currentLeds.Back.OppositeGreen, 400);
}

TEST_F(Calibration, LedSearchStopsAfter32PassesWithTheValuesOfTheLastPass)
{
    scanner->CalibrationData().m_blackFloor = {50, 50, 0};
    scanner->Settings().m_duplex = 1;
    // Twice as bright as wanted whatever the on-time: the value only ever goes down.
    script = [](const CaptureRequest& r) { return Flat(r, 850); };
    scanner->LedSearch(400, 400, 25, 26);
    // Reaching the pass limit is not an error for the LEDs: the search returns normally, and the
    // on-times of the last capture stay in force.
    ASSERT_EQ(requests.size(), 32u);
    EXPECT_EQ(A().m_currentLeds.Front.Green, requests.back().Led(0, 1));
    EXPECT_EQ(A().m_currentLeds.Back.Green, requests.back().Led(1, 1));
}

// ---- level checks and bit adjustment ----

TEST_F(Calibration, CheckRangeReportsTheMaximumFirst)
{
    StartTestLog();
    const LevelLine line(std::vector<uint32_t>{0, 500, 9000}, 1);
    // The line breaks both limits, with 0 below 100 and 9000 above 8190. Only the maximum is
    // reported, since the check stops at the first failure; the last expectation of this test
    // relies on it.
    EXPECT_FALSE(scanner->CheckRange(line, 100, 8190, 0, -1));
    // Start 1 leaves out the 0, and length -1 means up to the end. 9000 against a maximum of 9000
    // passes, so the limit itself is allowed.
    EXPECT_TRUE(scanner->CheckRange(line, 100, 9000, 1, -1));
    EXPECT_FALSE(scanner->CheckRange(line, 600, 9000, 1, 1));
    const std::string log = LogText();
    EXPECT_NE(log.find("Check Range Min = 100, Max = 8190, Start = 0, Length = -1\r\n"), std::string::npos);
    EXPECT_NE(log.find("Check Range - Max Error = 9000\r\n"), std::string::npos);
    EXPECT_NE(log.find("Check Range - Min Error = 500\r\n"), std::string::npos);
    EXPECT_EQ(log.find("Check Range - Min Error = 0"), std::string::npos);
}

// One scripted fault and the error text it must raise; an empty text means that the adjustment
// succeeds.
struct BitCase {
    const char* name;
    int samplesPerPixel;
    // (window id, side, plane, x) -> level
    std::function<uint16_t(uint8_t, int, size_t, size_t)> level;
    const char* error;
};

TEST_F(Calibration, BitAdjustmentChecksInOrderWithTheirTexts)
{
    const auto normal = [](uint8_t id, int, size_t, size_t) { return uint16_t(id == 255 ? 150 : 3500); };
    const BitCase cases[] = {
        {"all well", 1, normal, ""},
        {"black 0 in front", 1,
         [&](uint8_t id, int side, size_t, size_t x) {
             return uint16_t(id == 255 && side == 0 && x == 3 ? 0 : normal(id, side, 0, x));
         },
         "Black Level Error - Front"},
        {"black 0 in back", 1,
         [&](uint8_t id, int side, size_t, size_t x) {
             return uint16_t(id == 255 && side == 1 && x == 0 ? 0 : normal(id, side, 0, x));
         },
         "Black Level Error - Back"},
        {"white = black", 1,
         [&](uint8_t id, int side, size_t, size_t x) {
             return uint16_t(side == 0 && x == 9 ? 150 : normal(id, side, 0, x));
         },
         "White Level Error - Front"},
        // Colour: each side's black is its parts of the three planes.
        {"colour black 0 in the back of red", 3,
         [&](uint8_t id, int side, size_t plane, size_t x) {
             return uint16_t(id == 255 && side == 1 && plane == 0 && x == 2 ? 0 : normal(id, side, plane, x));
         },
         "Black Level Error - Back"},
        {"colour black 0 in the front of blue", 3,
         [&](uint8_t id, int side, size_t plane, size_t x) {
             return uint16_t(id == 255 && side == 0 && plane == 2 && x == 2 ? 0 : normal(id, side, plane, x));
         },
         "Black Level Error - Front"},
        // Colour: the planes are tested from the last: blue back fails before red front.
        {"colour blue back and red front", 3,
         [&](uint8_t id, int side, size_t plane, size_t x) {
             const bool bad = id == 254 && ((plane == 2 && side == 1) || (plane == 0 && side == 0)) && x == 1;
             return uint16_t(bad ? 200 : normal(id, side, plane, x));
         },
         "White Level Error - Back"},
    };
    for (const BitCase& c : cases) {
        SCOPED_TRACE(c.name);
        scanner->SetCalibrationMode(c.samplesPerPixel, 12, 100);
        script = [&c](const CaptureRequest& r) {
            std::vector<uint16_t> v(r.Samples());
            const size_t w = r.Width();
            for (size_t p = 0; p < r.setting.m_samplesPerPixel; ++p)
                for (int side = 0; side < 2; ++side)
                    for (size_t x = 0; x < w; ++x)
                        v[p * 2 * w + size_t(side) * w + x] = c.level(r.windowId, side, p, x);
            return v;
        };
        EXPECT_EQ(ErrorOf([&] { scanner->BitAdjustment(); }), c.error);
    }
}

TEST_F(Calibration, BitAdjustmentKeepsTheLinesAndMakesCoefficients)
{
    A().m_adjustedLeds.Front.Red = 321;
    A().m_adjustedGain = {40, 41, 0};
    A().m_adjustedOffset = {11, 12, 0};
    // Black 1; white 1 + 4094 at x 0, + 2047 at x 1, equal to black at x 2, else 1 + 2000.
    script = [](const CaptureRequest& r) {
        std::vector<uint16_t> v(r.Samples(), 1);
        if (r.windowId == 254)
            for (size_t i = 0; i < v.size(); ++i)
                v[i] = uint16_t(i % r.Width() == 0   ? 4095
                                : i % r.Width() == 1 ? 2048
                                : i % r.Width() == 2 ? 1
                                                     : 2001);
        return v;
    };
    SetSetting("WhiteDataLevelCheck", 0);
    scanner->BitAdjustment();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].windowId, 255);
    EXPECT_EQ(requests[0].Led(0, 0), 0);
    EXPECT_EQ(requests[0].Gain(1), 40);
    EXPECT_EQ(requests[1].windowId, 254);
    EXPECT_EQ(requests[1].Led(0, 0), 321);
    EXPECT_EQ(requests[1].Offset(2), 12);
    const CalibrationState& cal = scanner->CalibrationData();
    EXPECT_EQ(cal.m_savedBlackLine[0], 1u);
    EXPECT_EQ(cal.m_savedWhiteLine[0], 4095u);
    EXPECT_EQ(cal.m_shading[0], 256u);
    EXPECT_EQ(cal.m_shading[1], 512u);
    EXPECT_EQ(cal.m_shading[2], 0u);
    EXPECT_EQ(cal.m_shading[3], 256u * 4094 / 2000);
    EXPECT_EQ(cal.m_netWhiteParts.size(), 1u);
}

TEST_F(Calibration, BitAdjustmentSkipsIgnoredPixelsAndChecksThatAreOff)
{
    // Front positions 0..4 are dark in the white capture.
    script = [](const CaptureRequest& r) {
        std::vector<uint16_t> v(r.Samples(), r.windowId == 255 ? 100 : 3000);
        if (r.windowId == 254)
            for (size_t x = 0; x < 5; ++x)
                v[x] = 100;
        return v;
    };
    EXPECT_EQ(ErrorOf([&] { scanner->BitAdjustment(); }), "White Level Error - Front");
    // A failed white check leaves white - black, no coefficients.
    EXPECT_EQ(scanner->CalibrationData().m_shading[0], 0u);
    // 3000 - 100: the subtraction has already been done in place when the check fails, so after
    // this error the shading line must not be used as coefficients.
    EXPECT_EQ(scanner->CalibrationData().m_shading[5], 2900u);
    // Five ignored pixels cover exactly the dark positions 0 to 4, so the same captures now pass.
    SetSetting("IgnorePixelsFront", 5);
    EXPECT_EQ(ErrorOf([&] { scanner->BitAdjustment(); }), "");
    SetSetting("IgnorePixelsFront", 4);
    SetSetting("WhiteDataLevelCheck", 0);
    SetSetting("BlackDataLevelCheck", 0);
    // All samples are 0 in both captures, which would fail the black check and the white check
    // alike. Success shows that each setting really turns its check off.
    script = [](const CaptureRequest& r) { return Flat(r, 0); };
    EXPECT_EQ(ErrorOf([&] { scanner->BitAdjustment(); }), "");
}

TEST_F(Calibration, BitAdjustmentDumpsItsLinesWhenTheDumpFlagIsSet)
{
    StartTestLog();
    scanner->SetDumpFlag(true);
    script = [](const CaptureRequest& r) { return Flat(r, r.windowId == 255 ? 100 : 2147); };
    scanner->BitAdjustment();
    const std::string temp = Paths::TempDirectory();
    const std::string black = TestEnvironment::ReadFile(temp + "Black.txt");
    EXPECT_EQ(black.substr(0, 10), "100\r\n100\r\n");
    // One value a line: three digits with carriage return and line feed make 5 bytes for each
    // sample.
    EXPECT_EQ(black.size(), 5u * scanner->CalibrationData().m_blackLine.Size());
    EXPECT_EQ(TestEnvironment::ReadFile(temp + "Shading.txt").substr(0, 6), "2147\r\n");
    // 2147 - 100 = 2047 gives 256 x 4094 / 2047 = 512. The whole line is equally bright, so 4094
    // is a fixed reference and not the brightest pixel found. Shading.txt, in contrast, holds the
    // white levels as captured.
    EXPECT_EQ(TestEnvironment::ReadFile(temp + "whiteR.txt").substr(0, 5), "512\r\n");
    EXPECT_NE(LogText().find("Dump Text " + temp + "whiteR.txt\r\n"), std::string::npos);
}

TEST_F(Calibration, ConnectCheckThresholdAndRestoredSettings)
{
    for (uint16_t darkest : {uint16_t(1200), uint16_t(1199)}) {
        SCOPED_TRACE(darkest);
        requests.clear();
        scanner->SetCalibrationMode(1, 12, 300);
        const CSetting before = scanner->Settings();
        script = [darkest](const CaptureRequest& r) {
            auto v = Flat(r, 3000);
            v[r.Samples() - 1] = darkest; // the last back pixel of the blue plane
            return v;
        };
        const std::string error = ErrorOf([&] { scanner->ConnectCheck(); });
        EXPECT_EQ(error,
                  darkest == 1200
                      ? ""
                      : "Image sensor connect check error.\n Please check connector and shading paper.");
        EXPECT_EQ(scanner->Settings(), before);
        ASSERT_GE(requests.size(), 1u);
        const CaptureRequest& r = requests[0];
        EXPECT_EQ(r.setting.m_xResolution, 100);
        EXPECT_EQ(r.setting.m_samplesPerPixel, 3);
        EXPECT_EQ(r.Gain(1), 100);
        EXPECT_EQ(r.Led(0, 0), 8191);
        EXPECT_EQ(r.Led(0, 3), 0);
        if (darkest == 1200) {
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].Led(1, 5), 8191);
            EXPECT_EQ(requests[1].Led(1, 2), 0);
        }
    }
}

TEST_F(Calibration, AnaproRegisterDumpGoesToTheLog)
{
    StartTestLog();
    sti().answerFor = [](const FakeTransport::Call& call) -> std::optional<FakeTransport::Answer> {
        if (call.block.rfind("FF 00 10", 0) == 0) {
            std::vector<uint8_t> regs(32);
            // The byte values run from F0 to FF and then wrap to 00, which is the sequence the log
            // line must show in order.
            std::iota(regs.begin(), regs.end(), uint8_t(0xF0));
            return FakeTransport::Answer{regs, {}};
        }
        // The two word reads differ only in their address: the one with 05 FF FF C2 gets the port
        // value, the other the bypass mode. Each is logged with its first byte as the high one, so
        // 4C 21 appears as 4C21.
        if (Op(call) == "3B")
            return FakeTransport::Answer{call.block.find("05 FF FF C2") != std::string::npos
                                             ? std::vector<uint8_t>{0x4C, 0x21}
                                             : std::vector<uint8_t>{0x00, 0x01},
                                         {}};
        return FakeTransport::Answer{};
    };
    scanner->DumpAnaproRegisters();
    const std::string log = LogText();
    EXPECT_NE(log.find("Anapro Dump->\r\n"), std::string::npos);
    EXPECT_NE(log.find(": F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF 00 01 "), std::string::npos);
    EXPECT_NE(log.find("SH PortB = 4C21\r\n"), std::string::npos);
    EXPECT_NE(log.find("Bypass Mode = 0001\r\n"), std::string::npos);
    EXPECT_NE(log.find("Anapro Dump<-\r\n"), std::string::npos);
}

} // namespace
