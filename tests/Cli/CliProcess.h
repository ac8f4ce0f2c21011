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
void ExpectRefusedWithNothingSent(const std::vector<std::vector<std::string>>& cases,
                                  const std::string& trace, Run run)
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

// The command blocks of a trace as a run sent them: block, direction, length and outcome,
// a block repeated in a row counted once (the polls of a wait come as often as the wait
// lasts; the data of a block may hold the time of the run).
inline std::vector<std::string> CommandSequence(const std::string& trace)
{
    std::vector<std::string> blocks;
    for (const TracedCommand& c : Trace::Read(trace).Commands()) {
        const std::string block =
            c.cdb + " " + c.direction + " " + std::to_string(c.length) + " " + c.outcome;
        if (blocks.empty() || blocks.back() != block)
            blocks.push_back(block);
    }
    return blocks;
}

// Runs the command with --simulate, then with --simulate --virtual-time (each on a fresh
// virtual scanner): both end as expected and send the same commands.
inline void ExpectTheSameCommandsOnBothClocks(const std::vector<std::string>& command, const std::string& dir)
{
    std::vector<std::vector<std::string>> sequences;
    for (const char* clock : {"", "--virtual-time"}) {
        const std::string trace = dir + "/trace" + std::to_string(sequences.size()) + ".jsonl";
        std::vector<std::string> args = {"--simulate", "--trace", trace};
        if (*clock)
            args.push_back(clock);
        args.insert(args.end(), command.begin(), command.end());
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 0) << clock << ": " << r.err;
        sequences.push_back(CommandSequence(trace));
    }
    ASSERT_FALSE(sequences[0].empty());
    EXPECT_EQ(sequences[0], sequences[1]);
}
