// Gain and offset adjustment of the analog front end: offsets from a black capture,
// gains searched until the brightest pixel of the lit sheet reaches the analog target.
#include "Calibration/Scanner.h"

#include "Base/Log.h"
#include "Calibration/CaptureLayout.h"
#include "DeviceLink/CmdError.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {
// Both targets stay below kSaturated, so a channel that reaches its target still gives a reading
// GainSearch can calculate with.
constexpr int32_t kFeederTarget = 3685;
constexpr int32_t kFlatbedTarget = 4000;
constexpr uint32_t kSaturated = 4095;
// A channel whose gain never comes within its limits (a sensor that stays saturated)
// would be searched for ever; normal searches end within a few passes.
constexpr int32_t kMaxGainPasses = 32;
const char* const kAdjustmentFailed = "Adjustment failed.";
} // namespace

// Starts the search from the configured minimum offset and keeps the result as the adjusted
// offset. GainAdjustment loads it back from there, so this has to run first.
void CScanner::OffsetAdjustment()
{
    SetCaptureGeometry(m_setting.m_SensorPath != 32, kCaptureBlack);
    PostStatus("Offset Adjustment ...");
    OffsetSearch(CalibrationSetting("VBOffsetMin", 10));
    m_adjustment.m_adjustedOffset = m_adjustment.m_currentOffset;
}

// Takes one black capture with the same offset on the three channels and calculates the final
// offsets from its darkest samples, without a second capture to confirm them.
void CScanner::OffsetSearch(int32_t startOffset)
{
    LogPrintf("OffsetAdjsutment\n");
    const int32_t minData = CalibrationSetting("Offset ADJ Min Data", 10);
    const int32_t maxData = CalibrationSetting("Offset ADJ Max Data", 200);
    for (int32_t id : {14, 16, 15})
        SetScanParameter(id, startOffset);

    LevelLine line;
    CaptureLevels(line, true);
    const CaptureLayout::Channels channels = CaptureLayout::ChannelParts(line, m_setting);
    // The floors outlive this call: LedSearch subtracts the first two from its readings. A channel
    // that takes no part keeps its earlier floor.
    std::array<int32_t, 3>& floor = m_calibrationState.m_blackFloor;
    for (int c = 0; c < 3; ++c)
        if (channels.takesPart[size_t(c)])
            floor[size_t(c)] = int32_t(channels.part[size_t(c)].MinOf().value);

    LogPrintf("Offset Front or FB Red: %d (Min = %d)\n", startOffset, floor[0]);
    LogPrintf("Offset Back or FB Blue Gray Even: %d (Min = %d)\n", startOffset, floor[1]);
    LogPrintf("Offset FB Green Gray Odd: %d (Min = %d)\n", startOffset, floor[2]);
    // Tested before any offset is calculated, so a failure leaves m_currentOffset as it was. The
    // observer, if there is one, gets the captured line before the exception ends the adjustment.
    for (int c = 0; c < 3; ++c)
        if (channels.takesPart[size_t(c)] && floor[size_t(c)] < minData) {
            if (m_calibrationState.m_observer)
                m_calibrationState.m_observer->SearchFailed(false, line, uint32_t(std::max(minData, 0)));
            throw CCmdError(kAdjustmentFailed);
        }

    AnaproTriple result;
    for (int c = 1; c <= 3; ++c) {
        if (!channels.takesPart[size_t(c - 1)]) {
            result.Channel(c) = 0;
            continue;
        }
        const int64_t f = floor[size_t(c - 1)];
        const int64_t g = m_adjustment.m_currentGain.Channel(c);
        int64_t offset = startOffset;
        // A floor within minData..maxData keeps the start offset. Above it the offset grows with
        // the excess and shrinks as the gain value rises: with gain 35, minimum 10 and floor 250,
        // 300 * 240 * 2000 / 2743650 gives 52. A floor of 1200 would give 260 and is held at 255,
        // the most a byte can carry.
        if (f < minData || f > maxData)
            offset = std::min<int64_t>(255, (335 - g) * (f - minData) * 2000 / 2743650);
        result.Channel(c) = uint8_t(offset);
    }
    // The result is only stored here. LedAdjustment hands channels 1 and 2 to MeasureBlackFloor,
    // which writes them to the scan parameters.
    m_adjustment.m_currentOffset = result;
}

