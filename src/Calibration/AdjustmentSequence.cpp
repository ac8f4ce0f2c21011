#include "Calibration/AdjustmentSequence.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "Base/Profile.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"
#include "Scanner/MessageQueue.h"

#include <cstdio>
#include <system_error>

namespace {

// Device-change event types, with their Windows values.
constexpr uint32_t kDevNodesChanged = 7;
constexpr uint32_t kDeviceArrival = 0x8000;

// The reconnection ended the run; its message has been shown already.
struct SequenceAborted {};

// The log texts of the reconnection, one line per attempt.
void LogAttempt(const RestartAttempt& attempt)
{
    switch (attempt.found) {
    case RestartAttempt::Found::Connected:
        LogPrintf("Try Connect : Connect Device\r\n");
        return;
    case RestartAttempt::Found::NoScanner:
        LogPrintf("Try Connect : No Device\r\n");
        return;
    case RestartAttempt::Found::Error:
        LogPrintf("Try Connect : Error Retry\r\n");
        return;
    case RestartAttempt::Found::Nothing:
        return;
    }
}

} // namespace

SequenceLimits SequenceLimits::FromSettings()
{
    SequenceLimits limits;
    limits.reconnectBound = ReconnectTimeout();
    limits.readyBound = ScannerTimeoutSetting("Ready Timeout", 120);
    limits.emptyFeederBound = ScannerTimeoutSetting("Empty Feeder Timeout", 300);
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
        // A worker still running stops at its next safe point, and every wait ends: the
        // window goes.
        if (!m_workerDone) {
            m_stop = true;
            m_abandon = true;
            m_resetEnable.Set();
            m_adjustmentDone.Set();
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
        // Every line that came since the last tick; the newest stays on show. The lines the
        // worker posted at its end are shown (and, on the command line, printed) before the
        // run ends.
        const bool done = m_workerDone;
        while (auto item = m_scanner.StatusQueue().Pop())
            if (auto text = ItemCast<TextItem>(item))
                m_ui.SetProgressText(text->Text());
        if (done) {
            m_ui.KillTimer(AdjustmentTimer::kTick);
            Join();
            {
                std::lock_guard lock(m_lock);
                m_record.result = m_endResult;
            }
            m_ui.EndRun(m_record.result);
        }
        return;
    }
    case AdjustmentTimer::kPaperWait:
        m_ui.KillTimer(AdjustmentTimer::kPaperWait);
        m_paperTimeout = true;
        return;
    default:
        return;
    }
}

