#pragma once

// The adjustment run behind the "Adjustment" window, written once for every front end.
//
// Function mode runs one function on a worker thread and reports its error. Sequence mode
// runs the factory sequence: connect check, the full sensor adjustment with its flash
// write-back, a reset of the scanner and the reconnection, then the double-feed and the
// registration adjustments, and on request the counters cleared.
//
// Threads: the user-interface thread drives the engine through OnTimer, OnMessage and
// OnDeviceChange (the run dialog from its timers, messages and device events; the command
// line from a loop of its own, SequenceLoop.h); the worker thread runs the adjustments and
// every scanner command of them, and after the write-back the reset and the reconnection
// (Scanner/ScannerRestart.h), which device changes hurry along; then a reconnect thread
// waits for the scanner to become ready. They meet only through the scanner's status
// queue, two auto-reset events and calls posted to the user-interface thread.
//
// No wait is without an end: the reconnection, the readiness of the scanner after it and
// the wait for an empty feeder each have a bound (settings, SequenceLimits); when one
// passes, the sequence ends with a message that says so. A stop is taken at the next safe
// point and never strands the scanner: the write-back's restart and the reconnection run
// to their end first, and the run's last message says what the scanner runs.

#include "Base/AutoResetEvent.h"
#include "Calibration/AdjustmentRun.h"
#include "Calibration/PaperAdjustmentRecord.h"
#include "DeviceLink/CmdError.h"
#include "Scanner/MotorController.h"
#include "Scanner/ScannerRestart.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CScanner;

// Timers and messages of the run window.
namespace AdjustmentTimer {
inline constexpr int kTick = 100;      // progress line and end, every 100 ms
inline constexpr int kPaperWait = 300; // one-shot: the paper wait timed out
} // namespace AdjustmentTimer

namespace AdjustmentMessage {
inline constexpr int kStartPaperTimer = 1030; // wParam: milliseconds
inline constexpr int kStopPaperTimer = 1031;
} // namespace AdjustmentMessage

// The buttons of a message box of the run, and the answers. Error is an OK box with the
// error that ended the run (a window shows it as any OK box; a front end that reports the
// failure at the end anyway need not show it twice).
enum class RunBox { Ok, OkCancel, RetryCancel, Error };
enum class RunAnswer { Ok, Cancel, Retry };

// What the engine needs of its window.
class AdjustmentRunUi {
public:
    virtual ~AdjustmentRunUi() = default;
    // Any thread: a message for OnMessage, or a call, run later on the user-interface
    // thread in the order posted.
    virtual void PostMessage(int message, int64_t wParam) = 0;
    virtual void PostCall(std::function<void()> call) = 0;
    // Any thread: a message box owned by the window, caption "TovikTool", text already
    // translated; returns once it is answered.
    virtual RunAnswer MessageBox(const std::string& text, RunBox buttons) = 0;
    // User-interface thread only.
    virtual void SetTimer(int id, int periodMs) = 0;
    virtual void KillTimer(int id) = 0;
    virtual void SetProgressText(const std::string& text) = 0;
    // The busy animation in place of the progress line while the scanner restarts.
    virtual void ShowBusy(bool busy) = 0;
    virtual void EndRun(int result) = 0;
};

struct SequenceFlags {
    bool sensor = false;
    bool registration = false;
    bool doubleFeed = false;
    bool film = false;
    bool final = false;
};

// The bounds and intervals of the run. The defaults are those of the window; the bounds
// come from the settings ("Reconnect Timeout", "Ready Timeout", "Empty Feeder Timeout" in
// seconds, section "Scanner"), tests shorten the intervals.
struct SequenceLimits {
    int tickMs = 100;
    // After the reset, before the first attempt to connect and between two attempts; the
    // first device change after the reset starts the wait under way over.
    int reconnectIntervalMs = 4000;
    std::chrono::milliseconds reconnectBound{180000};
    std::chrono::milliseconds readyBound{120000};
    std::chrono::milliseconds emptyFeederBound{300000};
    // Pause between two status reads of a paper wait.
    std::chrono::milliseconds statusPoll{10};

    static SequenceLimits FromSettings();
};

// One stage of a sequence and how it went.
struct StageOutcome {
    std::string name; // "connect check", "sensor", "reconnect", "double feed", "registration", "counters"
    bool ran = false;
    bool passed = false;
    std::string message; // why it did not pass
};