// Captures black again with the found offsets in force, because the floors left by OffsetSearch
// belong to its start offset. Only the front and back entries are replaced.
void CScanner::MeasureBlackFloor(int32_t offset1, int32_t offset2)
{
    SetScanParameter(14, offset1);
    SetScanParameter(16, offset2);
    LevelLine line;
    CaptureLevels(line, true);
    const auto [front, back] = CaptureLayout::Sides(line, m_setting.m_samplesPerPixel);
    m_calibrationState.m_blackFloor[0] = int32_t(front.MinOf().value);
    m_calibrationState.m_blackFloor[1] = int32_t(back.MinOf().value);
}

// Searches the gain with the adjusted LEDs and offsets in force, so both must be settled before
// the call. With a sample count other than 1 or 3 no search runs and the current gain is stored
// unchanged.
void CScanner::GainAdjustment()
{
    SetCaptureGeometry(m_setting.m_SensorPath != 32, kCaptureLed);
    const int32_t grayGainMin = CalibrationSetting("GrayGainMin", 35);
    const int32_t redGainMin = CalibrationSetting("RedGainMin", 35);
    // Read with the two above; the search uses only those.
    for (const char* key : {"GreenGainMin", "BlueGainMin", "RedEmphaGainMin", "EmbossGainMin"})
        CalibrationSetting(key, 35);

    m_adjustment.m_currentLeds = m_adjustment.m_adjustedLeds;
    m_adjustment.m_currentOffset = m_adjustment.m_adjustedOffset;
    if (m_setting.m_samplesPerPixel == 3) {
        PostStatus("Gain Adjustment...");
        SelectImageMode(0);
        GainSearch(redGainMin, m_calibration.GainMax());
    } else if (m_setting.m_samplesPerPixel == 1) {
        PostStatus("Gain Adjustment...");
        SelectImageMode(7);
        GainSearch(grayGainMin, m_calibration.GainMax());
    }
    m_adjustment.m_adjustedGain = m_adjustment.m_currentGain;
}

// Makes the adjusted LEDs and gains current again. GainSearch relies on this: the gains loaded
// here are the ones it hands back for channels that take no part.
void CScanner::SelectImageMode(int32_t mode)
{
    m_adjustment.m_currentLeds = m_adjustment.m_adjustedLeds;
    m_adjustment.m_currentGain = m_adjustment.m_adjustedGain;
    SetScanParameter(39, 0);
    SetScanParameter(42, 0);
    SetScanParameter(45, 0);
    m_calibrationState.m_imageMode = mode;
}

