#include "Calibration/AdjustmentSequence.h"

#include "DeviceLink/CmdError.h"
#include "Scanner/Scanner.h"
#include "Base/Language.h"
#include "Base/Log.h"
#include "Scanner/MessageQueue.h"
#include "Base/Profile.h"

#include <cstdio>
#include <system_error>

namespace {

// Device-change event types, with their Windows values.
constexpr uint32_t kDevNodesChanged = 7;
constexpr uint32_t kDeviceArrival = 0x8000;

// The reconnection ended the run; its message has been shown already.
struct SequenceAborted {};

std::string WithSeconds(const std::string& text, std::chrono::milliseconds bound)
{
    char line[320];
    std::snprintf(line, sizeof line, "%s (%lld s)", text.c_str(), (long long)(bound.count() / 1000));
    return line;
}

std::chrono::milliseconds SecondsSetting(const char* key, int defaultSeconds)
{
    ProfileInt value;
    const int32_t seconds = ReadProfileInt(value, "Scanner", key, defaultSeconds);
    // At least a second, at most a day: a setting of 0 or below takes the default.
    return std::chrono::seconds(seconds <= 0 ? defaultSeconds : std::min(seconds, 86400));
}

} // namespace

SequenceLimits SequenceLimits::FromSettings()
{
    SequenceLimits limits;
    limits.reconnectBound = SecondsSetting("Reconnect Timeout", 180);
    limits.readyBound = SecondsSetting("Ready Timeout", 120);
    limits.emptyFeederBound = SecondsSetting("Empty Feeder Timeout", 300);
    return limits;
}

bool SequenceRecord::Passed() const
{
    if (!error.empty() || stopped)
        return false;
    for (const StageOutcome& stage : stages)
        if (!stage.passed)
            return false;
    return true;
}

std::string SequenceRecord::Failure() const
{
    for (const StageOutcome& stage : stages)
        if (!stage.passed)
            return stage.message.empty() ? error : stage.message;
    return error;
}

AdjustmentSequence::AdjustmentSequence(CScanner& scanner, AdjustmentRunUi& ui, SequenceLimits limits)
    : m_scanner(scanner), m_ui(ui), m_limits(limits), m_run(scanner, *this),
      m_mainMotor(scanner, MotorController::Motor::Main), m_pickMotor(scanner, MotorController::Motor::Pick)
{
    for (MotorController* motor : {&m_mainMotor, &m_pickMotor}) {
        motor->SetSpeed(200);
        motor->SetColour();
    }
}

AdjustmentSequence::~AdjustmentSequence()
{
    Join();
}

bool AdjustmentSequence::Running() const
{
    return m_worker.joinable() && !m_workerDone;
}

void AdjustmentSequence::Join()
{
    if (m_worker.joinable()) {
        // A worker still running stops at its next safe point, and one that waits for the
        // reconnection is woken: the window goes.
        if (!m_workerDone) {
            m_stop = true;
            EndReconnection({}, 0);
        }
        m_worker.join();
    }
    if (m_reconnect.joinable())
        m_reconnect.join();
}

bool AdjustmentSequence::Start()
{
    m_record = SequenceRecord();
    m_record.flags = m_flags;
    m_workerDone = false;
    try {
        m_worker = std::thread([this] {
            if (m_function)
                FunctionWorker();
            else
                SequenceWorker();
            m_workerDone = true;
        });
    } catch (const std::system_error& e) {
        LogPrintf("The adjustment thread cannot be started: %s\n", e.what());
        return false;
    }
    m_ui.SetTimer(AdjustmentTimer::kTick, m_limits.tickMs);
    m_ui.ShowBusy(false);
    return true;
}

// ---- user-interface thread ----

