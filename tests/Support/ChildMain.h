#pragma once

// A part of a test that must run in a fresh process: the test program started again
// (not a fork, which would copy the state that earlier tests left in this process, and
// none of its threads) and running only the function registered under a name, whose
// return value is its exit status.
//
//   CHILD_MAIN(BlockedSignals) { ...; return 0; }
//   RunProcess(SelfProgram(), ChildArgs("BlockedSignals"), options);

#include <string>
#include <vector>

using ChildFunction = int (*)();

struct ChildMainEntry {
    ChildMainEntry(const char* name, ChildFunction function);
};

#define CHILD_MAIN(name)                                                                                     \
    static int ChildMain_##name();                                                                           \
    static const ChildMainEntry kChildMainEntry_##name(#name, ChildMain_##name);                             \
    static int ChildMain_##name()

// This test program.
std::string SelfProgram();
// The arguments that run the function registered as name.
std::vector<std::string> ChildArgs(const std::string& name);
// The test main: when the arguments name a child function, runs it and gives its exit
// status; otherwise nothing.
bool RunChildMain(int argc, char** argv, int& exitCode);
