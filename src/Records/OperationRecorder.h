#pragma once

// What a front end hands its dialogs and commands to record an operation with: one call
// at the end of each operation that judged or changed a scanner, whatever its outcome.

#include "Records/StationRecord.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace records {

struct OperationReport {
    // An operation that begins now.
    static OperationReport Begin(std::string operation, std::vector<std::string> arguments = {})
    {
        OperationReport report;
        report.operation = std::move(operation);
        report.arguments = std::move(arguments);
        return report;
    }
    // It ended now, so: the time it took, its outcome, the message shown and its values.
    OperationReport& End(Outcome how, std::string shown = {}, std::string values = {})
    {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedSteady).count();
        outcome = how;
        message = std::move(shown);
        measured = std::move(values);
        return *this;
    }

    std::string operation; // "calibrate full", "counters", ... (the command line's words)
    std::vector<std::string> arguments;
    std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
    std::chrono::steady_clock::time_point startedSteady = std::chrono::steady_clock::now();
    double seconds = 0;
    Outcome outcome = Outcome::Passed;
    std::string message;     // what the user was told at the end
    std::string measured;    // a JSON object (empty: "{}")
    std::string certificate; // HTML, for calibrations
    // The scanner as it reported itself; the front end's recorder fills these in.
    std::string model, serialNumber, firmware;
};

// What became of a record.
struct RecordResult {
    std::string id;    // the record's id (also when it could not be stored)
    std::string error; // why it could not be stored; empty when it was
    // With a records server: how many records of the station wait for it (this one
    // included, until it is sent), and why they wait.
    bool server = false;
    int64_t waiting = 0;
    std::string serverError;
    bool Stored() const { return error.empty(); }
};

class OperationRecorder {
public:
    virtual ~OperationRecorder() = default;
    // Records one operation. Never throws: a record that could not be stored says why.
    virtual RecordResult Record(const OperationReport& report) noexcept = 0;
};

} // namespace records
