/*
 * Finds the records server to use and adds the scanner's identity to each operation report before
 * passing it to the station's recorder. The identity is read from the scanner object at the time
 * of each record. A failure comes back in the result and, if a warning callback is set, is also
 * shown through it.
 */
#include "Shell/ScannerRecorder.h"

#include "Base/Profile.h"
#include "Scanner/ScannerCommands.h"

#include <stdexcept>

namespace {

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    // No npos check is needed for the end, because a non-blank character is known to exist by now.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::optional<records::ServerAddress> RecordsServer(const std::string& option, bool optionGiven)
{
    std::string text = option;
    std::string source = "--records";
    // An option that was given is parsed even when empty, so it can end in an exception; only a
    // blank setting means that there is no server.
    if (!optionGiven) {
        ProfileString setting;
        text = ReadProfileString(setting, "General", kRecordsUrlKey, "");
        source = std::string("the setting \"") + kRecordsUrlKey + "\" under [General]";
        if (Trimmed(text).empty())
            return std::nullopt;
    }
    std::string error;
    std::optional<records::ServerAddress> address = records::ServerAddress::Parse(text, error);
    if (!address)
        throw std::invalid_argument(source + ": " + error);
    return address;
}

void FillScannerIdentity(records::OperationReport& report, const CScannerCommands& scanner)
{
    // The identification is the vendor (8 characters), the product (16) and the revision
    // (4) of the inquiry data.
    const std::string& identification = scanner.IdentificationText();
    // The size check keeps substr from throwing on a short identification, and leaves the model
    // empty instead.
    report.model = identification.size() > 8 ? Trimmed(identification.substr(8, 16)) : std::string();
    report.serialNumber = Trimmed(scanner.KnownSerialNumber());
    report.firmware = Trimmed(scanner.RevisionText());
}

// Both references are kept, so the station recorder and the scanner must outlive this object.
ScannerRecorder::ScannerRecorder(records::OperationRecorder& station, const CScannerCommands& scanner)
    : m_station(station), m_scanner(scanner)
{
}

std::string ScannerRecorder::NotStoredText(const std::string& reason)
{
    return "The record of this operation could not be stored: " + reason;
}

records::RecordResult ScannerRecorder::Record(const records::OperationReport& report) noexcept
{
    records::RecordResult result;
    try {
        // The caller's report is const, so the identity goes into a copy.
        records::OperationReport filled = report;
        FillScannerIdentity(filled, m_scanner);
        result = m_station.Record(filled);
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    if (!result.Stored() && m_warning) {
        try {
            // The function is noexcept, so an exception escaping from the callback would end the
            // process; it is dropped and the result is still returned.
            m_warning(NotStoredText(result.error));
        } catch (...) {
        }
    }
    return result;
}
