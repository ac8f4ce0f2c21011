// Level checks of the scanner object: the range test, the bit adjustment with its black
// and white checks and shading coefficients, and the image sensor's connect check.
#include "Calibration/Scanner.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "Base/Paths.h"
#include "Base/SafeFile.h"
#include "Calibration/CaptureLayout.h"
#include "DeviceLink/CmdError.h"

#include <algorithm>
#include <string>

namespace {

// Limits and skips of one run, read afresh by each BitAdjustment. A check value of 0 switches that
// group of level checks off; the min and max limits are inclusive. ignoreFront also serves the
// planes and the even and odd pixels when the feeder is not used; ignoreBack serves only the back
// side.
struct BitSettings {
    int32_t blackCheck, blackMin, blackMax;
    int32_t whiteCheck, whiteMin, whiteMax;
    int32_t ignoreFront, ignoreBack;
    int32_t whiteTarget;
};

// Restores the scan settings record when it goes out of scope, whatever ends the scope.
class SettingsGuard {
public:
    // The whole record is copied here, so the guard must be constructed before the first setting
    // is changed.
    explicit SettingsGuard(CSetting& setting) : m_setting(setting), m_saved(setting) {}
    ~SettingsGuard() { m_setting = m_saved; }

private:
    CSetting& m_setting;
    CSetting m_saved;
};

} // namespace

// Passes when the highest and lowest level from start on lie within min and max, both included:
// with 1 and 8190, a level of 8190 passes and 8191 fails. A negative start counts as 0. The limits
// must not be negative, as they are compared unsigned: a min of -1 would become 4294967295. The
// maximum is tested first, so a line that breaks both limits logs only the max error.
bool CScanner::CheckRange(const LevelLine& line, int32_t min, int32_t max, int32_t start, int32_t length)
{
    LogPrintf("Check Range Min = %d, Max = %d, Start = %d, Length = %d\n", min, max, start, length);
    const size_t from = start < 0 ? 0 : size_t(start);
    const uint32_t high = line.MaxIn(from, length);
    const uint32_t low = line.MinIn(from, length);
    if (high > uint32_t(max)) {
        LogPrintf("Check Range - Max Error = %d\n", int(high));
        return false;
    }
    if (low < uint32_t(min)) {
        LogPrintf("Check Range - Min Error = %d\n", int(low));
        return false;
    }
    return true;
}

void CScanner::WriteLevelDump(const char* name, const LevelLine& line)
{
    const std::string path = Paths::TempDirectory() + name;
    LogPrintf("Dump Text %s\n", path.c_str());
    FileWriter file;
    // A dump that cannot be opened is skipped without an error, so the adjustment goes on.
    if (!file.Open(path))
        return;
    std::string text;
    // Five digits and the line end make 7 bytes a value; longer numbers just let the string grow.
    text.reserve(line.Size() * 7);
    for (uint32_t v : line.Values()) {
        text += std::to_string(int32_t(v));
        text += "\r\n";
    }
    file.Write(text.data(), text.size());
    file.Close();
}

