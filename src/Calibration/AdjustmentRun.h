#pragma once

// The adjustment run: the sensor stages that the run dialog and the command line start,
// with what they found, written once here. The sensor sequence is the connect check and the
// full sensor adjustment with its flash write-back, followed by the reset of the scanner and
// the reconnection to its main firmware, which the adjustment sequence (AdjustmentSequence.h)
// hands in; single stages run one adjustment in the scan mode in force.
//
// The run talks to its user only through AdjustmentRunHost: progress lines, a question and
// a stop request looked at at safe points (never while flash is written). It runs on the
// calling thread.

#include "Calibration/CalibrationState.h"
#include "Scanner/AdjustmentData.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class CScanner;

// After a reset: inquiry and status reads until 129 reads in a row show no sheet in the
// paper path (status bits 0x02000100); reads that show one do not count. A command error
// other than the empty feeder's goes to askRetryCancel and ends the wait. False when a
// sheet still held the path once the bound had passed.
bool WaitForScannerReady(CScanner& scanner, std::chrono::milliseconds bound,
                         const std::function<void(const std::string&)>& askRetryCancel);

class AdjustmentRunHost {
public:
    virtual ~AdjustmentRunHost() = default;
    // The run's own progress line; the adjustments' lines come through the scanner's
    // status queue.
    virtual void ShowProgress(const std::string& /*text*/) {}
    // A message with Retry and Cancel buttons; the run goes on whatever the answer.
    virtual void AskRetryCancel(const std::string& /*text*/) {}
    // True once the user wants the run to stop.
    virtual bool StopRequested() { return false; }
};

// Thrown at a safe point when the host asked the run to stop.
class AdjustmentRunStopped : public std::runtime_error {
public:
    explicit AdjustmentRunStopped(const std::string& where) : std::runtime_error(where) {}
};

// Per side: smallest, largest and mean value of a reference line.
struct LevelSummary {
    uint32_t min = 0;
    uint32_t max = 0;
    double mean = 0;
};

// What one mode's adjustment found.
struct ModeResult {
    int samplesPerPixel = 0;
    int bitsPerSample = 12;
    int resolution = 0;
    std::string Name() const; // "gray100", "color200"

    bool ledsDone = false, anaproDone = false, levelsDone = false;
    // The bit adjustment's black and white reference lines were captured: also in a mode
    // whose check on them failed (levelsDone: every check passed and the coefficients
    // exist).
    bool blackCaptured = false, whiteCaptured = false;
    LedPair leds;
    AnaproTriple gain;
    AnaproTriple offset;
    LevelSummary black[2], white[2]; // front, back, of the lines captured
    std::vector<CalibrationCheck> checks;
    // Reference lines (as captured) and shading coefficients (levelsDone) per side: for
    // colour the three planes one after the other.
    std::vector<uint32_t> blackLine[2], whiteLine[2], shading[2];
    // A search of the analog front end that gave up ("offset" or "gain", else empty): the
    // last line it captured per side, its levels, and the level the search needed.
    std::string failedSearch;
    uint32_t searchNeeded = 0;
    LevelSummary search[2];
    std::vector<uint32_t> searchLine[2];
    double seconds = 0;
    std::string error; // empty when the mode's stages all passed
};

// Which scanner a run worked on, and when it began.
struct RunIdentity {
    std::string identification; // inquiry vendor, product and revision
    std::string serialNumber;   // empty for a scanner that has none
    std::string deviceName;
    std::chrono::system_clock::time_point started{};
    // Now, and the connected scanner's identification, device and serial number (one
    // command; a scanner without a serial number still runs).
    void Identify(CScanner& scanner);
};

// Everything a run found, for the command line's output and the calibration certificate.
struct CalibrationRecord : RunIdentity {
    double seconds = 0;

    bool connectCheckRan = false;
    std::vector<CalibrationCheck> connectChecks;
    std::vector<ModeResult> modes;
    bool writeBackRan = false, writeBackDone = false;
    size_t dataFileBytes = 0;
    bool reconnectRan = false, reconnectDone = false;
    std::string error; // the text of the error that ended the run, or empty
    bool stopped = false;
    bool Passed() const { return error.empty() && !stopped; }
    // At least one connect check, and every one passed.
    bool ConnectChecksPassed() const
    {
        return !connectChecks.empty() && std::all_of(connectChecks.begin(), connectChecks.end(),
                                                     [](const auto& c) { return c.passed; });
    }
};

class AdjustmentRun : private SensorAdjustmentObserver {
public:
    enum class Stage { ConnectCheck, Led, Anapro, Bit, Sensor };

    AdjustmentRun(CScanner& scanner, AdjustmentRunHost& host);
    ~AdjustmentRun() override;
    AdjustmentRun(const AdjustmentRun&) = delete;
    AdjustmentRun& operator=(const AdjustmentRun&) = delete;

    // Runs a stage. Errors (CCmdError, AdjustmentRunStopped) are recorded, then raised
    // again.
    void Run(Stage stage);
    // The sensor sequence: the connect check, the five modes with the write-back, then
    // restartScanner, which resets the scanner, waits for it to come back ready and says
    // so through NoteReconnect. Errors as for Run.
    void RunFull(const std::function<void()>& restartScanner);
    // For restartScanner: the reconnection began (done false) or ended ready.
    void NoteReconnect(bool done)
    {
        m_record.reconnectRan = true;
        m_record.reconnectDone = done;
    }

    const CalibrationRecord& Record() const { return m_record; }

    // What a run stopped in its boot program says about the scanner.
    static std::string BootProgramState();

private:
    void SafePoint() override;
    void ModeStarted(int samplesPerPixel, int bitsPerSample, int resolution) override;
    void LedAdjustmentDone() override { m_ledsDone = true; }
    void AnaproAdjustmentDone() override { m_anaproDone = true; }
    void ReferenceLineCaptured(bool white) override { (white ? m_whiteCaptured : m_blackCaptured) = true; }
    void SearchFailed(bool white, const LevelLine& line, uint32_t needed) override;
    void ModeRecorded(int samplesPerPixel, int bitsPerSample, int resolution) override;
    void WriteBackStarted(size_t bytes) override;

    void Recorded(const std::function<void()>& work);
    void RunStage(Stage stage);
    void StartMode();
    void FinishMode(bool leds, bool anapro, bool levels);

    CScanner& m_scanner;
    AdjustmentRunHost& m_host;
    CalibrationRecord m_record;
    bool m_modeOpen = false;
    // The stages of the open mode that are done, for a mode that fails in a later one.
    bool m_ledsDone = false, m_anaproDone = false;
    bool m_blackCaptured = false, m_whiteCaptured = false;
    std::chrono::steady_clock::time_point m_modeStart{};
};
