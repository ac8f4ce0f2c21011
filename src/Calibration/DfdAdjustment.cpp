// The double-feed adjustment of the adjustment run and its paper waits. First the drive
// level of the ultrasonic sensor is searched so that its reading through a sheet (or the
// test film) meets the light target; then sheets are fed past it to set the thickness
// target, or the film is passed ten times to find a new light target. It reports by
// message boxes of the run window and ends quietly on Cancel; command errors go to the
// sequence.
#include "Calibration/AdjustmentSequence.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"
#include "Scanner/StatusWord.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The sheet is in once it covers the loop sensor, and out once it has left the path.
constexpr uint32_t kFeedInMask = StatusWord::kLoopSensor;
constexpr uint32_t kFeedOutMask = StatusWord::kSheetInPath;
constexpr int kFeedInTimeoutMs = 5000;
constexpr int kFeedOutTimeoutMs = 20000;
constexpr int kLightSearchPasses = 256;

void LogDfdData(int32_t coefficient, int32_t thickness, int32_t target)
{
    LogPrintf("  Set DFD Data \n");
    LogPrintf("      --------- wLight : %d\n", 0);
    LogPrintf("      --------- wCoefficient : %d\n", coefficient);
    LogPrintf("      --------- wThickness : %d\n", thickness);
    LogPrintf("      --------- wTarget : %d\n", target);
}

} // namespace

void AdjustmentSequence::WriteDfdData(int32_t coefficient, int32_t thickness, int32_t target)
{
    m_scanner.WriteDfdFields(0, uint16_t(coefficient), uint16_t(thickness), uint16_t(target & 0xFF));
}

void AdjustmentSequence::StopPaperWait()
{
    if (m_mainMotor.Running())
        m_mainMotor.Stop();
    if (m_pickMotor.Running())
        m_pickMotor.Stop();
    m_ui.PostMessage(AdjustmentMessage::kStopPaperTimer, 0);
}

// WaitPaperIn and WaitPaperOut: the feed motors run until the sheet has reached (in) or
// left (out) the sensors of the mask, or timer 300 runs out.
bool AdjustmentSequence::PaperWait(int timeoutMs, uint32_t mask, bool in)
{
    m_paperTimeout = false;
    m_paperFailure.clear();
    if (in && !(m_scanner.ReadStatusWord() & StatusWord::kPaper)) {
        m_paperFailure = Translate("Not Paper");
        m_ui.MessageBox(m_paperFailure, RunBox::Ok);
        return false;
    }
    m_ui.PostMessage(AdjustmentMessage::kStartPaperTimer, timeoutMs);
    m_mainMotor.SetForward();
    if (in)
        m_pickMotor.SetForward();
    else
        m_pickMotor.SetReverse();
    m_mainMotor.Start();
    m_pickMotor.Start();
    // Timer 300 ends the wait; so does the same time on the scanner's clock, which passes
    // with the polls (its message may come late, or after a virtual time has long passed).
    HostClock& clock = m_scanner.Clock();
    const auto deadline = clock.Now() + std::chrono::milliseconds(timeoutMs);
    int counter = in ? 20 : 21;
    std::string failure;
    try {
        for (;;) {
            const uint32_t status = m_scanner.ReadStatusWord();
            if (status & StatusWord::kOpen) {
                failure = Translate(" Cover Open.");
                break;
            }
            const bool counts = in ? (status & mask) != 0 : (status & mask) == 0;
            if (counts) {
                --counter;
                if (in && counter == 9)
                    StopPaperWait(); // the 11th read: the sheet is in
                if (counter == 0) {
                    if (!in)
                        StopPaperWait();
                    return true;
                }
            }
            if (m_paperTimeout || clock.Now() >= deadline) {
                failure = Translate(" Not Paper or Jam Error or Too Short.");
                break;
            }
            clock.SleepFor(m_limits.statusPoll);
        }
    } catch (...) {
        StopPaperWait();
        throw;
    }
    StopPaperWait();
    m_paperFailure = failure;
    m_ui.MessageBox(failure, RunBox::Ok);
    return false;
}

bool AdjustmentSequence::WaitPaperIn(int timeoutMs, uint32_t mask)
{
    return PaperWait(timeoutMs, mask, true);
}

bool AdjustmentSequence::WaitPaperOut(int timeoutMs, uint32_t mask)
{
    return PaperWait(timeoutMs, mask, false);
}

bool AdjustmentSequence::WaitNoPaper()
{
    HostClock& clock = m_scanner.Clock();
    const auto start = clock.Now();
    bool told = false;
    for (;;) {
        const uint32_t state = m_scanner.ReadScannerState().first;
        if (state & StatusWord::kOpen) {
            m_ui.MessageBox(Translate(" Cover Open."), RunBox::Ok);
            return false;
        }
        if (!(state & StatusWord::kPaper))
            return true;
        const auto waited = clock.Now() - start;
        if (!told && waited >= std::chrono::seconds(1)) {
            // The wait needs the operator: say what it waits for.
            ShowProgress(Translate("Waiting for the feeder to be emptied..."));
            told = true;
        }
        if (waited >= m_limits.emptyFeederBound)
            throw CCmdError(Translate("The feeder was not emptied for the double-feed adjustment within") +
                            " " + std::to_string(m_limits.emptyFeederBound.count() / 1000) + " s.");
        SafePoint();
        clock.SleepFor(m_limits.statusPoll);
    }
}

