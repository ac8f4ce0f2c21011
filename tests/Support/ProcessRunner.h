#pragma once

#include <chrono>
#include <string>
#include <vector>

// Runs a program of the build tree as a child process and collects what it printed.
struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args);
// The same, sending the signal once standard error holds the cue (once).
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cue,
                         int signal);

// Starts a program in the background; Stop() sends SIGTERM and waits.
class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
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
                   const std::string& outFile, const std::string& errFile);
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
int StartProcess(const std::string& program, const std::vector<std::string>& args);
// Its exit status, or 128 + the signal that ended it.
int WaitProcess(int pid);

// <build dir>/app/<name>
std::string BuiltProgram(const std::string& name);
