// Files of the service tool, looked at without a scanner.

#include "cli/CommandSet.h"
#include "cli/InputFile.h"

#include "Firmware/MotSummary.h"

namespace cli {

namespace {

void SummariseSrecFile(Context& c, const std::string& path)
{
    const MotSummary summary = SummarizeMotFile(path);
    Output& out = c.out;
    out.Line("Lines: " + std::to_string(summary.lines));
    out.Line("Data bytes: " + std::to_string(summary.dataBytes));
    auto& o = out.Object();
    o["file"] = path;
    o["lines"] = summary.lines;
    o["data_bytes"] = summary.dataBytes;
    o["entries"] = nlohmann::json::array();
    for (const MotEntryUse& e : summary.entries) {
        out.Line("Flash entry " + std::to_string(e.index) + " at " + HexAddress(e.start) + " (" +
                 std::to_string(e.size) + " bytes): " + std::to_string(e.bytes) + " bytes");
        o["entries"].push_back(
            {{"index", e.index}, {"start", HexAddress(e.start)}, {"size", e.size}, {"bytes", e.bytes}});
    }
    if (summary.outsideBytes)
        out.Line("Outside the flash map: " + std::to_string(summary.outsideBytes) + " bytes");
    o["outside_bytes"] = summary.outsideBytes;
    if (summary.repeatedBytes)
        out.Line("Given by more than one line: " + std::to_string(summary.repeatedBytes) +
                 " bytes (the later line counts)");
    o["repeated_bytes"] = summary.repeatedBytes;
    o["errors"] = nlohmann::json::array();
    for (const MotLineError& e : summary.errors) {
        out.Line("Line " + std::to_string(e.line) + ": " + e.text);
        o["errors"].push_back({{"line", e.line}, {"code", e.code}, {"error", e.text}});
    }
    if (!summary.errors.empty())
        throw CliFailure(kExitUsage, std::to_string(summary.errors.size()) + " line" +
                                         (summary.errors.size() == 1 ? "" : "s") + " of " + Quoted(path) +
                                         " fail to decode");
    if (summary.entries.empty() && summary.outsideBytes == 0)
        throw CliFailure(kExitUsage, Quoted(path) + " holds no S-record data (no S1, S2 or S3 line)");
    out.Line("Every line decodes.");
}

Work PreflightSrecInfo(const Arguments& a, const GlobalOptions&)
{
    const std::string path = a.Text("FILE");
    CheckInputFile(path, MaxSrecordFileSize(), "FILE");
    return [path](Context& c) { SummariseSrecFile(c, path); };
}

void AddFileCommands(CommandSet& set)
{
    set.Add({"srec-info",
             "Summarise an S-record file (no scanner needed)",
             {Positional("FILE", "The S-record file (.mot)").Reads().Required()},
             PreflightSrecInfo});
}

} // namespace

const CommandGroup kFileCommands{90, AddFileCommands};

} // namespace cli
