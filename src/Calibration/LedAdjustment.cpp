// LED adjustment of the scanner object: the on-times of the six sensor LEDs per side
// that bring the white sheet to a target derived from the sensor's saturation level.
#include "Calibration/Scanner.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "Calibration/CaptureLayout.h"
#include "DeviceLink/CmdError.h"

#include <algorithm>
#include <cstdlib>

namespace {
// Upper limit for an LED value: the saturation measurement uses it for all LEDs, and the search
// cuts its results to it.
constexpr int32_t kMaxLed = 8191;
constexpr int32_t kMaxLedPasses = 32;
constexpr int32_t kCompositionGray = 2;
constexpr int32_t kCompositionColour = 5;
} // namespace

// Measures black first, then the level at full light, and derives a target per side from the
// latter. Six runs then search one front and back LED pair at a time. The flatbed path returns
// before anything is sent.
void CScanner::LedAdjustment()
{
    CSetting& s = m_setting;
    if (s.m_SensorPath == 32)
        return;
    // Targets exist for gray and colour only; nothing is sent for another composition.
    if (s.m_imageComposition != kCompositionGray && s.m_imageComposition != kCompositionColour)
        throw CCmdError(Translate("The LED adjustment needs a gray or colour image composition."));

    SetCaptureGeometry(true, kCaptureLed);
    // Kept so that the runs below work with these values, whatever the offset and saturation
    // measurements leave in the settings; LedSearch reads the sample count from there.
    const int32_t composition = s.m_imageComposition;
    const uint16_t samplesPerPixel = s.m_samplesPerPixel;

    for (int32_t id : {14, 16, 15})
        SetScanParameter(id, 0);
    for (int32_t id : {18, 20, 19})
        SetScanParameter(id, 1);
    SetAllLeds(0);
    ClearDropOutAndEmphasis();

    // Replaces the gain of 1 set just above. The black and light captures that follow are meant to
    // share these gains, so that floors and targets are comparable.
    SetScanParameter(18, CalibrationSetting("FrontFBRedDefaultGain", 1));
    SetScanParameter(20, CalibrationSetting("BackFBBlueGrayEvenDefaultGain", 1));
    SetScanParameter(19, CalibrationSetting("FBGreenGrayOddDefaultGain", 1));

    // Both black measurements must come before MeasureSaturation, which switches parameter 11 to
    // the LED capture.
    OffsetAdjustment();
    MeasureBlackFloor(m_adjustment.m_currentOffset.Channel(1), m_adjustment.m_currentOffset.Channel(2));

    PostStatus("LED Adjustment...");
    const auto [saturationFront, saturationBack] = MeasureSaturation();
    LogPrintf("Resolution = %d\r\n", int(s.m_xResolution));
    LogPrintf("SaturateLevel : Front = %d, Back = %d\n", saturationFront, saturationBack);

    // rate x saturation is exact; the factor is applied in double precision and the
    // result truncated toward zero.
    const bool colour = composition == kCompositionColour;
    const double factor = colour ? 0.005 : 0.0016666666666666666;
    const int32_t rateFront = colour ? CalibrationSetting("SensorSaturateRateColorFront", 100)
                                     : CalibrationSetting("SensorSaturateRateGrayFront", 80);
    const int32_t rateBack = colour ? CalibrationSetting("SensorSaturateRateColorBack", 100)
                                    : CalibrationSetting("SensorSaturateRateGrayBack", 80);
    const auto target = [factor](int32_t rate, int32_t saturation) {
        // The product is formed in 64 bits so that a large configured rate cannot overflow. In
        // colour, rate 100 and saturation 3000 give 300000 * 0.005 = 1500.
        return int32_t(double(int64_t(rate) * saturation) * factor);
    };
    const int32_t tFront = target(rateFront, saturationFront);
    const int32_t tBack = target(rateBack, saturationBack);
    const int32_t divisor = colour ? 1 : 3;

    s.m_imageComposition = composition;
    s.m_samplesPerPixel = samplesPerPixel;

    struct Run {
        int32_t idFront, idBack;
        bool oneInGray; // gray target 1 instead of T
        bool divided;   // T / D
    };
    // In colour all six runs aim at the full target T. In gray, with T = 400, blue aims at 1,
    // green at 400 and red at 400 / 3 = 133.
    static constexpr Run kRuns[6] = {
        {33, 34, true, false},  // OppositeBlue
        {31, 32, false, false}, // OppositeGreen
        {29, 30, false, true},  // OppositeRed
        {27, 28, true, false},  // Blue
        {25, 26, false, false}, // Green
        {23, 24, false, true},  // Red
    };
    for (const Run& run : kRuns) {
        // Darkens the LEDs of the previous run, so the reading comes from the pair being searched
        // alone.
        SetAllLeds(0);
        ClearDropOutAndEmphasis();
        auto runTarget = [&](int32_t t) {
            if (run.oneInGray && !colour)
                return 1;
            return run.divided ? t / divisor : t;
        };
        LedSearch(runTarget(tFront), runTarget(tBack), run.idFront, run.idBack);

        const LedPair& current = m_adjustment.m_currentLeds;
        LedPair& adjusted = m_adjustment.m_adjustedLeds;
        // Zero fields are skipped so that the LEDs switched off in this run do not wipe the values
        // earlier runs have stored.
        auto copyNonZero = [](const LedBlock& from, LedBlock& to) {
            for (auto field : {&LedBlock::Red, &LedBlock::Green, &LedBlock::Blue, &LedBlock::OppositeRed,
                               &LedBlock::OppositeGreen, &LedBlock::OppositeBlue})
                if (from.*field != 0)
                    to.*field = from.*field;
        };
        copyNonZero(current.Front, adjusted.Front);
        copyNonZero(current.Back, adjusted.Back);
    }
}

