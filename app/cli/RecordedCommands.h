#pragma once

// Which runs of toviktool-cli leave a station record: those that judge or change the
// scanner. Read from the parsed command line, in one table (RecordedCommands.cpp).

#include "cli/Recording.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace cli {

// The operation and arguments of the command that app parsed from args, when its run is
// recorded; nothing for a command that only reads (or an unknown one).
std::optional<RecordedRun> RecordedOperation(CLI::App& app, const std::string& command,
                                             const std::vector<std::string>& args);

} // namespace cli
