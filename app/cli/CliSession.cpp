#include "cli/CliSession.h"

#include "cli/CliSupport.h"

#include "DeviceLink/CmdError.h"
#include "Shell/AspiNames.h"
#include "Shell/MessageQueue.h"
#include "Shell/ServiceToolApp.h"

#include <chrono>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace cli {

Session::Session(const GlobalOptions& options) : m_options(options) {}

Session::~Session()
{
    if (m_scanner)
        m_scanner->Close();
}

CScanner& Session::Scanner()
{
    if (m_connected)
        return *m_scanner;
    std::string error;
    if (!m_backend.Select(m_options.device, error))
        throw CliFailure(m_options.device.simulate ? kExitUsage : kExitNoScanner, error);
    m_scanner = std::make_unique<CScanner>();
    // As the program's start-up does: the calibration settings seed the scan settings
    // of every connection, and the log switch is the dump flag.
    m_scanner->SetDumpFlag(m_options.logSwitch);
    m_scanner->LoadCalibrationSettings();
    if (!m_scanner->Connect(AspiNames::ConnectionCandidates(m_options.aspiNames)))
        throw CliFailure(kExitNoScanner, "No scanner found.");
    m_connected = true;
    return *m_scanner;
}

void Session::Reconnect(int flags, int waitMs, int timeoutMs)
{
    CScanner& scanner = *m_scanner;
    scanner.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (scanner.OpenScanner(flags))
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            throw CliFailure(kExitNoScanner, "The scanner did not come back after the restart.");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

void Session::Finish()
{
    if (m_scanner)
        m_scanner->Close();
    m_connected = false;
    if (const std::string error = StateFileError(); !error.empty())
        throw CliFailure(kExitScannerError, error + "; the change is not stored");
}

void Session::ShowProgress()
{
    if (!m_scanner)
        return;
    const bool show = !m_options.json && ::isatty(STDERR_FILENO);
    while (auto item = m_scanner->StatusQueue().Pop()) {
        if (!show)
            continue;
        if (auto text = ItemCast<TextItem>(item))
            std::cerr << text->Text() << '\n';
    }
}

} // namespace cli
