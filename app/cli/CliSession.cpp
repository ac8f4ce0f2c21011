#include "cli/CliSession.h"

#include "cli/CliSupport.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"

#include "DeviceLink/CmdError.h"
#include "Scanner/ScannerRestart.h"
#include "Shell/AspiNames.h"
#include "Shell/ServiceToolApp.h"

#include <chrono>

namespace cli {

Session::Session(const GlobalOptions& options) : m_options(options) {}

Session::~Session()
{
    if (m_scanner)
        m_scanner->Close();
}

void Session::SelectBackend()
{
    if (m_backendSelected)
        return;
    std::string error;
    // A failed selection leaves the flag false and the catalog without sources, and the flag keeps
    // later calls from adding the sources twice.
    if (!m_backend.Select(m_options.device, error))
        throw CliFailure(m_options.device.simulate ? kExitUsage : kExitNoScanner, error);
    m_backendSelected = true;
    m_catalog.Add(MakeStillImageDeviceSource());
    m_catalog.Add(MakeScsiDeviceSource());
}

std::vector<std::string> Session::Candidates() const
{
    return AspiNames::ConnectionCandidates(m_options.aspiNames);
}

std::vector<DeviceEntry> Session::Devices()
{
    SelectBackend();
    return m_catalog.List(Candidates());
}

std::string Session::DevicesLeftOut()
{
    SelectBackend();
    return m_catalog.LeftOut(Candidates());
}

CScanner& Session::Scanner()
{
    if (m_connected)
        return *m_scanner;
    SelectBackend();
    const std::vector<std::string> candidates = Candidates();
    m_catalog.Choose(m_options.deviceName, candidates);
    m_scanner = std::make_unique<CScanner>();
    // As the program's start-up does: the calibration settings seed the scan settings
    // of every connection, and the log switch is the dump flag.
    m_scanner->SetDumpFlag(m_options.logSwitch);
    m_scanner->LoadCalibrationSettings();
    // The connection sends its first commands now, whatever it finds.
    m_commandsSent = true;
    if (!m_scanner->Connect(candidates)) {
        // A scanner that is there but may not be opened says so, with what to do.
        const std::string problems = m_catalog.Problems(candidates);
        throw CliFailure(kExitNoScanner, problems.empty() ? std::string("No scanner found.") : problems);
    }
    m_connected = true;
    m_everConnected = true;
    return *m_scanner;
}

void Session::Finish()
{
    if (m_scanner)
        m_scanner->Close();
    m_connected = false;
    // Asked only after Close, because the write made on closing can fail too.
    if (const std::string error = StateFileError(); !error.empty())
        throw CliFailure(kExitFailed, error + "; the change is not stored");
}

void Session::Reconnect(int flags, int waitMs, int timeoutMs, Progress& progress)
{
    CScanner& scanner = *m_scanner;
    const bool boot = flags != 0;
    const char* target = boot ? "its boot program" : "its main firmware";
    auto restarting = [target] {
        return std::string("the scanner is restarting into ") + target +
               " and was not connected again; run \"inquiry\" to see that it is back";
    };
    progress.Step(std::string("Waiting for the scanner to restart into ") + target + "...");
    RestartWaits waits;
    waits.settle = std::chrono::milliseconds(waitMs);
    waits.bound = std::chrono::milliseconds(waitMs) +
                  (timeoutMs < 0 ? ReconnectTimeout() : std::chrono::milliseconds(timeoutMs));
    // An identification that fails ends the wait with its error.
    waits.errorLimit = 1;
    ScannerRestart restart(scanner, boot ? RestartInto::BootProgram : RestartInto::MainFirmware, waits);
    restart.SetStop([] { return InterruptRequested(); });
    switch (restart.Reconnect()) {
    case ScannerRestart::Outcome::Connected:
        return;
    case ScannerRestart::Outcome::Stopped:
        throw InterruptedError(restarting());
    case ScannerRestart::Outcome::TooManyErrors:
        throw *restart.LastAttempt().cause;
    default:
        throw CliFailure(kExitNoScanner, restart.Message());
    }
}

} // namespace cli
