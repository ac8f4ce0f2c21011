#pragma once

// The station record of a command that judges or changes a scanner. The runner makes one
// for such a command (RecordedCommands.cpp says which), starts it before the work, so that
// the records server's connection is made while the work runs, and ends it with the
// outcome: the record holds the command's JSON object as it is printed, the certificate
// of a calibration and the scanner's identity. Recording sends nothing to the scanner.

#include "cli/CliSession.h"
#include "cli/Output.h"

#include "Records/StationRecorder.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace cli {

struct RecordedRun {
    std::string operation;              // "calibrate full", "counters", ...
    std::vector<std::string> arguments; // the command's words after its name
};

class RunRecording {
public:
    // How long the end of a command waits for the records server to take the record
    // (it waits in the station file when the server does not answer in time).
    static constexpr std::chrono::milliseconds kServerWait{1000};

    RunRecording(RecordedRun run, const GlobalOptions& options);
    ~RunRecording();

    // The run begins: the time is noted, the records server's connection is started.
    void Begin();
    // The run ended with this exit status and message (empty when it went well). Stores
    // the record, sets "record" in the JSON object and prints to standard error what the
    // user must know: that the record could not be stored, or that records wait for the
    // server. Returns the exit status of the run: kExitNotRecorded when it went well but
    // the record is not stored, else exitCode. A run that never reached a scanner is not
    // recorded. Never throws.
    int End(Output& out, const Session& session, int exitCode, const std::string& message) noexcept;

private:
    RecordedRun m_run;
    records::StationRecorder m_recorder;
    std::chrono::system_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_startedSteady;
};

// "toviktool-cli: TEXT" on standard error, with the control characters of TEXT shown as
// '?'. Never throws.
void PrintError(const std::string& message) noexcept;

} // namespace cli
