#pragma once

// One record of the station: what was done to a scanner, when, where, by whom, and how it
// ended. The same fields make a row of the station file and of the records server.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace records {

enum class Outcome { Passed, Failed, Stopped };

// "passed", "failed", "stopped": the words stored and shown.
const char* OutcomeName(Outcome outcome);
std::optional<Outcome> OutcomeFromName(const std::string& name);

struct StationRecord {
    std::string id;      // a random UUID: the same record is the same row everywhere
    int64_t seq = 0;     // the order in the store it was read from (set by the store)
    std::string time;    // when the operation began, UTC: "2024-05-01T12:30:00.123Z"
    double seconds = 0;  // how long it took
    std::string station; // host name
    std::string user;    // login name
    std::string program; // "toviktool-cli", "toviktool"
    std::string programVersion;
    std::string model;        // as the scanner reported it ("KV-70"); empty when unknown
    std::string serialNumber; // empty when the operation did not read it
    std::string firmware;     // the firmware revision the scanner reported
    std::string operation;    // "calibrate full", "counters", "firmware-load", ...
    std::vector<std::string> arguments;
    Outcome outcome = Outcome::Passed;
    std::string message;         // the message shown at the end; empty when it passed quietly
    std::string measured;        // a JSON object: the values the operation reported
    std::string certificate;     // the calibration certificate (HTML); empty for other operations
    bool hasCertificate = false; // a listing leaves the certificate out and says whether there is one
};

// The failure of a record store: the file or server cannot be opened, read or written.
// The text names the file or server (never a password) and the reason.
class RecordStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new random (version 4) UUID, in lower case with hyphens.
std::string NewRecordId();
bool IsRecordId(const std::string& text);
// At least 8 and at most 36 characters of lower-case hexadecimal digits and hyphens: what
// "records show" takes for an id.
bool IsRecordIdPrefix(const std::string& text);

// A time point as stored: UTC with milliseconds and a "Z".
std::string UtcTime(std::chrono::system_clock::time_point when);
// "2024-05-01", "2024-05-01T12:30", "2024-05-01 12:30:15", "...Z", "...+02:00" and the
// stored form, each as the stored form in UTC (a date or time without a zone is UTC);
// nothing when the text is none of them.
std::optional<std::string> ParseUtcTime(const std::string& text);

// The text as valid UTF-8 without NUL characters: each byte that is no part of a
// well-formed sequence, and each NUL, becomes U+FFFD. Texts from the scanner or the
// command line go through it before they are stored, so every store takes them.
std::string CleanText(const std::string& text);

// The arguments as stored: a JSON array of strings, and back.
std::string ArgumentsJson(const std::vector<std::string>& arguments);
std::vector<std::string> ArgumentsFromJson(const std::string& json);

// Fills station, user, program and version of a record made here; the time is now.
StationRecord NewStationRecord(const std::string& program, const std::string& version);

} // namespace records