// Captures black, then white, and turns m_shading in place from raw white to net white to shading
// coefficients. The first failed check throws, which leaves the later steps undone and m_shading
// without coefficients.
void CScanner::BitAdjustment()
{
    CSetting& s = m_setting;
    AdjustmentData& a = m_adjustment;
    CalibrationState& cal = m_calibrationState;
    const bool feeder = s.m_SensorPath != 32;
    const bool colour = s.m_samplesPerPixel == 3;

    ResetScanModePage();
    SetCaptureGeometry(feeder, s.m_CaptureKind);
    for (int32_t id : {39, 42, 45})
        SetScanParameter(id, 0);

    BitSettings b{};
    b.blackCheck = CalibrationSetting("BlackDataLevelCheck", 1);
    b.blackMin = CalibrationSetting("BlackDataLevelCheckMin", 1);
    b.blackMax = CalibrationSetting("BlackDataLevelCheckMax", 8190);
    b.whiteCheck = CalibrationSetting("WhiteDataLevelCheck", 1);
    b.whiteMin = CalibrationSetting("WhiteDataLevelCheckMin", 100);
    b.whiteMax = CalibrationSetting("WhiteDataLevelCheckMax", 8190);
    b.ignoreFront = CalibrationSetting("IgnorePixelsFront", 0);
    b.ignoreBack = CalibrationSetting("IgnorePixelsBack", 0);
    b.whiteTarget = CalibrationSetting("WhiteTargetVal", 4094);
    cal.m_checks.clear();

    auto test = [&](const LevelLine& part, int32_t min, int32_t max, int32_t skip, const std::string& name,
                    const char* error) {
        const bool passed = CheckRange(part, min, max, skip, -1);
        const size_t from = std::min<size_t>(size_t(std::max(skip, 0)), part.Size());
        // Recorded before the throw, so after a failure the last entry of m_checks is the check
        // that failed, with its measured levels.
        cal.m_checks.push_back({name, passed, part.MinIn(from, -1), part.MaxIn(from, -1)});
        if (!passed)
            throw CCmdError(Translate(error));
    };

    // Black: light off, the adjusted gains.
    s.m_CaptureKind = kCaptureBlack;
    SetAllLeds(0);
    ClearDropOutAndEmphasis();
    a.m_currentGain = a.m_adjustedGain;
    CaptureLevels(cal.m_blackLine, true);
    if (DumpFlag())
        WriteLevelDump("Black.txt", cal.m_blackLine);
    cal.m_savedBlackLine = cal.m_blackLine;
    // The observer is told before the checks, so it hears of a line that then fails them; false
    // means black, true white.
    if (cal.m_observer)
        cal.m_observer->ReferenceLineCaptured(false);

    if (b.blackCheck != 0) {
        const LevelLine& black = cal.m_blackLine;
        if (feeder) {
            const auto [front, back] = CaptureLayout::Sides(black, s.m_samplesPerPixel);
            test(front, b.blackMin, b.blackMax, b.ignoreFront, "black front", "Black Level Error - Front");
            test(back, b.blackMin, b.blackMax, b.ignoreBack, "black back", "Black Level Error - Back");
        } else if (colour) {
            const std::vector<LevelLine> rgb = black.DeinterleaveBy3();
            test(rgb[0], b.blackMin, b.blackMax, b.ignoreFront, "black red", "Black Level Error - Red");
            test(rgb[1], b.blackMin, b.blackMax, b.ignoreFront, "black green", "Black Level Error - Green");
            test(rgb[2], b.blackMin, b.blackMax, b.ignoreFront, "black blue", "Black Level Error - Blue");
        } else {
            const auto [even, odd] = black.DeinterleaveBy2();
            test(even, b.blackMin, b.blackMax, b.ignoreFront, "black even", "Black Level Error - Even");
            test(odd, b.blackMin, b.blackMax, b.ignoreFront, "black odd", "Black Level Error - Odd");
        }
    }

    // White: the shading sheet lit with the adjusted values.
    a.m_currentGain = a.m_adjustedGain;
    a.m_currentOffset = a.m_adjustedOffset;
    s.m_CaptureKind = kCaptureWhite;
    a.m_currentLeds = a.m_adjustedLeds;
    CaptureLevels(cal.m_shading, true);
    if (DumpFlag())
        WriteLevelDump("Shading.txt", cal.m_shading);
    // The raw white line has to be kept now: the subtraction and the coefficients below overwrite
    // m_shading.
    cal.m_savedWhiteLine = cal.m_shading;
    if (cal.m_observer)
        cal.m_observer->ReferenceLineCaptured(true);
    cal.m_shading.Subtract(cal.m_blackLine);

    // Only another name for m_shading: whatever is written to net ends up there.
    LevelLine& net = cal.m_shading;
    // Must be split while net still holds levels, before the division below. A colour line from
    // the feeder is cut into thirds, one plane after the other; otherwise its samples are
    // interleaved by pixel.
    std::vector<LevelLine>& parts = cal.m_netWhiteParts;
    if (colour) {
        parts = feeder ? net.Thirds() : net.DeinterleaveBy3();
    } else if (feeder) {
        parts = {net};
    } else {
        auto [even, odd] = net.DeinterleaveBy2();
        parts = {std::move(even), std::move(odd)};
    }

    if (b.whiteCheck != 0) {
        static const char* const kPlaneNames[3] = {"red ", "green ", "blue "};
        const size_t visited = colour ? 3 : 1;
        // Counts down without wrapping the unsigned k: for colour 2, 1, 0, so blue is checked
        // first. The error text names only the side; the plane is found in the name of the
        // recorded check.
        for (size_t k = visited; k-- > 0;) {
            const std::string plane = colour ? kPlaneNames[k] : "";
            if (feeder) {
                const auto [front, back] = parts[k].Halves();
                test(front, b.whiteMin, b.whiteMax, b.ignoreFront, "white " + plane + "front",
                     "White Level Error - Front");
                test(back, b.whiteMin, b.whiteMax, b.ignoreBack, "white " + plane + "back",
                     "White Level Error - Back");
            } else {
                test(parts[k], b.whiteMin, b.whiteMax, b.ignoreFront, "white " + plane + "front",
                     "White Level Error - Front");
            }
        }
    }

    // Coefficients: 256 stands for 1.0 at the white target level.
    const uint32_t scaled = 256u * uint32_t(b.whiteTarget);
    for (uint32_t& v : net.Values())
        if (v != 0)
            v = scaled / v;
    if (DumpFlag())
        WriteLevelDump("whiteR.txt", net);
    ClearDropOutAndEmphasis();
}

