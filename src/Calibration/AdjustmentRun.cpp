/*
 * Runs the sensor adjustment stages on a scanner and gathers what they found in one record. The
 * run registers itself as the observer of the scanner's calibration data; its callbacks open a
 * mode, note the finished steps and close the mode again. Closing copies the results out of the
 * scanner's shared state, which the next mode reuses. Recorded wraps the work of Run and RunFull,
 * so that a command error or a stop is noted before it is raised again. WaitForScannerReady stands
 * apart and polls the scanner after a reset.
 */
#include "Calibration/AdjustmentRun.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "Calibration/AdjustmentFile.h"
#include "Calibration/CaptureLayout.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"
#include "Scanner/StatusWord.h"

namespace {

constexpr int kReadyReads = 128;
constexpr std::chrono::milliseconds kSheetPoll(10);

// An empty line gives zeros; returning early also keeps the mean from dividing by zero.
LevelSummary Summary(const LevelLine& line)
{
    LevelSummary s;
    if (line.Empty())
        return s;
    s.min = line.MinOf().value;
    s.max = line.MaxOf().value;
    s.mean = double(line.Sum()) / double(line.Size());
    return s;
}

// A captured line kept per side: its levels and its values.
void KeepSides(const LevelLine& line, int samplesPerPixel, LevelSummary (&summary)[2],
               std::vector<uint32_t> (&values)[2])
{
    const auto sides = CaptureLayout::Sides(line, samplesPerPixel);
    summary[0] = Summary(sides.first);
    summary[1] = Summary(sides.second);
    values[0] = sides.first.Values();
    values[1] = sides.second.Values();
}

// Measured on the steady clock, so that setting the system time during a run does not distort the
// duration.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

std::string ModeResult::Name() const
{
    return AdjustmentTable::ModeName(samplesPerPixel, resolution);
}

AdjustmentRun::AdjustmentRun(CScanner& scanner, AdjustmentRunHost& host) : m_scanner(scanner), m_host(host)
{
    // The calibration data has one observer pointer, so a run created later on the same scanner
    // takes the callbacks over. The scanner must outlive the run, whose destructor reaches into it
    // again.
    m_scanner.CalibrationData().m_observer = this;
}

AdjustmentRun::~AdjustmentRun()
{
    // Cleared only when it still points here; otherwise a newer run would lose its callbacks.
    if (m_scanner.CalibrationData().m_observer == this)
        m_scanner.CalibrationData().m_observer = nullptr;
}

void AdjustmentRun::SafePoint()
{
    // A stop is raised as an exception, which unwinds the adjustment in progress up to Recorded.
    // The text depends on whether the write-back had begun.
    if (!m_host.StopRequested())
        return;
    // The last safe point of the write-back: the scanner runs its boot program, connected.
    if (m_record.writeBackRan)
        throw AdjustmentRunStopped(
            Translate("The adjustment was stopped before the flash was written; nothing was written to the "
                      "flash.") +
            " " + BootProgramState());
    throw AdjustmentRunStopped(Translate("The adjustment was stopped; nothing was written to the flash."));
}

std::string AdjustmentRun::BootProgramState()
{
    return Translate("The scanner runs its boot program (download mode): restart it into its main firmware "
                     "(\"Reselect 4[sec]\" in the Test dialog, or \"toviktool-cli reset\") and run the "
                     "adjustment again.");
}

void RunIdentity::Identify(CScanner& scanner)
{
    started = std::chrono::system_clock::now();
    identification = scanner.IdentificationText();
    deviceName = scanner.ConnectedDeviceName();
    try {
        serialNumber = scanner.ReadSerialNumber();
    } catch (const CCmdError&) {
        // Also drops a number left by an earlier call, so that it is not taken for this scanner's.
        serialNumber.clear();
    }
}

void AdjustmentRun::StartMode()
{
    // The mode is read from the settings in force, so these must be switched to the new mode
    // before this call. ModeStarted passes none of its arguments on.
    const CSetting& s = m_scanner.Settings();
    ModeResult mode;
    mode.samplesPerPixel = s.m_samplesPerPixel;
    mode.bitsPerSample = s.m_bitsPerSample;
    mode.resolution = s.m_xResolution;
    m_record.modes.push_back(mode);
    m_modeOpen = true;
    m_ledsDone = m_anaproDone = false;
    m_blackCaptured = m_whiteCaptured = false;
    m_modeStart = std::chrono::steady_clock::now();
}

void AdjustmentRun::FinishMode(bool leds, bool anapro, bool levels)
{
    // Closing the mode first makes a second call do nothing. A mode closed by ModeRecorded
    // therefore stays as it is when the write-back fails later.
    if (!m_modeOpen)
        return;
    m_modeOpen = false;
    ModeResult& mode = m_record.modes.back();
    const AdjustmentData& a = m_scanner.Adjustment();
    const CalibrationState& cal = m_scanner.CalibrationData();
    mode.seconds = SecondsSince(m_modeStart);
    mode.ledsDone = leds;
    mode.anaproDone = anapro;
    mode.levelsDone = levels;
    // Copied whatever the flags say: ledsDone and anaproDone tell whether the values were found by
    // this mode.
    mode.leds = a.m_adjustedLeds;
    mode.gain = a.m_adjustedGain;
    mode.offset = a.m_adjustedOffset;
    if (levels || !cal.m_checks.empty())
        mode.checks = cal.m_checks;
    // The reference lines this mode captured, also those of a check that failed on them:
    // the diagnosis of the unit.
    mode.blackCaptured = m_blackCaptured || levels;
    mode.whiteCaptured = m_whiteCaptured || levels;
    // The saved lines are read only when this mode captured them; otherwise the shared state could
    // still hold those of an earlier mode.
    if (mode.blackCaptured)
        KeepSides(cal.m_savedBlackLine, mode.samplesPerPixel, mode.black, mode.blackLine);
    if (mode.whiteCaptured)
        KeepSides(cal.m_savedWhiteLine, mode.samplesPerPixel, mode.white, mode.whiteLine);
    if (levels) {
        const auto shading = CaptureLayout::Sides(cal.m_shading, mode.samplesPerPixel);
        mode.shading[0] = shading.first.Values();
        mode.shading[1] = shading.second.Values();
    }
}

void AdjustmentRun::ModeStarted(int, int, int)
{
    // Emptied before the mode opens, so that FinishMode copies this mode's checks alone. The
    // connect checks are already in the record by then, since RunStage copies them at once.
    m_scanner.CalibrationData().m_checks.clear();
    StartMode();
}

void AdjustmentRun::SearchFailed(bool white, const LevelLine& line, uint32_t needed)
{
    if (!m_modeOpen)
        return;
    // The mode stays open here; FinishMode closes it later and leaves these search fields alone.
    ModeResult& mode = m_record.modes.back();
    mode.failedSearch = white ? "gain" : "offset";
    mode.searchNeeded = needed;
    KeepSides(line, mode.samplesPerPixel, mode.search, mode.searchLine);
}

void AdjustmentRun::ModeRecorded(int, int, int)
{
    FinishMode(true, true, true);
}

void AdjustmentRun::WriteBackStarted(size_t bytes)
{
    // From here on SafePoint reports that the scanner runs its boot program.
    m_record.writeBackRan = true;
    m_record.dataFileBytes = bytes;
}

void AdjustmentRun::Run(Stage stage)
{
    Recorded([&] { RunStage(stage); });
}

void AdjustmentRun::RunFull(const std::function<void()>& restartScanner)
{
    Recorded([&] {
        RunStage(Stage::ConnectCheck);
        m_host.ShowProgress(Translate("Check Sensor Connected..."));
        // The adjustment has no safe point once flash is written: from there the sequence
        // goes on to the reset and reconnection, so that a stop never leaves the scanner in
        // its boot program with half a file in flash.
        m_scanner.FullSensorAdjustment();
        // Set before the restart, so that a reconnection that fails still leaves the record saying
        // that the flash was written. The restart runs inside Recorded as well: its command errors
        // and its time belong to the run.
        m_record.writeBackDone = true;
        LogPrintf("Begin Thread : ReTryConnectProc\r\n");
        restartScanner();
    });
}

void AdjustmentRun::Recorded(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    // Identified once per object: a second Run keeps the first start time and adds its modes to
    // the same record.
    if (m_record.identification.empty())
        m_record.Identify(m_scanner);
    // A mode that fails keeps what its stages before the failing one found: the LEDs of a
    // weak LED, the gains of a dark sensor, the reference lines of a failed check.
    auto ended = [&](const std::string& error) {
        m_record.error = error;
        // An error outside a mode, such as in the connect check or the restart, stands only in the
        // run's own record. The levels are passed as not done, because a mode that got through
        // them is already closed.
        if (m_modeOpen) {
            m_record.modes.back().error = error;
            FinishMode(m_ledsDone, m_anaproDone, false);
        }
        m_record.seconds = SecondsSince(start);
    };
    try {
        work();
    } catch (const CCmdError& error) {
        ended(error.ErrorText());
        LogPrintf("Adjustment run: %s\n", m_record.error.c_str());
        throw;
    } catch (const AdjustmentRunStopped& stopped) {
        m_record.stopped = true;
        ended(stopped.what());
        throw;
    }
    m_record.seconds = SecondsSince(start);
}

void AdjustmentRun::RunStage(Stage stage)
{
    CScanner& s = m_scanner;
    CalibrationState& cal = s.CalibrationData();
    switch (stage) {
    case Stage::ConnectCheck:
        SafePoint();
        m_host.ShowProgress(Translate("Check Sensor Connected..."));
        m_record.connectCheckRan = true;
        // The checks are copied on both paths, so that a failed connect check still shows which of
        // them did not pass.
        try {
            s.ConnectCheck();
        } catch (const CCmdError&) {
            m_record.connectChecks = cal.m_checks;
            throw;
        }
        m_record.connectChecks = cal.m_checks;
        return;
    case Stage::Led:
    case Stage::Anapro:
    case Stage::Bit:
    case Stage::Sensor: {
        SafePoint();
        cal.m_checks.clear();
        StartMode();
        if (stage == Stage::Led)
            s.LedAdjustment();
        else if (stage == Stage::Anapro)
            s.AnaproAdjustment();
        else if (stage == Stage::Bit)
            s.BitAdjustment();
        else
            s.SensorAdjustment();
        // The flags follow from the stage: Bit gives false, false, true and Sensor gives true for
        // all three. When the adjustment throws, this call is skipped and Recorded closes the mode
        // with the steps reported so far.
        FinishMode(stage == Stage::Led || stage == Stage::Sensor,
                   stage == Stage::Anapro || stage == Stage::Sensor,
                   stage == Stage::Bit || stage == Stage::Sensor);
        return;
    }
    }
}

bool WaitForScannerReady(CScanner& s, std::chrono::milliseconds bound,
                         const std::function<void(const std::string&)>& askRetryCancel)
{
    // The empty feeder is recognised by its text, so this must be the same translated string that
    // the error carries.
    const std::string noPaper = Translate("No page was found in the feeder.");
    // A sheet left in the path would hold the wait for ever; the bound ends it.
    HostClock& clock = s.Clock();
    const auto deadline = clock.Now() + bound;
    try {
        int counter = kReadyReads;
        for (;;) {
            ByteBuffer inquiry;
            s.Inquiry(inquiry, 48);
            const uint32_t status = s.ReadStatusWord();
            // A sheet in the paper path: the scanner is not ready.
            if (status & StatusWord::kSheetInPath) {
                // The bound is looked at only while a sheet is seen; without one the read counter
                // ends the loop.
                if (clock.Now() >= deadline)
                    return false;
                // Time for the sheet to leave (and for the bound to pass on any clock).
                clock.SleepFor(kSheetPoll);
                continue;
            }
            // The test comes before the decrement: starting from 128, the 129th read without a
            // sheet finds 0 and returns. A read that shows a sheet leaves the counter unchanged.
            if (counter-- == 0)
                return true;
        }
    } catch (const CCmdError& error) {
        if (error.ErrorText() != noPaper)
            askRetryCancel(error.ErrorText());
    }
    // Reached after a command error too, so true means only that no sheet outlasted the bound, not
    // that all the reads succeeded.
    return true;
}