struct SequenceRecord : RunIdentity {
    SequenceFlags flags;
    double seconds = 0;
    std::vector<StageOutcome> stages;
    RegistrationRecord registration;
    DfdRecord dfd;
    bool countersCleared = false;
    std::string error;                     // the message that ended the sequence, or empty
    std::optional<CCmdError> commandError; // the scanner's error that ended it, with its sense
    bool stopped = false;
    int result = -1; // the window's result: 1 ended, 0 the scanner was lost
    bool Passed() const;
    // The message of the first stage that did not pass, or the error; empty when passed.
    std::string Failure() const;
};

class AdjustmentSequence : private AdjustmentRunHost {
public:
    using WorkerFunction = std::function<void()>;

    AdjustmentSequence(CScanner& scanner, AdjustmentRunUi& ui,
                       SequenceLimits limits = SequenceLimits::FromSettings());
    ~AdjustmentSequence() override;
    AdjustmentSequence(const AdjustmentSequence&) = delete;
    AdjustmentSequence& operator=(const AdjustmentSequence&) = delete;

    void SetFunction(WorkerFunction function) { m_function = std::move(function); }
    void SetFlags(const SequenceFlags& flags) { m_flags = flags; }

    // ---- user-interface thread ----
    // Starts the worker and the tick timer; false when the worker cannot be started.
    bool Start();
    void OnTimer(int id);
    void OnMessage(int message, int64_t wParam);
    // Device events of the still-image layer (Dialog.h's DBT_ values).
    void OnDeviceChange(uint32_t eventType, const std::string& name);
    // Asks the run to stop at its next safe point (never inside the write-back or the
    // reconnection, which run to their end first).
    void RequestStop() { m_stop = true; }
    bool Running() const;
    // Waits for the worker and the reconnect thread (each ends within its bounds).
    void Join();

    // After the run.
    const SequenceRecord& Record() const { return m_record; }
    const CalibrationRecord& SensorRecord() const { return m_run.Record(); }
    // Whatever the worker function put there.
    int WorkerResult() const { return m_workerResult; }

    // ---- the double-feed adjustment's paper waits (worker thread) ----
    bool WaitPaperIn(int timeoutMs, uint32_t mask);
    bool WaitPaperOut(int timeoutMs, uint32_t mask);
    bool WaitNoPaper();
    void DfdAdjustment(bool film);

private:
    // AdjustmentRunHost: the sensor adjustment's progress and stop.
    void ShowProgress(const std::string& text) override;
    void AskRetryCancel(const std::string& text) override;
    bool StopRequested() override { return m_stop; }

    // After the write-back: the reset and the reconnection.
    void RestartScanner();
    // The reset and the reconnection to the main firmware; true once connected. A
    // failure is in m_reconnectError (empty: its box was shown already).
    bool ResetAndReconnect();

    void FunctionWorker();
    void SequenceWorker();
    void RunSequence();
    void ReconnectThread();
    void WaitUntilReady();
    // After a stop: what the scanner runs now, for the last message.
    std::string ScannerState();
    void StopPaperWait();
    void SafePoint();
    StageOutcome& BeginStage(const std::string& name);
    // The connect check, the sensor adjustment and the reconnection as the run recorded them.
    void AddSensorStages();
    void ClearCounters();
    // A double-feed log line and the "Set DFD Data" block.
    void WriteDfdData(int32_t coefficient, int32_t thickness, int32_t target);
    bool PaperWait(int timeoutMs, uint32_t mask, bool in);

    CScanner& m_scanner;
    AdjustmentRunUi& m_ui;
    SequenceLimits m_limits;
    AdjustmentRun m_run;
    WorkerFunction m_function;
    SequenceFlags m_flags;
    SequenceRecord m_record;
    int m_workerResult = 0;

    std::thread m_worker;
    std::atomic<bool> m_workerDone{false};
    std::thread m_reconnect;
    AutoResetEvent m_resetEnable;
    AutoResetEvent m_adjustmentDone;
    std::atomic<bool> m_stop{false};
    // The window goes while the worker runs (the program ends): every wait ends at once.
    std::atomic<bool> m_abandon{false};

    // The restart under way, for the device changes of the user-interface thread.
    std::mutex m_lock;
    ScannerRestart* m_restart = nullptr;
    bool m_watchArmed = false;  // the first device change after the reset is taken
    bool m_deviceEvents = true; // the run listens to device events until the scanner is back
    // Set by the worker, read by the reconnect thread and the end of the run.
    std::string m_reconnectError; // the reconnection failed: why
    bool m_reconnectAborted = false;
    int m_endResult = 1;

    std::atomic<bool> m_paperTimeout{false};
    std::string m_paperFailure; // the message that ended the last paper wait
    MotorController m_mainMotor;
    MotorController m_pickMotor;
};
