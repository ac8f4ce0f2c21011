#pragma once

// DeviceOptions::AddTo, for the files that build a command line: it lives here and not in
// DeviceOptions.cpp, so that the library compiles without CLI11, whose own code costs
// every file that includes it a dozen seconds of compile time.

#include "common/DeviceOptions.h"
#include "common/OptionDefCli.h"

inline void DeviceOptions::AddTo(CLI::App& app)
{
    for (const OptionDef& def : OptionDefs())
        AddOption(app, def, Target(def.name));
}
