#pragma once

#include "cli/CliSession.h"
#include "cli/CliSupport.h"

#include <CLI/CLI.hpp>

#include <functional>

namespace cli {

// Adds every command to the parser. The chosen command's work is stored in action
// and runs after parsing, so that bad input never reaches the scanner.
void AddCommands(CLI::App& app, Session& session, Output& out, std::function<void()>& action);

} // namespace cli
