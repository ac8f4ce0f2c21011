#include "cli/CliSession.h"

#include "cli/CliSupport.h"

#include "DeviceLink/CmdError.h"
#include "Platform/Paths.h"
#include "Shell/MessageQueue.h"
#include "Platform/StillImage/SocketStillImage.h"
#include "Platform/StillImage/VirtualStillImage.h"
#include "VirtualScanner/VirtualScanner.h"

#include <chrono>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace cli {

const std::vector<std::string>& DevicePatterns()
{
    static const std::vector<std::string> patterns = {
        "STI\\NORVALE TOVIK USB",
        "STI\\NORVALE KV-70 USB",
        "STI\\NORVALE KV-30 USB",
    };
    return patterns;
}

Session::Session(const GlobalOptions& options) : m_options(options) {}

Session::~Session()
{
    if (m_scanner)
        m_scanner->Close();
    m_scanner.reset();
    // The provider refers to the virtual scanner: drop it before the scanner goes.
    SetStillImageProvider({});
    m_simulator.reset();
}

void Session::SelectBackend()
{
    if (m_options.simulate) {
        VirtualScannerOptions sim;
        sim.stateFile = m_options.simulateState;
        sim.traceFile = m_options.traceFile;
        sim.faults = m_options.faults;
        try {
            m_simulator = std::make_unique<VirtualScanner>(sim);
        } catch (const std::exception& e) {
            throw CliFailure(kExitUsage, std::string("cannot start the virtual scanner: ") + e.what());
        }
        UseVirtualScanner(*m_simulator);
    } else {
        const std::string dir = m_options.deviceDir.empty() ? Paths::DefaultDeviceDirectory() : m_options.deviceDir;
        std::string error;
        if (!UseDeviceDirectory(dir, &error))
            throw CliFailure(kExitNoScanner, "cannot use the device directory " + dir + ": " + error);
    }
}

CScanner& Session::Scanner()
{
    if (m_connected)
        return *m_scanner;
    SelectBackend();
    m_scanner = std::make_unique<CScanner>();
    if (!m_scanner->Connect(DevicePatterns()))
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