void AdjustmentSequence::DfdAdjustment(bool film)
{
    DfdRecord& r = m_record.dfd;
    r = DfdRecord();
    r.ran = true;
    r.film = film;
    CalibrationSettings& settings = m_scanner.Calibration();
    int32_t light = settings.DfdDefaultReceiveLight();
    const int32_t range = settings.DfdDefaultTargetLightRange();
    const int32_t coefficient = settings.DfdDefaultPaper() * light;
    const int32_t thickness = settings.DfdDefaultThickness();
    r.lightTarget = light;
    r.range = range;
    r.coefficient = coefficient;
    r.thickness = thickness;
    // Ends the adjustment with a message box (an empty text: quietly).
    auto end = [&](const std::string& text, bool show) {
        r.outcome = text;
        if (show)
            m_ui.MessageBox(text, RunBox::Ok);
    };

    LogPrintf("DFD Adjustment Start\n");
    ByteBuffer block;
    m_scanner.ReadDfdData(block);
    LogDfdData(coefficient, thickness, settings.DfdDefaultTarget());
    WaitNoPaper();
    WriteDfdData(coefficient, thickness, settings.DfdDefaultTarget());

    if (film) {
        LogPrintf("  DFD Adjustment with Film \n");
        const RunAnswer in = m_ui.MessageBox(Translate("Please Input Film"), RunBox::OkCancel);
        SafePoint(); // a stop asked for while the question was up
        if (in != RunAnswer::Ok)
            return end(Translate("Cancelled"), false);
    } else {
        LogPrintf("  DFDPaperFeedIn \n");
        if (!WaitPaperIn(kFeedInTimeoutMs, kFeedInMask))
            return end(m_paperFailure, false);
    }

    // The light search: the drive level whose reading through the sheet meets the target.
    LogPrintf("  Diff --- Targget %d\n", light);
    LogPrintf("      --------- DA : nDiff\n");
    uint8_t da = 0;
    bool found = false;
    for (int pass = 0; pass < kLightSearchPasses && !found; ++pass) {
        SafePoint();
        if (m_scanner.ReadStatusWord() & StatusWord::kOpen)
            return end(Translate(" Cover Open."), true);
        m_scanner.WriteDfdRegister(da);
        ByteBuffer ad;
        m_scanner.ReadAdValues(ad);
        const int32_t b = int32_t(ad[2]) - light;
        LogPrintf("      --------- %d : %d\n", int(da), b);
        r.searchPasses = pass + 1;
        if (std::abs(b) <= range) {
            found = true;
            r.driveLevel = da;
        } else if (b > 0 && da != 255) {
            ++da;
        } else if (b < 0 && da != 0) {
            --da;
        }
    }
    if (!found)
        return end(Translate("DFD Adjustment Fault."), true);

    // The thickness phase.
    int passes = 0;
    if (film) {
        const RunAnswer out = m_ui.MessageBox(Translate("Please Output Film"), RunBox::OkCancel);
        SafePoint();
        if (out != RunAnswer::Ok)
            return end(Translate("Cancelled"), false);
        passes = 10;
    } else {
        LogPrintf("  DFDPaperFeedOut \n");
        if (!WaitPaperOut(kFeedOutTimeoutMs, kFeedOutMask))
            return end(m_paperFailure, false);
        passes = 4;
    }
    ByteBuffer ad;
    m_scanner.ReadAdValues(ad);
    int32_t target = ad[3];
    r.initialTarget = target;
    WaitNoPaper();
    WriteDfdData(coefficient, thickness, target);
    // The record follows the target the scanner holds, also when a later page fails.
    r.finalTarget = target;
    LogDfdData(coefficient, thickness, target);

    // The scanner's thickness word moved with firmware 0.13.
    const bool oldFirmware = m_scanner.RevisionText() < std::string("0.13");
    int32_t sum = 0;
    bool converged = film;
    std::string ng;
    for (int k = passes - 1; k >= 0; --k) {
        SafePoint();
        m_scanner.DfdPage();
        ByteBuffer levels;
        m_scanner.ReadDfdLevels(levels);
        const int32_t e = levels.GetWord(oldFirmware ? 3 : 7);
        r.readings.push_back(e);
        if (film) {
            sum += e;
            LogPrintf("      --------- Thickness AD : %d\n", e);
            continue;
        }
        const int32_t d = e - light;
        if (std::abs(d) <= range) {
            converged = true;
            break;
        }
        target = ((target + d * (k == 3 ? 2 : 1)) % 256 + 256) % 256;
        if (k == 0) {
            char text[64];
            std::snprintf(text, sizeof text, Translate("NG   %d").c_str(), e);
            ng = text;
            m_ui.MessageBox(ng, RunBox::Ok);
        }
        WaitNoPaper();
        WriteDfdData(coefficient, thickness, target);
        r.finalTarget = target;
        LogDfdData(coefficient, thickness, target);
    }
    if (film) {
        light = sum / 10;
        settings.SetDfdDefaultReceiveLight(light);
        r.newLightTarget = light;
        LogPrintf("  Target AD Data : %d\n", light);
    }
    r.done = converged;
    r.outcome = converged ? std::string() : ng;
}
