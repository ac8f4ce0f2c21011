#pragma once

// toviktool-cli of the build tree, run as a process of its own.

#include "Support/ProcessRunner.h"

#include <string>
#include <vector>

inline ProcessResult Cli(std::vector<std::string> args)
{
    return RunProcess(BuiltProgram("toviktool-cli"), args);
}
