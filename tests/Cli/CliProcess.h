#pragma once

// toviktool-cli of the build tree, run as a process of its own.

#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

inline ProcessResult Cli(std::vector<std::string> args)
{
    return RunProcess(BuiltProgram("toviktool-cli"), args);
}

// Runs each case through run (which traces into trace) and expects bad input: exit 2, a
// message, and no command block in the trace.
template <class Run>
void ExpectRefusedWithNothingSent(const std::vector<std::vector<std::string>>& cases, const std::string& trace, Run run)
{
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        std::remove(trace.c_str());
        const ProcessResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << shown << ": " << r.err;
        EXPECT_FALSE(r.err.empty()) << shown;
        EXPECT_TRUE(Trace::Read(trace).Empty()) << shown << "sent a command block";
    }
}
