// toviktool-cli: the service tool's operations for scripts and factory lines.

#include "cli/CliCommands.h"
#include "cli/CliSession.h"
#include "cli/CliSupport.h"

#include "DeviceLink/CmdError.h"
#include "Firmware/MotFile.h"
#include "Platform/Locale.h"
#include "Platform/Paths.h"
#include "Shell/AspiNames.h"
#include "Shell/Language.h"
#include "Shell/Log.h"
#include "Shell/Profile.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>

namespace {

// The log switch of the program's settings: it starts the log and is the scanner's
// dump flag.
bool StartLogFromSettings()
{
    ProfileInt writeLog;
    if (ReadProfileInt(writeLog, "General", "WRITELOG", 0) == 0)
        return false;
    StartLog(Paths::TempDirectory() + "TovikTool.log");
    return true;
}

void ReportError(cli::Output& out, int exitCode, const std::string& message)
{
    std::cerr << "toviktool-cli: " << message << std::endl;
    if (out.Json()) {
        // What the command found before it failed stays in the object.
        out.Object()["ok"] = false;
        out.Object()["exit"] = exitCode;
        out.Object()["error"] = message;
        out.Flush();
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The command line shares settings, log and key file with the dialog program.
    Paths::SetProgramName("toviktool");
    SetLanguageId(Locale::UserDefaultLanguageId());

    cli::GlobalOptions options;
    std::vector<std::string> args;
    try {
        args = options.device.TakeSimulate(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::cerr << "toviktool-cli: " << e.what() << std::endl;
        return cli::kExitUsage;
    }

    CLI::App app{"TovikTool command line: the service operations of the KV-30/KV-70 scanners.\n"
                 "--simulate[=STATE_FILE] uses the in-process virtual scanner (the state file keeps\n"
                 "its flash, counters and settings across runs); without it the tool uses the\n"
                 "still-image devices of the socket directory.",
                 "toviktool-cli"};
    app.require_subcommand(1, 1);
    app.fallthrough();
    options.device.AddTo(app);
    app.add_flag("--json", options.json, "Print one JSON object instead of text");
    app.add_option("--aspi-name", options.aspiNames,
                   "Also look for this SCSI device: vendor and product as its inquiry data give them, "
                   "e.g. \"NORVALE KV-70\" (repeatable)");

    cli::Session session(options);
    cli::Output out(false);
    std::function<void()> action;
    cli::AddCommands(app, session, out, action);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    out = cli::Output(options.json || std::find(args.begin(), args.end(), "--json") != args.end());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "toviktool-cli: " << e.what() << "\n" << "Run with --help for the list of commands." << std::endl;
        return cli::kExitUsage;
    } catch (const cli::CliFailure& failure) {
        // bad arguments found while the command's options were read
        ReportError(out, failure.ExitCode(), failure.what());
        return failure.ExitCode();
    }
    out = cli::Output(options.json);

    try {
        if (const std::string error = options.device.Check(); !error.empty())
            throw cli::UsageError(error);
        for (const std::string& name : options.aspiNames)
            if (const std::string error = AspiNames::Check(name); !error.empty())
                throw cli::UsageError("--aspi-name: " + error);
        options.logSwitch = StartLogFromSettings();
        session.SetOptions(options);
        action();
        session.Finish();
        out.Flush();
        return cli::kExitOk;
    } catch (const cli::CliFailure& failure) {
        ReportError(out, failure.ExitCode(), failure.what());
        return failure.ExitCode();
    } catch (const CCmdError& error) {
        // A command that failed because the virtual scanner could not store its change
        // names the state file.
        const std::string lost = session.StateFileError();
        ReportError(out, cli::kExitScannerError, lost.empty() ? error.ErrorText() : lost);
        return cli::kExitScannerError;
    } catch (const MotFileOpenError& error) {
        ReportError(out, cli::kExitUsage, error.what());
        return cli::kExitUsage;
    } catch (const std::exception& error) {
        ReportError(out, cli::kExitScannerError, error.what());
        return cli::kExitScannerError;
    }
}