void AdjustmentSequence::OnTimer(int id)
{
    switch (id) {
    case AdjustmentTimer::kTick: {
        if (m_workerDone) {
            // The lines the worker posted at its end are shown (and, on the command line,
            // printed) before the run ends.
            while (auto item = m_scanner.StatusQueue().Pop())
                if (auto text = ItemCast<TextItem>(item))
                    m_ui.SetProgressText(text->Text());
            m_ui.KillTimer(AdjustmentTimer::kTick);
            Join();
            {
                std::lock_guard lock(m_lock);
                m_record.result = m_endResult;
            }
            m_ui.EndRun(m_record.result);
            return;
        }
        // Every line that came since the last tick; the newest stays on show.
        while (auto item = m_scanner.StatusQueue().Pop())
            if (auto text = ItemCast<TextItem>(item))
                m_ui.SetProgressText(text->Text());
        if (m_resetRequests.load() != 0) {
            LogPrintf("Transfer Reset Command\n");
            try {
                m_scanner.ResetCommand();
            } catch (const CCmdError& error) {
                // The scanner may restart all the same; the reconnection finds out.
                LogPrintf("Reset: %s\n", error.ErrorText().c_str());
            }
            m_scanner.Close();
            --m_resetRequests;
            // The line of the write-back would stay while the scanner restarts: say what
            // the run waits for.
            m_ui.SetProgressText(Translate("Waiting for the scanner to restart..."));
            m_watchArmed = true;
            m_reconnecting = true;
            m_connectErrors = 0;
            m_reconnectDeadline = std::chrono::steady_clock::now() + m_limits.reconnectBound;
            m_ui.SetTimer(AdjustmentTimer::kNoDeviceChange, m_limits.noDeviceChangeMs);
        }
        return;
    }
    case AdjustmentTimer::kReconnect:
        m_ui.KillTimer(AdjustmentTimer::kReconnect);
        m_ui.PostMessage(AdjustmentMessage::kTryReconnect, 0);
        return;
    case AdjustmentTimer::kPaperWait:
        m_ui.KillTimer(AdjustmentTimer::kPaperWait);
        m_paperTimeout = true;
        return;
    case AdjustmentTimer::kNoDeviceChange:
        m_ui.KillTimer(AdjustmentTimer::kNoDeviceChange);
        if (m_watchArmed) {
            LogPrintf("No device change after the reset: trying to connect\n");
            m_watchArmed = false;
            m_ui.SetTimer(AdjustmentTimer::kReconnect, m_limits.reconnectIntervalMs);
        }
        return;
    default:
        return;
    }
}

void AdjustmentSequence::OnMessage(int message, int64_t wParam)
{
    switch (message) {
    case AdjustmentMessage::kTryReconnect:
        TryReconnect();
        return;
    case AdjustmentMessage::kStartPaperTimer:
        m_ui.SetTimer(AdjustmentTimer::kPaperWait, int(wParam));
        return;
    case AdjustmentMessage::kStopPaperTimer:
        m_ui.KillTimer(AdjustmentTimer::kPaperWait);
        return;
    default:
        return;
    }
}

void AdjustmentSequence::OnDeviceChange(uint32_t eventType, const std::string& name)
{
    if (!m_deviceEvents)
        return;
    auto logFilter = [&] {
        LogPrintf("lpfilter->dbcc_size %X\n", unsigned(32 + name.size()));
        LogPrintf("lpfilter->devicetype %X\n", 5u);
        LogPrintf("lpfilter->dbcc_name %s\n", name.c_str());
    };
    if (eventType == kDeviceArrival)
        logFilter();
    if (eventType == kDeviceArrival || eventType == kDevNodesChanged) {
        if (m_watchArmed) {
            LogPrintf("Detect Device Change\n");
            m_ui.KillTimer(AdjustmentTimer::kNoDeviceChange);
            m_ui.SetTimer(AdjustmentTimer::kReconnect, m_limits.reconnectIntervalMs);
            m_watchArmed = false;
        }
    } else {
        logFilter();
    }
    LogPrintf("           Device Change      nEventType = %X  : dwData = %X\n", eventType,
              eventType == kDevNodesChanged ? 0u : 1u);
}

void AdjustmentSequence::TryReconnect()
{
    m_ui.KillTimer(AdjustmentTimer::kReconnect);
    if (!m_reconnecting)
        return;
    bool found = false;
    try {
        found = m_scanner.OpenScanner(0);
    } catch (const CCmdError&) {
        m_ui.SetTimer(AdjustmentTimer::kReconnect, m_limits.reconnectIntervalMs);
        LogPrintf("Try Connect : Error Retry\r\n");
        if (m_connectErrors++ > 15) {
            m_ui.MessageBox(Translate("Unknown Error"), RunBox::Error);
            EndReconnection({}, 0);
        }
        return;
    }
    if (!found) {
        if (std::chrono::steady_clock::now() >= m_reconnectDeadline) {
            LogPrintf("Try Connect : No Device, giving up\r\n");
            EndReconnection(WithSeconds(Translate("The scanner did not come back after the reset."),
                                        m_limits.reconnectBound),
                            0);
            return;
        }
        m_ui.SetTimer(AdjustmentTimer::kReconnect, m_limits.reconnectIntervalMs);
        LogPrintf("Try Connect : No Device\r\n");
        return;
    }
    m_deviceEvents = false;
    m_reconnecting = false;
    LogPrintf("Try Connect : Connect Device\r\n");
    m_resetEnable.Set();
}

