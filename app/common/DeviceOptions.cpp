#include "common/DeviceOptions.h"

#include "Base/Clock.h"
#include "Base/Paths.h"
#include "DeviceLink/StillImage/SocketDirectory.h"
#include "DeviceLink/StillImage/SocketProtocol.h"
#include "DeviceLink/StillImage/SocketStillImage.h"
#include "DeviceLink/StillImage/StillImage.h"
#include "DeviceLink/StillImage/StillImageSet.h"
#include "SimLink/VirtualStillImage.h"
#include "VirtualScanner/VirtualScanner.h"

#include "Version.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

std::vector<std::string> DeviceOptions::TakeSimulate(int argc, char** argv)
{
    std::vector<std::string> rest;
    if (argc > 0) {
        program = argv[0];
        if (const size_t slash = program.find_last_of('/'); slash != std::string::npos)
            program = program.substr(slash + 1);
    }
    // Kept whole, --simulate included, unlike the returned list. With argc 0 the offset is 0 too,
    // so the range is empty and not reversed.
    arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--simulate") {
            simulate = true;
        } else if (arg.rfind("--simulate=", 0) == 0) {
            simulate = true;
            // The prefix has 11 characters, so --simulate=scan.json leaves scan.json. A later bare
            // --simulate keeps this file; a later --simulate=FILE replaces it.
            simulateState = arg.substr(11);
            if (simulateState.empty())
                throw std::invalid_argument("--simulate= needs a state file name");
        } else {
            rest.push_back(arg);
        }
    }
    return rest;
}

std::string DeviceOptions::Check() const
{
    if (!simulate && (!traceFile.empty() || !faults.empty() || noOperator || virtualTime))
        return "--trace, --fault, --no-operator and --virtual-time apply to the virtual scanner: add "
               "--simulate";
    // "-" stands for a standard stream everywhere else; these two are files.
    if (traceFile == "-")
        return "--trace -: the trace is appended to a file, not to standard output; give a file name";
    if (simulateState == "-")
        return "--simulate=-: the state is kept in a file; give a file name";
    for (const std::string& fault : faults) {
        std::string error;
        if (!VirtualScanner::ValidateFault(fault, error))
            return error;
    }
    return {};
}

namespace {

// "motor-error=CODE, no-reconnect[=reset], paper-jam, imprinter=no-head|16v-off" gives
// "motor-error=", "no-reconnect", "no-reconnect=reset", "paper-jam", "imprinter=no-head",
// "imprinter=16v-off": a value in capitals is the user's to type. These are the values the
// option offers (a whole value, or the start of one that ends in "=").
std::vector<std::string> FaultWords()
{
    std::vector<std::string> words;
    std::stringstream list(VirtualScanner::FaultKinds());
    std::string item;
    while (std::getline(list, item, ',')) {
        item.erase(0, item.find_first_not_of(' '));
        bool optional = false;
        if (const size_t bracket = item.find("[="); bracket != std::string::npos) {
            optional = true;
            item = item.substr(0, bracket) + "=" + item.substr(bracket + 2, item.find(']') - bracket - 2);
        }
        const size_t equals = item.find('=');
        if (equals == std::string::npos) {
            words.push_back(item);
            continue;
        }
        const std::string kind = item.substr(0, equals + 1);
        if (optional)
            words.push_back(kind.substr(0, equals));
        const std::string values = item.substr(equals + 1);
        if (std::any_of(values.begin(), values.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
            words.push_back(kind);
            continue;
        }
        std::stringstream choices(values);
        std::string choice;
        while (std::getline(choices, choice, '|'))
            words.push_back(kind + choice);
    }
    return words;
}

} // namespace

std::vector<OptionDef> DeviceOptions::OptionDefs()
{
    OptionDef simulate =
        Flag("--simulate", "Use the in-process virtual scanner; --simulate=STATE_FILE keeps its "
                           "state across runs");
    simulate.optionalValue = true;
    simulate.valueName = "STATE_FILE";
    simulate.file = FileUse::Write;
    OptionDef version = Flag("--version", "Display program version information and exit");
    version.version = true;
    return {
        simulate,
        Option("--device-dir", "DIR", "Directory of still-image device sockets").Kind(ValueKind::Directory),
        Option("--trace", "FILE",
               "Virtual scanner: append every command block to FILE (JSON Lines), after a header line of the "
               "run")
            .Writes(FileUse::WriteByName),
        Option("--fault", "KIND[=VALUE]",
               "Virtual scanner: switch on a fault, KIND[=VALUE] (repeatable). Kinds: " +
                   VirtualScanner::FaultKinds())
            .Repeatable()
            .Names(ValueKind::Name, FaultWords),
        Flag("--no-operator",
             "Virtual scanner: no simulated operator, who otherwise empties the feeder, loads sheets "
             "and passes the test film when an adjustment waits for it"),
        Flag("--virtual-time",
             "Virtual scanner: run it and the program's waits on a virtual clock, on which every wait "
             "(restarts, settle times, paper) passes at once with the same commands"),
        version,
    };
}

OptionTarget DeviceOptions::Target(const std::string& name)
{
    OptionTarget target;
    if (name == "--simulate")
        target.flag = &simulate;
    else if (name == "--device-dir")
        target.text = &deviceDir;
    else if (name == "--trace")
        target.text = &traceFile;
    else if (name == "--fault")
        target.list = &faults;
    else if (name == "--no-operator")
        target.flag = &noOperator;
    else if (name == "--virtual-time")
        target.flag = &virtualTime;
    else if (name == "--version")
        target.versionText = std::string(program.empty() ? "" : program + " ") + TovikVersionText();
    return target;
}

// Defined here, where VirtualScanner is a complete type: the unique_ptr member needs that to
// delete it, and the header only declares the class.
DeviceBackend::DeviceBackend() = default;

DeviceBackend::~DeviceBackend()
{
    SetStillImageProvider({});
    m_simulator.reset();
    if (m_clock)
        SetProcessClock(nullptr);
}

std::string DeviceBackend::StateFileError() const
{
    return m_simulator ? m_simulator->StateError() : std::string();
}

bool DeviceBackend::Select(const DeviceOptions& options, std::string& error)
{
    if (options.simulate) {
        VirtualScannerOptions sim;
        sim.stateFile = options.simulateState;
        sim.traceFile = options.traceFile;
        sim.faults = options.faults;
        sim.simulatedOperator = !options.noOperator;
        sim.reportStateErrors = options.reportStateErrors;
        sim.traceRun = {options.program, TOVIK_VERSION_STRING, options.arguments};
        if (options.virtualTime) {
            // The device's time is the program's: its delays pass with the program's waits.
            m_clock = std::make_shared<VirtualClock>();
            sim.clockMs = [clock = m_clock] { return clock->NowMs(); };
        }
        try {
            m_simulator = std::make_unique<VirtualScanner>(sim);
        } catch (const std::exception& e) {
            error = std::string("the virtual scanner cannot be started: ") + e.what();
            return false;
        }
        if (m_clock)
            SetProcessClock(m_clock);
        UseVirtualScanner(*m_simulator);
        return true;
    }
    // Only the default directory is made when it is missing; a directory given by the
    // user that does not exist is most likely mistyped.
    const std::string dir = options.deviceDir.empty() ? Paths::DefaultDeviceDirectory() : options.deviceDir;
    if (options.deviceDir.empty() && !SocketProtocol::PreparePrivateDirectory(dir, error))
        return false;
    return UseAttachedDevices(dir, &error);
}
