#pragma once

// DeviceOptions::AddTo, for the files that build a command line: it lives here and not in
// DeviceOptions.cpp, so that the library compiles without CLI11, whose own code costs
// every file that includes it a dozen seconds of compile time.

#include "common/DeviceOptions.h"

#include "VirtualScanner/VirtualScanner.h"

#include "Version.h"

#include <CLI/CLI.hpp>

#include <string>

inline void DeviceOptions::AddTo(CLI::App& app)
{
    app.add_flag("--simulate", simulate,
                 "Use the in-process virtual scanner; --simulate=STATE_FILE keeps its state across runs");
    app.add_option("--device-dir", deviceDir, "Directory of still-image device sockets")->type_name("DIR");
    app.add_option("--trace", traceFile,
                   "Virtual scanner: append every command block to FILE (JSON Lines), after a header line of the run")
        ->type_name("FILE");
    app.add_option("--fault", faults,
                   "Virtual scanner: switch on a fault, KIND[=VALUE] (repeatable). Kinds: " +
                       VirtualScanner::FaultKinds())
        ->type_name("KIND[=VALUE]");
    app.add_flag("--no-operator", noOperator,
                 "Virtual scanner: no simulated operator, who otherwise empties the feeder, loads sheets and "
                 "passes the test film when an adjustment waits for it");
    app.set_version_flag("--version", std::string(program.empty() ? "" : program + " ") + TovikVersionText());
}
