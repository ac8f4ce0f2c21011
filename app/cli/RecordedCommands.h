#pragma once

// Which runs of toviktool-cli leave a station record: those that judge or change the
// scanner. Read from the parsed command, in one table (RecordedCommands.cpp).

#include "cli/CommandSet.h"
#include "cli/Recording.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

// The operation and arguments of the command when its run is recorded; nothing for a
// command that only reads. args are the program's arguments after its name, from which
// the command's own words are taken (the program's options, which may stand after the
// command and carry a server's address, are left out).
std::optional<RecordedRun> RecordedOperation(const CommandSet& table, const Arguments& arguments,
                                             const std::vector<std::string>& args);

} // namespace cli