// The reconnection is over without the scanner: the threads that wait for it are woken
// and end the sequence (with error as its message, none when it was shown already).
void AdjustmentSequence::EndReconnection(const std::string& error, int result)
{
    m_reconnecting = false;
    m_watchArmed = false;
    m_ui.KillTimer(AdjustmentTimer::kReconnect);
    m_ui.KillTimer(AdjustmentTimer::kNoDeviceChange);
    {
        std::lock_guard lock(m_lock);
        if (!m_reconnectAborted) {
            m_reconnectAborted = true;
            m_reconnectError = error;
        }
        m_endResult = result;
    }
    m_resetEnable.Set();
    m_adjustmentDone.Set();
}

// ---- the worker ----

void AdjustmentSequence::ShowProgress(const std::string& text)
{
    m_ui.PostCall([this, text] { m_ui.SetProgressText(text); });
}

void AdjustmentSequence::AskRetryCancel(const std::string& text)
{
    m_ui.MessageBox(text, RunBox::RetryCancel);
}

void AdjustmentSequence::FunctionWorker()
{
    try {
        m_function();
    } catch (const CCmdError& error) {
        m_record.error = error.ErrorText();
        m_record.commandError = error;
        m_ui.MessageBox(Translate(m_record.error), RunBox::Error);
    } catch (const AdjustmentRunStopped& stopped) {
        m_record.stopped = true;
        m_record.error = stopped.what();
    } catch (const std::exception& error) {
        m_record.error = error.what();
        m_ui.MessageBox(m_record.error, RunBox::Error);
    }
}

