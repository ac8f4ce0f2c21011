// The registration adjustment of the scanner object: a sheet is scanned with a known
// registration pair, the dark runs before its leading and after its trailing edge are
// measured in one column of the page, and the pair that puts the edges where they belong
// is stored. The feeding pages of the double-feed adjustment use the same page set-up.
#include "Calibration/Scanner.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "Base/Paths.h"
#include "Calibration/PageImage.h"
#include "DeviceLink/CmdError.h"
#include "Imaging/ImageFiles.h"

#include <cstdio>

namespace {

constexpr int32_t kPageResolution = 200;
constexpr int32_t kFeederPath = 16;
constexpr uint8_t kBrightFrom = 128;

CCmdError NotEnoughMemory()
{
    return CCmdError(Translate("Not enough memory."));
}

// A line for the debugger output (standard error) and the log.
void DebugLine(const char* format, int a, int b = 0)
{
    char line[128];
    std::snprintf(line, sizeof line, format, a, b);
    LogAndDebugOutput(line);
}

} // namespace

void CScanner::PreparePaperPage()
{
    CSetting& s = m_setting;
    s.m_xResolution = kPageResolution;
    s.m_yResolution = kPageResolution;
    SetLength(s.MaxLengthAt(kPageResolution));
    s.m_SensorPath = kFeederPath;
    ResetScanModePage();
    s.m_duplex = 0;
    SetWidth(s.m_width);
    s.m_windowFlag = 0;
    WriteModePage30();
    TestUnitReady();
    ObjectPosition(1); // takes the sheet in
    for (int32_t id : {23, 25, 27, 29, 31, 33})
        SetScanParameter(id, 1000);
    SetScanParameter(14, 128);
    SetScanParameter(18, 150);
    WriteAnaproData();
}

void CScanner::DfdPage()
{
    PostStatus("DFD Adjustment");
    LogPrintf("DFD Adjustment\r\n");
    PreparePaperPage();
    m_setting.m_fullLength = 1;
    PageImage page;
    ScanPage(page);
}

void CScanner::RegistAdjustment()
{
    RegistrationRecord& record = m_calibrationState.m_registration;
    record = RegistrationRecord();
    record.ran = true;
    PostStatus("Regist Adjustment");
    LogPrintf("Regist Adjustment\r\n");
    PreparePaperPage();

    const auto [offBefore, onBefore] = ReadRegistData(0);
    record.offBefore = offBefore;
    record.onBefore = onBefore;
    try {
        const CSetting& s = m_setting;
        const int32_t c = m_calibration.ResistMax() * s.m_yResolution / 600;
        record.reference = c;
        WriteRegistData(0, int16_t(c), int16_t(-c));

        m_setting.m_fullLength = 1;
        PageImage page;
        ScanPage(page);
        record.pageLines = page.lines;

        const int32_t x =
            int32_t(double(m_calibration.ResistDetectHeight()) * s.m_xResolution * 0.03937007874015748 + 0.5);
        record.column = x;
        if (page.bitsPerSample != 8 || page.samplesPerPixel != 1 || page.lines <= 0 || x < 0 ||
            x >= page.width)
            throw NotEnoughMemory();
        std::vector<uint8_t> bright;
        try {
            bright.resize(size_t(page.lines));
        } catch (const std::bad_alloc&) {
            throw NotEnoughMemory();
        }
        for (int32_t y = 0; y < page.lines; ++y)
            bright[size_t(y)] = page.Line(y)[x] >= kBrightFrom ? 1 : 0;

        if (CalibrationSetting("DebugRegistAdjust", 0) != 0) {
            const std::string path = Paths::TempDirectory() + "DebugAdjust.bmp";
            if (WritePageBmp(path, page.pixels.data(), page.width, page.lines, page.bytesPerLine))
                record.debugImage = path;
            else
                LogPrintf("DebugAdjust.bmp could not be written: %s\n", path.c_str());
        }

        int32_t on = 0;
        while (on < page.lines && bright[size_t(on)] == 0)
            ++on;
        int32_t off = 0;
        while (off < page.lines && bright[size_t(page.lines - 1 - off)] == 0)
            ++off;
        record.topDark = on;
        record.bottomDark = off;
        DebugLine("lOnRegist %d\n", on);
        DebugLine("lOffRegist %d\n", off);

        const int32_t offValue = c - off * 600 / s.m_yResolution;
        const int32_t onValue = on * 600 / s.m_yResolution - c;
        DebugLine("ServiceSetRegist lOffRegist %d, lOnRegist %d\n", offValue, onValue);

        PostStatus("Saving Regist Data...");
        WriteRegistData(0, int16_t(offValue), int16_t(onValue));
        record.off = int16_t(offValue);
        record.on = int16_t(onValue);
        record.done = true;
    } catch (const CCmdError&) {
        try {
            WriteRegistData(0, offBefore, onBefore);
            record.restored = true;
        } catch (const CCmdError&) {
            // the error that ended the adjustment is the one to report
        }
        throw;
    }
}
