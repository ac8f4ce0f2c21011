#pragma once

// The station records as the programs feed them: the records server that the settings
// name, and the recorder that adds to each record the scanner's identity as it reported
// itself.

#include "Records/OperationRecorder.h"
#include "Records/ServerAddress.h"

#include <functional>
#include <optional>
#include <string>

class CScannerCommands;

// The setting naming the records server of the line: "Records URL" under [General].
inline constexpr const char* kRecordsUrlKey = "Records URL";

// The server of --records when given (text not empty), else of the setting; nothing when
// neither names one. Throws std::invalid_argument with the reason (naming the option or
// the setting, never the password) when it cannot be read.
std::optional<records::ServerAddress> RecordsServer(const std::string& option, bool optionGiven);

// Model, serial number and firmware revision as the scanner reported them on this
// connection (nothing is sent): the product of the inquiry data, the serial number last
// read or written, the revision.
void FillScannerIdentity(records::OperationReport& report, const CScannerCommands& scanner);

// Records through the station's recorder with the scanner's identity filled in; a record
// that could not be stored is shown through the warning (the dialog program's message
// box) besides the result saying so.
class ScannerRecorder : public records::OperationRecorder {
public:
    ScannerRecorder(records::OperationRecorder& station, const CScannerCommands& scanner);
    void SetWarning(std::function<void(const std::string&)> warning) { m_warning = std::move(warning); }
    records::RecordResult Record(const records::OperationReport& report) noexcept override;

    // "The record of this operation could not be stored: REASON"
    static std::string NotStoredText(const std::string& reason);

private:
    records::OperationRecorder& m_station;
    const CScannerCommands& m_scanner;
    std::function<void(const std::string&)> m_warning;
};
