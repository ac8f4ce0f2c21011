#pragma once

#include "common/DeviceOptions.h"
#include "Scanner/Scanner.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {

struct GlobalOptions {
    DeviceOptions device;
    bool json = false;
    bool logSwitch = false; // "WRITELOG" of the settings
    std::vector<std::string> aspiNames; // --aspi-name: SCSI devices to look for in this run
};

// The scanner the command works on: the in-process virtual scanner with --simulate,
// otherwise the still-image devices of the socket directory.
class Session {
public:
    explicit Session(const GlobalOptions& options);
    void SetOptions(const GlobalOptions& options) { m_options = options; }
    ~Session();

    // Connects with the device-name patterns of the program; throws CliFailure with
    // exit status 3 when no scanner answers.
    CScanner& Scanner();
    bool Connected() const { return m_connected; }

    // After BootCommand or ResetCommand: close, wait, and open again (flags 3 after a
    // boot, 0 after a reset), trying until timeoutMs has passed.
    void Reconnect(int flags, int waitMs, int timeoutMs);

    // The end of a command that went well: closes the scanner, so that the virtual
    // scanner writes what waits, and throws CliFailure (exit 1) when its state file could
    // not be written: the change is lost.
    void Finish();
    // Why the virtual scanner's state file could not be written; empty when it could.
    std::string StateFileError() const { return m_backend.StateFileError(); }

    // Progress lines of the scanner's status queue, shown on standard error while
    // long work runs (not with --json).
    void ShowProgress();

private:
    GlobalOptions m_options;
    DeviceBackend m_backend;
    std::unique_ptr<CScanner> m_scanner;
    bool m_connected = false;
};

} // namespace cli
