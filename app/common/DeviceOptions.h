#pragma once

// The device options that toviktool and toviktool-cli share:
//   --simulate[=STATE_FILE] --virtual-time --device-dir DIR --trace FILE --fault KIND[=VALUE]...
// and the still-image backend they select for the process.

#include "common/OptionDef.h"

#include <memory>
#include <string>
#include <vector>

class VirtualClock;
class VirtualScanner;
namespace CLI {
class App;
}

struct DeviceOptions {
    bool simulate = false;
    std::string simulateState;
    std::string deviceDir;
    std::string traceFile;
    std::vector<std::string> faults;
    // The virtual scanner without its simulated operator (nobody empties the feeder, loads
    // a sheet or passes the test film).
    bool noOperator = false;
    // The virtual scanner and the program's waits on a virtual clock: every wait passes at
    // once (the same commands are sent).
    bool virtualTime = false;
    // The virtual scanner says a failed write of its state file on standard error; off
    // for a program that reports StateFileError() itself.
    bool reportStateErrors = true;
    // The program and its arguments as given, for the header of the trace.
    std::string program;
    std::vector<std::string> arguments;

    // Takes "--simulate" and "--simulate=FILE" out of the arguments, so that a word after
    // --simulate is never read as its file; returns the other arguments. Throws
    // std::invalid_argument for "--simulate=" without a file.
    std::vector<std::string> TakeSimulate(int argc, char** argv);
    // --simulate (for the help text: TakeSimulate takes it out), --device-dir, --trace,
    // --fault, --no-operator, --virtual-time and --version, described.
    static std::vector<OptionDef> OptionDefs();
    // Where the value of one of those options goes (nothing for another name).
    OptionTarget Target(const std::string& name);
    // Adds the options of OptionDefs to a command line. Defined in common/DeviceOptionsCli.h.
    inline void AddTo(CLI::App& app);
    // Empty, or the message of a usage error.
    std::string Check() const;
};

// Owns the in-process virtual scanner while the program runs and makes it, or the
// socket directory, the still-image provider of the process (with --virtual-time, its
// clock the process's clock). The provider is dropped before the virtual scanner goes.
class DeviceBackend {
public:
    DeviceBackend();
    ~DeviceBackend();
    DeviceBackend(const DeviceBackend&) = delete;
    DeviceBackend& operator=(const DeviceBackend&) = delete;

    // False with a message when the virtual scanner cannot start (a corrupt state file)
    // or the device directory cannot be used.
    bool Select(const DeviceOptions& options, std::string& error);
    VirtualScanner* Simulator() { return m_simulator.get(); }
    // Why the virtual scanner's state file could not be written (empty when it could,
    // or there is none): a change made in this run is then not stored.
    std::string StateFileError() const;

private:
    std::unique_ptr<VirtualScanner> m_simulator;
    std::shared_ptr<VirtualClock> m_clock; // --virtual-time
};
