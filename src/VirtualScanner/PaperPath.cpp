#include "VirtualScanner/PaperPath.h"

#include "VirtualScanner/CheckCondition.h"
#include "VirtualScanner/VirtualScannerOptions.h"

#include <algorithm>

namespace {

// The most steps one Advance takes: each sheet needs a few (picked, at the registration
// roller, out), so even a long jump of a test clock through a full tray stays well inside.
constexpr int kMaxSteps = 100000;

} // namespace

PaperPath::PaperPath(Clock clock) : m_clock(clock ? std::move(clock) : Clock(SteadyClockMs))
{
    m_lastMs = m_clock();
}

void PaperPath::SetTraySheets(int sheets)
{
    Advance();
    m_traySheets = std::max(sheets, 0);
}

void PaperPath::SetSheetLength(double mm)
{
    m_sheetLength = std::max(mm, 1.0);
}

void PaperPath::SetDoorOpen(bool open)
{
    Advance();
    m_doorOpen = open;
    if (open)
        m_main = m_pick = Drive{};
}

void PaperPath::SetCoverOpen(bool open)
{
    Advance();
    m_coverOpen = open;
    if (open)
        m_main = m_pick = Drive{};
}

void PaperPath::SetDrives(Drive main, Drive pick)
{
    Advance();
    m_main = main;
    m_pick = pick;
}

void PaperPath::LayFilmOnTray()
{
    Advance();
    m_filmOnTray = true;
}

bool PaperPath::TakeFilmFromOutput()
{
    const bool delivered = m_filmDelivered;
    m_filmDelivered = false;
    return delivered;
}

int PaperPath::TakeSheetsFromOutput()
{
    Advance();
    const int sheets = m_outputSheets;
    m_outputSheets = 0;
    return sheets;
}

PaperPath::Sheet PaperPath::PickFromTray()
{
    if (m_filmOnTray) {
        m_filmOnTray = false;
        return Sheet{kFeedSensorMm, kFilmLengthMm, Medium::Film};
    }
    if (m_traySheets <= 0)
        NoPaperError();
    --m_traySheets;
    return Sheet{kFeedSensorMm, m_sheetLength, Medium::Paper};
}

void PaperPath::Deliver()
{
    m_hasSheet = false;
    ++m_sheetsOut;
    if (m_sheet.medium == Medium::Film)
        m_filmDelivered = true;
    else
        ++m_outputSheets;
}

void PaperPath::TakeSheetIn()
{
    Advance();
    if (Blocked())
        CoverOpenError();
    if (!m_hasSheet) {
        m_sheet = PickFromTray();
        m_hasSheet = true;
    }
    m_sheet.leadingEdge = std::max(m_sheet.leadingEdge, kReadyMm);
}

void PaperPath::PutSheetOut()
{
    Advance();
    if (m_hasSheet)
        Deliver();
}

PaperPath::Medium PaperPath::TakeSheetForPage()
{
    Advance();
    if (!m_hasSheet) {
        m_sheet = PickFromTray();
        m_hasSheet = true;
    }
    Deliver();
    return m_sheet.medium;
}

bool PaperPath::Covered(double atMm, Medium* medium)
{
    Advance();
    if (!m_hasSheet || !Covers(m_sheet, atMm))
        return false;
    if (medium)
        *medium = m_sheet.medium;
    return true;
}

bool PaperPath::SheetInPath()
{
    Advance();
    return m_hasSheet;
}

double PaperPath::LeadingEdge()
{
    Advance();
    return m_hasSheet ? m_sheet.leadingEdge : 0;
}

bool PaperPath::Covers(const Sheet& sheet, double at)
{
    return sheet.leadingEdge >= at && sheet.leadingEdge - sheet.length < at;
}

uint32_t PaperPath::Sensors()
{
    Advance();
    uint32_t bits = 0;
    if (m_traySheets > 0 || m_filmOnTray || (m_hasSheet && Covers(m_sheet, kFeedSensorMm)))
        bits |= kFeedSensor;
    if (m_hasSheet && Covers(m_sheet, kRegistSensorMm))
        bits |= kRegistSensor;
    if (m_hasSheet && Covers(m_sheet, kLoopSensorMm))
        bits |= kLoopSensor;
    if (m_doorOpen)
        bits |= kDoorOpen;
    if (m_coverOpen)
        bits |= kCoverOpen;
    return bits;
}

void PaperPath::Restart()
{
    Advance();
    m_main = m_pick = Drive{};
    PutSheetOut();
}

// Before the registration roller the pick roller drives the sheet, past it the main
// motor. At the roller itself the main motor pulls it on, or the pick roller backs it
// out; a main motor in reverse cannot push it back past the pick roller's grip.
double PaperPath::Velocity() const
{
    auto speedOf = [](const Drive& drive) {
        return drive.Running() ? drive.speed * kMmPerSecondPerDpi * (drive.reverse ? -1.0 : 1.0) : 0.0;
    };
    const double edge = m_sheet.leadingEdge;
    if (edge < kRegistSensorMm)
        return speedOf(m_pick);
    if (edge > kRegistSensorMm)
        return speedOf(m_main);
    const double main = speedOf(m_main);
    if (main > 0)
        return main;
    const double pick = speedOf(m_pick);
    return pick < 0 ? pick : 0;
}

void PaperPath::Advance()
{
    const int64_t now = m_clock();
    double seconds = double(std::max<int64_t>(now - m_lastMs, 0)) / 1000.0;
    m_lastMs = std::max(now, m_lastMs);

    for (int step = 0; step < kMaxSteps; ++step) {
        if (!m_hasSheet) {
            // The pick roller takes the next sheet once the path is clear.
            if (m_pick.Running() && !m_pick.reverse && (m_traySheets > 0 || m_filmOnTray) && !Blocked()) {
                m_sheet = PickFromTray();
                m_hasSheet = true;
                continue;
            }
            return;
        }
        if (seconds <= 0)
            return;
        const double v = Velocity();
        if (v == 0)
            return;
        const double edge = m_sheet.leadingEdge;
        // The next place where something changes: the registration roller, the exit (the
        // trailing edge past it) or, backwards, the tray.
        double stop;
        if (v > 0)
            stop = edge < kRegistSensorMm ? kRegistSensorMm : kExitMm + m_sheet.length;
        else
            stop = edge > kRegistSensorMm ? kRegistSensorMm : kFeedSensorMm;
        const double needed = (stop - edge) / v;
        if (needed > seconds) {
            m_sheet.leadingEdge = edge + v * seconds;
            return;
        }
        seconds -= needed;
        m_sheet.leadingEdge = stop;
        if (v > 0 && stop > kRegistSensorMm) {
            Deliver(); // in the output tray
        } else if (v < 0 && stop == kFeedSensorMm) {
            m_hasSheet = false; // backed into the tray
            if (m_sheet.medium == Medium::Film)
                m_filmOnTray = true;
            else
                ++m_traySheets;
        }
    }
}