void AdjustmentSequence::SequenceWorker()
{
    auto fail = [this](const std::string& text) {
        m_record.error = text;
        if (!m_record.stages.empty() && m_record.stages.back().ran && !m_record.stages.back().passed &&
            m_record.stages.back().message.empty())
            m_record.stages.back().message = text;
    };
    const auto start = std::chrono::steady_clock::now();
    m_record.Identify(m_scanner);
    try {
        RunSequence();
    } catch (const CCmdError& error) {
        fail(error.ErrorText());
        m_record.commandError = error;
        m_ui.MessageBox(m_record.error, RunBox::Error);
    } catch (const AdjustmentRunStopped& stopped) {
        m_record.stopped = true;
        fail(stopped.what());
        ShowProgress(stopped.what());
        // Stopped while the scanner restarted into its boot program: it is not connected
        // and needs a restart, which the user must be told before the window goes.
        if (m_run.Record().writeBackRan && !m_run.Record().writeBackDone) {
            {
                std::lock_guard lock(m_lock);
                m_endResult = 0;
            }
            m_ui.MessageBox(stopped.what(), RunBox::Error);
        }
    } catch (const SequenceAborted&) {
        fail(Translate("Unknown Error"));
    } catch (const std::exception& error) {
        fail(error.what());
        m_ui.MessageBox(m_record.error, RunBox::Error);
    }
    // A paper wait that an error left behind: motors and timer off.
    StopPaperWait();
    m_record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void AdjustmentSequence::AddSensorStages()
{
    const CalibrationRecord& r = m_run.Record();
    bool checks = !r.connectChecks.empty();
    for (const CalibrationCheck& c : r.connectChecks)
        checks = checks && c.passed;
    const struct {
        const char* name;
        bool ran, passed;
    } stages[] = {
        {"connect check", r.connectCheckRan, checks},
        {"sensor adjustment", !r.modes.empty() || r.writeBackRan, r.writeBackDone},
        {"reconnect", r.reconnectRan, r.reconnectDone},
    };
    for (const auto& s : stages) {
        if (!s.ran)
            continue;
        StageOutcome& stage = BeginStage(s.name);
        stage.passed = s.passed;
        if (!s.passed)
            stage.message = r.error;
    }
}

StageOutcome& AdjustmentSequence::BeginStage(const std::string& name)
{
    StageOutcome stage;
    stage.name = name;
    stage.ran = true;
    m_record.stages.push_back(stage);
    return m_record.stages.back();
}

void AdjustmentSequence::SafePoint()
{
    if (m_stop)
        throw AdjustmentRunStopped(Translate("The adjustment was stopped."));
}

void AdjustmentSequence::RunSequence()
{
    m_resetRequests = 0;
    if (m_flags.sensor) {
        // The connect check, the five modes with the write-back, then the restart.
        try {
            m_run.RunFull([this] { RestartScanner(); });
        } catch (...) {
            AddSensorStages();
            throw;
        }
        AddSensorStages();
    }
    if (m_flags.doubleFeed) {
        SafePoint();
        StageOutcome& stage = BeginStage("double feed");
        // The adjustment itself posts no status before its first page: say what runs.
        ShowProgress(Translate("DFD Adjustment"));
        DfdAdjustment(m_flags.film);
        stage.passed = m_record.dfd.done;
        stage.message = m_record.dfd.outcome;
    }
    if (m_flags.registration) {
        SafePoint();
        BeginStage("registration");
        try {
            m_scanner.RegistAdjustment();
        } catch (const CCmdError&) {
            m_record.registration = m_scanner.CalibrationData().m_registration;
            throw;
        }
        m_record.registration = m_scanner.CalibrationData().m_registration;
        m_record.stages.back().passed = true;
    }
    if (m_flags.final) {
        SafePoint();
        BeginStage("counters");
        ClearCounters();
        m_record.countersCleared = true;
        m_record.stages.back().passed = true;
    }
}

void AdjustmentSequence::ClearCounters()
{
    ByteBuffer page = m_scanner.ReadParameterPage(0);
    for (int32_t at : {4, 28, 32, 36, 40, 68, 72, 76, 80, 84, 88})
        page.SetLong(at, 0);
    m_scanner.WriteParameterPage(page, 0);
}

// The reset after the write-back: the user-interface thread sends it and reconnects (the
// tick, the device events, the reconnect timer); the reconnect thread then waits for the
// scanner to be ready; this thread waits for both.
void AdjustmentSequence::RestartScanner()
{
    m_run.NoteReconnect(false);
    {
        std::lock_guard lock(m_lock);
        m_reconnectAborted = false;
        m_reconnectError.clear();
    }
    try {
        m_reconnect = std::thread([this] { ReconnectThread(); });
    } catch (const std::system_error& e) {
        throw CCmdError(std::string("The reconnect thread cannot be started: ") + e.what());
    }
    ++m_resetRequests;
    LogPrintf("Wait Anapro Adjustment\r\n");
    // The reconnection and the readiness wait end within their bounds; this one only
    // guards against a thread that never answers.
    const auto bound = m_limits.reconnectBound + m_limits.readyBound + std::chrono::seconds(60);
    if (!m_adjustmentDone.Wait(bound)) {
        std::lock_guard lock(m_lock);
        if (!m_reconnectAborted) {
            m_reconnectAborted = true;
            m_reconnectError = WithSeconds(Translate("The scanner did not come back after the reset."), bound);
        }
    }
    LogPrintf("Get Anapro Adjustment Event\r\n");
    m_resetEnable.Set(); // a reconnect thread still waiting ends now
    m_reconnect.join();
    std::string error;
    bool aborted = false;
    {
        std::lock_guard lock(m_lock);
        aborted = m_reconnectAborted;
        error = m_reconnectError;
    }
    if (aborted) {
        if (error.empty())
            throw SequenceAborted();
        throw CCmdError(error);
    }
    m_run.NoteReconnect(true);
}

void AdjustmentSequence::ReconnectThread()
{
    LogPrintf("ReTryConnectProcCore\r\n");
    const bool signalled = m_resetEnable.Wait(m_limits.reconnectBound + std::chrono::seconds(30));
    {
        std::lock_guard lock(m_lock);
        if (!signalled && !m_reconnectAborted) {
            m_reconnectAborted = true;
            m_reconnectError =
                WithSeconds(Translate("The scanner did not come back after the reset."), m_limits.reconnectBound);
        }
        if (m_reconnectAborted) {
            m_adjustmentDone.Set();
            return;
        }
    }
    LogPrintf("Get ResetEnableEvent\r\n");
    WaitUntilReady();
    LogPrintf("Anapro Adjustment End\r\n");
    m_adjustmentDone.Set();
}

void AdjustmentSequence::WaitUntilReady()
{
    const std::string wait = Translate("Wait ...");
    m_ui.PostCall([this, wait] {
        m_ui.SetProgressText(wait);
        m_ui.ShowBusy(true);
    });
    const bool ready = WaitForScannerReady(m_scanner, m_limits.readyBound,
                                           [this](const std::string& text) { AskRetryCancel(text); });
    m_ui.PostCall([this] { m_ui.ShowBusy(false); });
    if (!ready) {
        std::lock_guard lock(m_lock);
        m_reconnectAborted = true;
        m_reconnectError = WithSeconds(
            Translate("The scanner did not become ready after the reset: a sheet is in the paper path."),
            m_limits.readyBound);
        return;
    }
    try {
        m_scanner.WriteParameterBlock(3, ByteBuffer(4));
    } catch (const CCmdError&) {
        // the scanner keeps its parameter block
    }
}