// Lights one group of LEDs per pass and requires a minimum level everywhere on both sides. A
// failure in the first pass throws, so the second group is then not tried.
void CScanner::ConnectCheck()
{
    // Must precede the changes below: the caller gets its own settings back, also when a check
    // throws.
    SettingsGuard restore(m_setting);
    CSetting& s = m_setting;
    CalibrationState& cal = m_calibrationState;
    s.m_SensorPath = 16;
    s.m_duplex = 1;
    s.m_samplesPerPixel = 3;
    s.m_xResolution = 100;
    SetCaptureGeometry(true, kCaptureLed);
    cal.m_checks.clear();

    for (int pass = 1; pass <= 2; ++pass) {
        for (int32_t id : {14, 16, 15})
            SetScanParameter(id, 0);
        for (int32_t id : {18, 20, 19})
            SetScanParameter(id, 100);
        // Comes before the LED values are set, so that the second pass does not measure with the
        // first group still lit.
        SetAllLeds(0);
        ClearDropOutAndEmphasis();
        const int32_t ledValue = CalibrationSetting("ConnectCheckLEDValue", 8191);
        const int32_t levelMin = CalibrationSetting("ConnectCheckLevelMinFeeder", 1200);
        CalibrationSetting("ConnectCheckLevelMinFlatBet", 1400);
        // Six consecutive parameters per pass: 23 to 28, then 29 to 34.
        const int32_t first = pass == 1 ? 23 : 29;
        for (int32_t id = first; id < first + 6; ++id)
            SetScanParameter(id, ledValue);

        LevelLine line;
        CaptureLevels(line, true);
        // Starts at the largest value so that the first half measured replaces it; m ends as the
        // lowest level of all planes and sides. top is only recorded, not checked.
        uint32_t m = UINT32_MAX;
        uint32_t top = 0;
        for (const LevelLine& plane : line.Thirds()) {
            const auto [front, back] = plane.Halves();
            m = std::min({m, front.MinOf().value, back.MinOf().value});
            top = std::max({top, front.MaxOf().value, back.MaxOf().value});
        }
        // Only the low 16 bits are compared, while the full value is recorded. With the default
        // limit 1200 passes and 1199 fails.
        const bool passed = (m & 0xFFFF) >= uint32_t(levelMin);
        cal.m_checks.push_back({pass == 1 ? "connect leds" : "connect opposite leds", passed, m, top});
        if (!passed)
            throw CCmdError(
                Translate("Image sensor connect check error.\n Please check connector and shading paper."));
    }
}
