// toviktool: the dialog program of the service tool.
//
//   toviktool [--simulate[=STATE_FILE]] [--device-dir DIR] [--trace FILE] [--fault KIND[=VALUE]]...
//
// --simulate runs the in-process virtual scanner (the state file keeps its flash,
// counters and settings across runs); without it the program uses the still-image
// devices of the socket directory (served by tovik-vscanner).

#include "Platform/Paths.h"
#include "Platform/StillImage/SocketStillImage.h"
#include "Platform/StillImage/StillImage.h"
#include "Platform/StillImage/VirtualStillImage.h"
#include "Platform/Ui/DeviceChangeSource.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/UiServices.h"
#include "Shell/ServiceToolApp.h"
#include "Shell/Ui/DialogStartUpUi.h"
#include "VirtualScanner/VirtualScanner.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace {

struct Options {
    bool simulate = false;
    std::string simulateState;
    std::string deviceDir;
    std::string traceFile;
    std::vector<std::string> faults;
};

// "--simulate" alone or "--simulate=FILE"; a separate word after --simulate is never
// taken as its file.
std::vector<std::string> SplitSimulate(int argc, char** argv, Options& options, std::string& error)
{
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--simulate") {
            options.simulate = true;
        } else if (arg.rfind("--simulate=", 0) == 0) {
            options.simulate = true;
            options.simulateState = arg.substr(11);
            if (options.simulateState.empty())
                error = "--simulate= needs a state file name";
        } else {
            rest.push_back(arg);
        }
    }
    return rest;
}

void Fail(const std::string& message)
{
    std::cerr << "toviktool: " << message << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    std::vector<std::string> args = SplitSimulate(argc, argv, options, error);
    if (!error.empty()) {
        Fail(error);
        return 2;
    }

    CLI::App cli{"TovikTool: the service tool of the KV-30/KV-70 scanners.\n"
                 "--simulate[=STATE_FILE] uses the in-process virtual scanner (the state file keeps\n"
                 "its flash, counters and settings across runs); without it the program uses the\n"
                 "still-image devices of the socket directory.",
                 "toviktool"};
    cli.add_flag("--simulate", options.simulate, "Use the in-process virtual scanner");
    cli.add_option("--device-dir", options.deviceDir, "Directory of still-image device sockets");
    cli.add_option("--trace", options.traceFile,
                   "Virtual scanner: write every command block to FILE (JSON Lines)");
    cli.add_option("--fault", options.faults,
                   "Virtual scanner: switch on a fault, KIND[=VALUE] (repeatable)");
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        cli.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e) == 0 ? 0 : 2; // help, or a usage error
    }
    if (!options.simulate && (!options.traceFile.empty() || !options.faults.empty())) {
        Fail("--trace and --fault apply to the virtual scanner: add --simulate");
        return 2;
    }
    for (const std::string& fault : options.faults) {
        if (!VirtualScanner::ValidateFault(fault, error)) {
            Fail(error);
            return 2;
        }
    }

    EnsureUiApplication(argc, argv);

    // The still-image backend of the process: the virtual scanner in this process, or
    // the socket directory. It must outlive the application object.
    std::unique_ptr<VirtualScanner> simulator;
    if (options.simulate) {
        VirtualScannerOptions sim;
        sim.stateFile = options.simulateState;
        sim.traceFile = options.traceFile;
        sim.faults = options.faults;
        try {
            simulator = std::make_unique<VirtualScanner>(sim);
        } catch (const std::exception& e) {
            Fail(std::string("cannot start the virtual scanner: ") + e.what());
            MessageBox(nullptr, std::string("The virtual scanner cannot be started: ") + e.what(),
                       kProgramCaption, MB_OK | MB_ICONERROR);
            return 1;
        }
        UseVirtualScanner(*simulator);
    } else {
        const std::string dir =
            options.deviceDir.empty() ? Paths::DefaultDeviceDirectory() : options.deviceDir;
        if (!UseDeviceDirectory(dir, &error)) {
            const std::string message = "The device directory " + dir + " cannot be used: " + error;
            Fail(message);
            MessageBox(nullptr, message, kProgramCaption, MB_OK | MB_ICONERROR);
            return 1;
        }
    }

    // Device arrivals and removals reach the open dialogs.
    std::unique_ptr<IStillImage> events;
    std::unique_ptr<DeviceSubscription> subscription;
    if (!Failed(StiCreateInstance(events)) && events)
        subscription = FeedDeviceChangesFrom(*events);

    {
        CServiceToolApp app;
        CDialogStartUpUi ui;
        app.Run(ui);
    }
    subscription.reset();
    events.reset();
    return 0;
}
