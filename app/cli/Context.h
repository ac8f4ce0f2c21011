#pragma once

// What the work of a command has at hand, and the checks it shares. Apart from the
// parser (CommandSet.h), so that work that lives outside a command group's file compiles
// without CLI11.

#include "cli/CliSession.h"
#include "cli/CliSupport.h"
#include "cli/Output.h"
#include "cli/Progress.h"

#include <string>

class CScanner;

namespace cli {

// What a command's work has at hand.
struct Context {
    Session& session;
    Output& out;
    Progress& progress;
    const GlobalOptions& options;
};

// Throws CliFailure (exit 1) when the scanner runs its boot program.
void RequireMainFirmware(const CScanner& scanner, const std::string& command);
// "download" / "main-firmware", and "download mode (boot program)" / "main firmware".
const char* ModeName(const CScanner& scanner);
const char* ModeText(const CScanner& scanner);

// The check of the adjustment table stored in the scanner's flash: a line of the report
// and "adjustment_table" in the JSON object; a table that is incomplete or damaged also
// gives a warning on standard error with what to run. Only flash reads.
void ReportAdjustmentTable(Context& c);

} // namespace cli
