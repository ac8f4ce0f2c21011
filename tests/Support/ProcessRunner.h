#pragma once

// Child processes of a test. Every child has a deadline: one that has not ended by then
// is killed (with the children it started, which share its process group) and the test
// fails, naming the program and its time, so that a program that waits for something
// that never comes (a display that exists after all, a peer that does not answer) costs
// its deadline, not the whole run. Children still running when the test program ends
// are killed and reported as well, and a test program that crashes takes its children
// with it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How long a child that is run to its end may take, and how long one started in the
// background may live.
inline constexpr std::chrono::seconds kProcessDeadline{120};
inline constexpr std::chrono::seconds kBackgroundDeadline{300};

struct ProcessResult {
    int exitCode = -1; // its exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    bool timedOut = false; // killed at its deadline (the test has been failed)
};

struct ProcessOptions {
    std::chrono::milliseconds deadline = kProcessDeadline;
    // Variables set in the child's environment only; std::nullopt removes one.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // Signals sent once standard error holds each text, in order, each once.
    std::vector<std::pair<std::string, int>> cues;
};

// Runs a program as a child process and collects what it printed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});
// The same, sending the signal once standard error holds the cue (once).
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cue, int signal);

// A command line run by /bin/sh, under the same deadline.
ProcessResult RunShell(const std::string& command, const ProcessOptions& options = {});

// The program on a pseudo terminal of its own: once what it wrote holds cue, keys are
// typed. What it wrote, and its exit status.
ProcessResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cue, const std::string& keys,
                            std::chrono::milliseconds deadline = std::chrono::seconds(60));

// Starts a program in the background; Stop() sends SIGTERM and waits.
class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds deadline = kBackgroundDeadline);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    // Its exit status; one that does not end within 20 s of SIGTERM is killed
    // and the test fails.
    int Stop();
    bool Running();

private:
    int m_pid = -1;
};

// A program started in the background with its output going to files, waited for (or
// killed) by the test; killed when the object goes.
class SpawnedProcess {
public:
    SpawnedProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::string& outFile, const std::string& errFile,
                   std::chrono::milliseconds deadline = kBackgroundDeadline);
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;
    bool Started() const { return m_pid > 0; }
    int Pid() const { return m_pid; }
    // Its exit status (128 + the signal that ended it), or -1 when it has not ended
    // within the time.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void Signal(int signal);
    // SIGKILL, and waits for the end.
    void Kill();

private:
    int m_pid = -1;
};

// Starts a program with its standard streams on /dev/null; the caller waits for it
// (WaitProcess) after it ends or is killed.
int StartProcess(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds deadline = kProcessDeadline);
// Its exit status, or 128 + the signal that ended it (it ends by its deadline at the latest).
int WaitProcess(int pid);
// Runs child in a forked copy of the test program (what names it in a report), under the
// deadline as the programs above; its return value is the exit status. The caller waits
// for it (WaitProcess) or kills it. Code run there is that of a fork: no other thread of
// the test runs in it.
int ForkProcess(const std::function<int()>& child, const std::string& what,
                std::chrono::milliseconds deadline = kProcessDeadline);

// <build dir>/app/<name>
std::string BuiltProgram(const std::string& name);

// Kills the children that are still running and says which they were; true when there
// were none (the test main calls it at the end).
bool EndLeftoverChildren();