void AdjustmentSequence::OnMessage(int message, int64_t wParam)
{
    switch (message) {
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
    std::lock_guard lock(m_lock);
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
        // The first change after the reset: the scanner gets the whole interval from now.
        if (m_watchArmed) {
            LogPrintf("Detect Device Change\n");
            m_watchArmed = false;
            if (m_restart)
                m_restart->DeviceChanged();
        }
    } else {
        logFilter();
    }
    LogPrintf("           Device Change      nEventType = %X  : dwData = %X\n", eventType,
              eventType == kDevNodesChanged ? 0u : 1u);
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
        // The last message says what the scanner runs and how to bring it back.
        std::string text = stopped.what();
        if (m_run.Record().writeBackDone)
            text += " " + Translate("The calibration was stored in the flash.");
        const std::string state = ScannerState();
        if (text.find(state) == std::string::npos)
            text += " " + state;
        m_record.stopped = true;
        fail(text);
        ShowProgress(text);
        m_ui.MessageBox(text, RunBox::Error);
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
    const bool checks = r.ConnectChecksPassed();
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

std::string AdjustmentSequence::ScannerState()
{
    // A boot program reached without identification (the write-back's restart) is asked
    // what it is, so that the main dialog's status line shows it.
    if (m_scanner.Connected() && m_scanner.DownloadMode() && m_scanner.RevisionText().rfind('B', 0) != 0) {
        try {
            m_scanner.Close();
            m_scanner.OpenScanner(0);
        } catch (const CCmdError& error) {
            LogPrintf("After the stop: %s\n", error.ErrorText().c_str());
        }
    }
    if (!m_scanner.Connected())
        return Translate("The scanner is not connected: use \"Reselect 4[sec]\" in the Test dialog (or "
                         "\"toviktool-cli reset\") once it is switched on.");
    if (m_scanner.DownloadMode())
        return AdjustmentRun::BootProgramState();
    return Translate("The scanner runs its main firmware and is ready.");
}

void AdjustmentSequence::RunSequence()
{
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

// The reset after the write-back and the reconnection run on this thread; the reconnect
// thread then waits for the scanner to be ready; this thread waits for it.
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
    LogPrintf("Wait Anapro Adjustment\r\n");
    const bool connected = ResetAndReconnect();
    if (connected) {
        m_resetEnable.Set();
        // The readiness wait ends within its bound; this one only guards against a thread
        // that never answers.
        if (!m_adjustmentDone.Wait(m_limits.readyBound + std::chrono::seconds(60))) {
            std::lock_guard lock(m_lock);
            m_reconnectAborted = true;
            m_reconnectError = Translate("The scanner did not become ready after the reset.");
        }
    } else {
        {
            std::lock_guard lock(m_lock);
            m_reconnectAborted = true;
        }
        m_resetEnable.Set(); // the reconnect thread ends now
    }
    LogPrintf("Get Anapro Adjustment Event\r\n");
    m_reconnect.join();
    std::string error;
    bool aborted = false;
    {
        std::lock_guard lock(m_lock);
        aborted = m_reconnectAborted;
        error = m_reconnectError;
        if (aborted)
            m_endResult = connected ? m_endResult : 0;
    }
    if (aborted) {
        if (error.empty())
            throw SequenceAborted();
        throw CCmdError(error);
    }
    m_run.NoteReconnect(true);
}

bool AdjustmentSequence::ResetAndReconnect()
{
    RestartWaits waits;
    waits.settle = std::chrono::milliseconds(m_limits.reconnectIntervalMs);
    waits.pause = waits.settle;
    waits.bound = m_limits.reconnectBound;
    // The 17th attempt that ends in an error ends the run.
    waits.errorLimit = 17;
    ScannerRestart restart(m_scanner, RestartInto::MainFirmware, waits);
    restart.SetStop([this] { return m_abandon.load(); });
    restart.SetObserver(LogAttempt);
    LogPrintf("Transfer Reset Command\n");
    // The watch is armed before the reset goes out: the device leaving the bus is the
    // first change.
    {
        std::lock_guard lock(m_lock);
        m_restart = &restart;
        m_watchArmed = true;
    }
    try {
        restart.SendCommand();
    } catch (const CCmdError& error) {
        // The scanner may restart all the same; the reconnection finds out.
        LogPrintf("Reset: %s\n", error.ErrorText().c_str());
        m_scanner.Close();
    }
    // The line of the write-back would stay while the scanner restarts: say what the run
    // waits for.
    ShowProgress(Translate("Waiting for the scanner to restart..."));
    const ScannerRestart::Outcome outcome = restart.Reconnect();
    {
        std::lock_guard lock(m_lock);
        m_restart = nullptr;
        m_watchArmed = false;
        m_deviceEvents = outcome != ScannerRestart::Outcome::Connected;
    }
    switch (outcome) {
    case ScannerRestart::Outcome::Connected:
        return true;
    case ScannerRestart::Outcome::TooManyErrors:
        m_ui.MessageBox(Translate("Unknown Error"), RunBox::Error);
        return false;
    case ScannerRestart::Outcome::Stopped:
        return false; // the window goes; nobody reads a message
    default: {
        LogPrintf("Try Connect : No Device, giving up\r\n");
        std::lock_guard lock(m_lock);
        m_reconnectError = restart.Message();
        return false;
    }
    }
}

void AdjustmentSequence::ReconnectThread()
{
    LogPrintf("ReTryConnectProcCore\r\n");
    // The worker signals the event whatever the reconnection found; the bound only guards
    // against a worker that never does.
    const bool signalled = m_resetEnable.Wait(m_limits.reconnectBound + std::chrono::seconds(30));
    {
        std::lock_guard lock(m_lock);
        if (!signalled)
            m_reconnectAborted = true;
        if (m_reconnectAborted || m_abandon) {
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
        m_reconnectError = Translate("The scanner did not become ready after the reset within") + " " +
                           std::to_string(m_limits.readyBound.count() / 1000) +
                           " s: " + Translate("a sheet is in the paper path.");
        return;
    }
    try {
        m_scanner.WriteParameterBlock(3, ByteBuffer(4));
    } catch (const CCmdError&) {
        // the scanner keeps its parameter block
    }
}
