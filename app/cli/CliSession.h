#pragma once

#include "cli/DeviceCatalog.h"

#include "Calibration/Scanner.h"
#include "Records/ServerAddress.h"
#include "common/DeviceOptions.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli {

class Progress;

struct GlobalOptions {
    DeviceOptions device;
    std::string deviceName; // --device: the device to take when several are attached
    bool json = false;
    bool verbose = false;               // --verbose: the sense bytes of a scanner error in text as well
    bool logSwitch = false;             // "WRITELOG" of the settings
    std::vector<std::string> aspiNames; // --aspi-name: SCSI devices to look for in this run
    std::string recordsUrl;             // --records: the records server of the line
    bool recordsGiven = false;
    // The records server of --records or the settings (checked in the preflight).
    std::optional<records::ServerAddress> recordsServer;
};

// The scanner the command works on: the in-process virtual scanner with --simulate,
// otherwise the still-image devices of the socket directory.
class Session {
public:
    explicit Session(const GlobalOptions& options);
    void SetOptions(const GlobalOptions& options) { m_options = options; }
    ~Session();

    // The devices that every transport sees, without connecting to any.
    std::vector<DeviceEntry> Devices();
    // What Devices leaves out, and how to have it listed (empty: nothing).
    std::string DevicesLeftOut();

    // Connects with the device-name patterns of the program; throws CliFailure with
    // exit status 3 when no scanner answers, 2 when several are attached and --device
    // names none of them.
    CScanner& Scanner();
    bool Connected() const { return m_connected; }
    // The scanner the run worked on (connected at some time, perhaps closed since); null
    // when it never connected.
    const CScanner* UsedScanner() const { return m_everConnected ? m_scanner.get() : nullptr; }
    // Commands may have been sent: a failure from now on is never "nothing was sent".
    bool CommandsSent() const { return m_commandsSent; }

    // The end of a command that went well: closes the scanner, so that the virtual
    // scanner writes what waits, and throws CliFailure (exit 1) when its state file could
    // not be written: the change is lost.
    void Finish();

    // After BootCommand or ResetCommand: the reconnect of the scanner's restart operation
    // (Scanner/ScannerRestart.h): close, wait waitMs, and open again (flags 3 after a boot,
    // 0 after a reset), trying for timeoutMs after the wait (-1: "Reconnect Timeout" of
    // [Scanner]); CliFailure with exit 3 and what the last attempt found when the scanner
    // does not come back, the identification's own error when it fails. Shows the wait on
    // the progress reporter; Ctrl-C stops it with a message saying the scanner is restarting.
    void Reconnect(int flags, int waitMs, int timeoutMs, Progress& progress);
    // Why the virtual scanner's state file could not be written; empty when it could.
    std::string StateFileError() const { return m_backend.StateFileError(); }

private:
    void SelectBackend();
    // The device names the connection looks for: the program's, then --aspi-name.
    std::vector<std::string> Candidates() const;

    GlobalOptions m_options;
    DeviceBackend m_backend;
    bool m_backendSelected = false;
    DeviceCatalog m_catalog;
    std::unique_ptr<CScanner> m_scanner;
    bool m_connected = false;
    bool m_everConnected = false;
    bool m_commandsSent = false;
};

} // namespace cli