// Raises or lowers the gains of all participating channels in the same captures. The reading is
// taken as inversely proportional to 335 - gain, so one measurement is enough to calculate the
// next gain directly.
void CScanner::GainSearch(int32_t low, int32_t high)
{
    LogPrintf("GainAdjsutment\n");
    const int64_t target = m_setting.m_SensorPath == 32 ? kFlatbedTarget : kFeederTarget;
    // Which channels take part follows from the settings alone.
    const std::array<bool, 3> takesPart = CaptureLayout::ChannelParts(LevelLine(), m_setting).takesPart;
    const AnaproTriple before = m_adjustment.m_currentGain;
    std::array<int64_t, 3> g = {low, low, low};
    // Channels that take no part count as done from the start; otherwise the loop could not end
    // before the pass limit.
    std::array<bool, 3> done = {!takesPart[0], !takesPart[1], !takesPart[2]};

    LevelLine line;
    for (int32_t pass = 1; !(done[0] && done[1] && done[2]); ++pass) {
        if (pass > kMaxGainPasses) {
            LogPrintf("GainAdjsutment: no gain within %d .. %d after %d passes\n", low, high, kMaxGainPasses);
            if (m_calibrationState.m_observer)
                m_calibrationState.m_observer->SearchFailed(true, line, uint32_t(target));
            // Leaves m_currentGain at the last values tried; GainAdjustment then does not reach
            // the line that stores the adjusted gain.
            throw CCmdError(kAdjustmentFailed);
        }
        for (int c = 0; c < 3; ++c)
            m_adjustment.m_currentGain.Channel(c + 1) = uint8_t(g[size_t(c)] & 0xFF);
        CaptureLevels(line, pass == 1);
        const CaptureLayout::Channels channels = CaptureLayout::ChannelParts(line, m_setting);
        for (size_t c = 0; c < 3; ++c) {
            if (done[c])
                continue;
            // The gain tested is the one this capture was made with. The first pass never finishes
            // a channel, so the starting value low is not accepted without at least one correction
            // step.
            if (pass >= 2 && g[c] >= low && g[c] <= high)
                done[c] = true; // its gain is still updated in this pass
            const int64_t m = channels.part[c].MaxOf().value;
            // A clipped reading does not tell how far the light exceeds the target, so no new gain
            // can be calculated from it.
            if (m >= kSaturated)
                continue;
            // Example for the feeder target 3685: gain 35 and brightest sample 2000 give q = 300 *
            // 2000 / 3685 = 162, so the next gain is 173.
            const int64_t q = (335 * (335 - g[c]) * m / target) / 335;
            // Only the upper limit is applied here. A gain below low stays as calculated, fails
            // the range test of the next pass and is measured again.
            g[c] = std::min<int64_t>(high, 335 - q);
        }
    }
    // Only the channels that take part change; the others keep the gain they had.
    for (int c = 0; c < 3; ++c)
        m_adjustment.m_currentGain.Channel(c + 1) =
            takesPart[size_t(c)] ? uint8_t(g[size_t(c)] & 0xFF) : before.Channel(c + 1);
    LogPrintf("Gain Adjustment Front(%d), Back(%d)\n", m_adjustment.m_currentGain.Channel(1),
              m_adjustment.m_currentGain.Channel(2));
}

// Clears offsets, gains and LEDs in the scanner, then runs offset, gain and offset again. The
// second offset round is needed because the offset formula contains the gain, which the search in
// between has changed.
void CScanner::AnaproAdjustment()
{
    SetScanParameter(17, 0);
    SetScanParameter(13, 0);
    for (int32_t id : {14, 16, 15, 18, 20, 19})
        SetScanParameter(id, 0);
    SetAllLeds(0);
    ClearDropOutAndEmphasis();
    // Read by the adjustment; one offset-gain-offset round is all it runs.
    CalibrationSetting("Gain Offset loop", 2);

    OffsetAdjustment();
    GainAdjustment();
    OffsetAdjustment();
    m_adjustment.m_currentGain = m_adjustment.m_adjustedGain;

    const AdjustmentData& a = m_adjustment;
    LogPrintf("Gain Gray  Front (%d)\n", a.Gain(ImageMode::Gray).Channel(1));
    LogPrintf("Gain Gray  Back  (%d)\n", a.Gain(ImageMode::Gray).Channel(2));
    LogPrintf("Gain Red   Front (%d)\n", a.Gain(ImageMode::RedDropOut).Channel(1));
    LogPrintf("Gain Green Front (%d)\n", a.Gain(ImageMode::GreenDropOut).Channel(1));
    LogPrintf("Gain Blue  Front (%d)\n", a.Gain(ImageMode::BlueDropOut).Channel(1));
    LogPrintf("Gain Red Emphasis Front (%d)\n", a.Gain(ImageMode::RedEmphasis).Channel(1));
    LogPrintf("Gain Emboss Front(%d)\n", a.Gain(ImageMode::Emboss).Channel(1));
}

// Logs at most the first 128 registers as one line of hexadecimal bytes, followed by two memory
// words.
void CScanner::DumpAnaproRegisters()
{
    ByteBuffer registers;
    DumpAnaproRegisters(registers);
    LogPrintf("Anapro Dump->\n");
    std::string line;
    for (int32_t i = 0; i < registers.Size() && i < 128; ++i) {
        // Two digits, a space and the terminating zero fill the four bytes exactly.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", registers.GetByte(i));
        line += hex;
    }
    LogPrintf("%s\n", line.c_str());
    LogPrintf("SH PortB = %04X\n", ReadMemoryWord(0x05FFFFC2));
    LogPrintf("Bypass Mode = %04X\n", ReadMemoryWord(0x0E000056));
    LogPrintf("Anapro Dump<-\n");
}