// Lights all LEDs at the limit and returns the darkest sample per side, so the weakest pixel sets
// the scale for the targets. The LEDs are off again on return.
std::pair<int32_t, int32_t> CScanner::MeasureSaturation()
{
    SetAllLeds(kMaxLed);
    SetScanParameter(11, kCaptureLed);
    LevelLine line;
    CaptureLevels(line, true);
    const auto [front, back] = CaptureLayout::Sides(line, m_setting.m_samplesPerPixel);
    const auto saturationFront = int32_t(front.MinOf().value);
    const auto saturationBack = int32_t(back.MinOf().value);
    LogPrintf("Sensor Saturate Level Front = %d\n", saturationFront);
    LogPrintf("Sensor Saturate Level Back = %d\n", saturationBack);
    SetAllLeds(0);
    return {saturationFront, saturationBack};
}

// Searches front and back together, sharing the captures. The first pass scales the start value in
// proportion to the target; later passes correct it in steps that shrink near the target. Running
// out of passes is not an error.
void CScanner::LedSearch(int32_t targetFront, int32_t targetBack, int32_t idFront, int32_t idBack)
{
    const uint16_t samplesPerPixel = m_setting.m_samplesPerPixel;
    int32_t startFront = 0;
    int32_t startBack = 0;
    if (samplesPerPixel == 1) {
        startFront = CalibrationSetting("SensorGrayStartLevelFront", 200);
        startBack = CalibrationSetting("SensorGrayStartLevelBack", 200);
    } else if (samplesPerPixel == 3) {
        startFront = CalibrationSetting("SensorColorStartLevelFront", 200);
        startBack = CalibrationSetting("SensorColorStartLevelBack", 200);
    }
    int32_t firstStep = CalibrationSetting("LED ADJ STEP", 64);
    if (firstStep < 1)
        firstStep = 16;
    // Tolerance in percent, compared with the deviation g below.
    const int32_t range = CalibrationSetting("SensorTargetRange", 3);

    struct Side {
        int32_t id;
        int32_t start;
        int32_t value;
        int32_t step;
        int32_t target;
        int32_t floor;
        bool done = false;
    };
    Side sides[2] = {
        {idFront, startFront, startFront, firstStep, targetFront, m_calibrationState.m_blackFloor[0]},
        {idBack, startBack, startBack, firstStep, targetBack, m_calibrationState.m_blackFloor[1]},
    };

    LevelLine line;
    for (int32_t pass = 1; pass <= kMaxLedPasses; ++pass) {
        // A finished side is written again too, so its LED stays lit while the other side is still
        // being searched.
        for (const Side& side : sides)
            SetScanParameter(side.id, side.value);
        // The first pass uses the set-up of the saturation measurement.
        CaptureLevels(line, pass >= 2);
        const auto [front, back] = CaptureLayout::Sides(line, samplesPerPixel);
        const LevelLine* parts[2] = {&front, &back};

        for (int k = 0; k < 2; ++k) {
            Side& side = sides[k];
            if (side.done)
                continue;
            const int64_t a = parts[k]->MaxOf().value;
            const int64_t d = a - side.floor;
            const int64_t t = side.target;
            if (pass == 1) {
                // Start 200, target 1500 and a net reading of 600 give 200 * 1500 / 600 = 500. A
                // reading not above the floor divides by 1, which avoids a zero or negative
                // divisor and usually ends at the limit.
                const int64_t divisor = a > side.floor ? d : 1;
                side.value = int32_t(std::min<int64_t>(int64_t(side.start) * t / divisor, kMaxLed));
                continue;
            }
            int64_t n = side.value;
            // A value at either end of the range finishes its side without regard to the reading,
            // as there is no room left to correct it.
            if (n >= kMaxLed) {
                side.value = kMaxLed;
                side.done = true;
                continue;
            }
            if (n <= 1) {
                side.value = 1;
                side.done = true;
                continue;
            }
            // The deviation is relative to the smaller of reading and target: for target 1500, a
            // reading of 1200 gives 300 * 100 / 1200 = 25 percent, one of 1800 gives 20.
            int64_t divisor = d > t ? t : d;
            if (divisor == 0)
                divisor = 1;
            const int64_t g = std::llabs(d - t) * 100 / divisor;
            const int64_t step = std::max<int64_t>(side.step, 1);
            if (g <= range) {
                side.done = true;
            } else if (d > t) {
                // Subtracting only when n exceeds the step keeps the value at 1 or more.
                if (n > step)
                    n -= step;
            } else {
                // Too dark: the increase follows the deviation but is at least one step. From 500
                // with step 64, 25 percent adds 125, while 10 percent would add 50 and so adds 64.
                const int64_t inc = n * g / 100;
                n += inc > side.step ? inc : step;
            }
            side.value = int32_t(std::min<int64_t>(n, kMaxLed));
            // Close to the target, below 6 percent with the default range, the step halves: 64,
            // 32, 16 and so on. Reaching 1 finishes the side, so a value swinging around the
            // target settles.
            if (g < range + 3)
                side.step = std::max(side.step / 2, 1);
            if (side.step == 1)
                side.done = true;
        }
        if (sides[0].done && sides[1].done)
            break;
    }
    // The values in force are those set at the start of the last pass: the scan
    // parameters hold them, whatever the last pass computed.
}
