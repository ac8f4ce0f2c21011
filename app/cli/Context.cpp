/*
 * Turns the scanner's mode and its stored adjustment table into the texts, JSON values and
 * failures that commands share. The mode helpers ask the scanner object at each call and keep
 * nothing, so after a restart they give the new mode. The table report reads the table once and
 * builds the report line, the JSON object and the warning on standard error from that one result,
 * so the three cannot disagree.
 */
#include "cli/Context.h"

#include "Calibration/Scanner.h"
#include "Calibration/StoredAdjustmentTable.h"

#include <iostream>

namespace cli {

void RequireMainFirmware(const CScanner& scanner, const std::string& command)
{
    if (scanner.DownloadMode())
        throw CliFailure(kExitFailed, "the scanner runs its boot program (download mode); \"" + command +
                                          "\" needs the main firmware: run \"reset\" first");
}

const char* ModeName(const CScanner& scanner)
{
    return scanner.DownloadMode() ? "download" : "main-firmware";
}

const char* ModeText(const CScanner& scanner)
{
    return scanner.DownloadMode() ? "download mode (boot program)" : "main firmware";
}

void ReportAdjustmentTable(Context& c)
{
    const StoredAdjustmentTable table = StoredAdjustmentTable::Read(c.session.Scanner());
    // The wording follows the state: a missing table gives "to store one", any other state "to
    // store a whole one".
    const std::string advice = std::string("run \"toviktool-cli calibrate full\" to store ") +
                               (table.state == StoredAdjustmentTable::State::None ? "one" : "a whole one");
    std::string line = "Adjustment table: " + table.Description();
    if (table.state == StoredAdjustmentTable::State::None || table.Broken())
        line += "; " + advice;
    c.out.Line(line);
    nlohmann::json j = {{"state", table.StateName()}, {"address", HexAddress(AdjustmentTable::kAddress)}};
    if (table.state == StoredAdjustmentTable::State::Complete) {
        j["bytes"] = table.layout.end;
        nlohmann::json modes = nlohmann::json::array();
        for (const AdjustmentLayout::Record& r : table.layout.records)
            modes.push_back(AdjustmentTable::ModeName(r.key));
        j["modes"] = modes;
        j["written"] = table.layout.creationTime;
    } else if (table.state == StoredAdjustmentTable::State::Unreadable) {
        j["error"] = table.error;
    } else {
        // Reached by every state except Complete and Unreadable, a missing table included, so
        // "advice" stands in the JSON object even when standard error gets no warning.
        j["problem"] = table.layout.problem;
        j["valid_bytes"] = table.layout.end;
        j["advice"] = advice;
    }
    c.out.Object()["adjustment_table"] = j;
    // The report says what is wrong; the warning says that something is, also with --json.
    if (table.Broken())
        std::cerr << "toviktool-cli: warning: the adjustment table stored in the scanner is "
                  << table.StateName() << "; " << advice << std::endl;
    else if (table.state == StoredAdjustmentTable::State::Unreadable)
        std::cerr << "toviktool-cli: warning: the adjustment table stored in the scanner cannot be read: "
                  << TerminalText(table.error) << std::endl;
}

} // namespace cli
