// toviktool-cli: the service tool's operations for scripts and factory lines.

#include "cli/CliSession.h"
#include "cli/CliSupport.h"
#include "cli/CommandSet.h"
#include "cli/Completion.h"
#include "cli/Interrupt.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "cli/RecordedCommands.h"
#include "cli/Recording.h"
#include "common/DeviceOptionsCli.h"

#include "DeviceLink/CmdError.h"
#include "Firmware/MotFile.h"
#include "Base/Locale.h"
#include "Base/Paths.h"
#include "Shell/AspiNames.h"
#include "Shell/ScannerRecorder.h"
#include "Base/Language.h"
#include "Base/Log.h"
#include "Base/Profile.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

namespace {

// The log switch of the program's settings: it starts the log and is the scanner's
// dump flag.
bool StartLogFromSettings()
{
    ProfileInt writeLog;
    if (ReadProfileInt(writeLog, "General", "WRITELOG", 0) == 0)
        return false;
    AppendToLog(Paths::TempDirectory() + "TovikTool.log");
    return true;
}

using cli::PrintError;

// What a failure puts into the JSON object: ok false, the exit status, the message and,
// for a scanner error, the sense bytes. Returns the text for standard error (with the
// sense bytes in text with --verbose). Never throws.
std::string NoteFailure(cli::Output& out, int exitCode, const std::string& message, const CCmdError* error = nullptr,
                        bool verbose = false) noexcept
{
    try {
        std::string text = message;
        if (error && error->HasStatusImage()) {
            char sense[64];
            std::snprintf(sense, sizeof sense, " (sense key %u, ASC 0x%02X, ASCQ 0x%02X)", error->SenseKey(),
                          error->Asc(), error->Ascq());
            if (verbose && !out.Json())
                text += sense;
            out.Object()["sense"] = {{"key", error->SenseKey()}, {"asc", error->Asc()}, {"ascq", error->Ascq()}};
        }
        out.Object()["ok"] = false;
        out.Object()["exit"] = exitCode;
        out.Object()["error"] = message;
        return text;
    } catch (...) {
        return message;
    }
}

// How a failure ends the run: what the command found before it stays printed, the
// message goes to standard error, and with --json the object says ok false, the exit
// status, the message and, for a scanner error, the sense bytes. Never throws.
int ReportFailure(cli::Output& out, cli::Progress* progress, int exitCode, const std::string& message,
                  const CCmdError* error = nullptr, bool verbose = false) noexcept
{
    if (progress)
        progress->Done();
    const std::string text = NoteFailure(out, exitCode, message, error, verbose);
    out.Flush();
    PrintError(text);
    return exitCode;
}

// A password given on the command line (--records postgresql://user:secret@...) is
// overwritten in the process's arguments once read, so that the process list shows it
// for as short a time as can be. (~/.pgpass keeps it off the command line altogether.)
void HidePasswordInArguments(int argc, char** argv, const records::ServerAddress& server)
{
    for (int i = 1; i < argc; ++i)
        server.Overwrite(argv[i]);
}

// The first word of the command line that is neither an option nor an option's value.
std::string FirstWord(CLI::App& app, const std::vector<std::string>& args)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--")
            return i + 1 < args.size() ? args[i + 1] : std::string();
        if (arg.size() > 1 && arg[0] == '-') {
            if (arg.find('=') != std::string::npos)
                continue;
            const CLI::Option* option = app.get_option_no_throw(arg);
            if (option && option->get_expected_min() > 0)
                ++i; // its value
            continue;
        }
        return arg;
    }
    return {};
}

std::string CommandList(const cli::CommandSet& set)
{
    std::string list;
    for (const std::string& name : set.Names())
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

int Run(int argc, char** argv)
{
    // The command line shares settings, log and key file with the dialog program.
    Paths::SetProgramName("toviktool");
    SetLanguageId(Locale::UserDefaultLanguageId());

    cli::GlobalOptions options;
    std::vector<std::string> args;
    // Until the command line is read, --json anywhere on it decides how a failure is told.
    cli::Output out(std::find(argv + 1, argv + argc, std::string("--json")) != argv + argc);
    try {
        args = options.device.TakeSimulate(argc, argv);
    } catch (const std::invalid_argument& e) {
        return ReportFailure(out, nullptr, cli::kExitUsage, e.what());
    }

    CLI::App app{"TovikTool command line: the service operations of the KV-30/KV-70 scanners.\n"
                 "--simulate[=STATE_FILE] uses the in-process virtual scanner (the state file keeps\n"
                 "its flash, counters and settings across runs); without it the tool uses the\n"
                 "still-image devices of the socket directory.",
                 "toviktool-cli"};
    app.require_subcommand(1, 1);
    app.fallthrough();
    options.device.AddTo(app);
    // A failed write of the state file fails the command, whose message names it: the
    // virtual scanner need not say it too.
    options.device.reportStateErrors = false;
    app.add_option("--device", options.deviceName, "The device to use when several are attached (see \"devices\")")
        ->type_name("NAME");
    app.add_flag("--json", options.json, "Print one JSON object instead of text");
    app.add_flag("--verbose", options.verbose, "Show the sense key, ASC and ASCQ of a scanner error");
    app.add_option("--records", options.recordsUrl,
                   std::string("The records server of the line: a PostgreSQL connection string or URI (default: \"") +
                       kRecordsUrlKey + "\" under [General]); the password from ~/.pgpass")
        ->type_name("URL")
        ->each([&options](const std::string&) { options.recordsGiven = true; });
    app.add_option("--aspi-name", options.aspiNames,
                   "Also look for this SCSI device: vendor and product as its inquiry data give them, "
                   "e.g. \"NORVALE KV-70\" (repeatable)")
        ->type_name("NAME");
    app.footer("Exit status: 0 done; 1 the scanner reported an error, or the work failed after it began;\n"
               "2 bad input (nothing was sent); 3 no scanner found; 4 done, but its station record could\n"
               "not be stored; 130 stopped by Ctrl-C.\n"
               "Run \"toviktool-cli COMMAND --help\" for the options of a command.");

    cli::CommandSet set(app);
    cli::CommandGroup::AddAll(set);
    // Hidden from --help: "--completion bash|zsh|fish" writes the shell completion script
    // from this parser (installed with the package).
    if (!args.empty() && args.front() == "--completion")
        return cli::WriteCompletionScript(app, args, std::cout, std::cerr);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        if (!set.Chosen()) {
            const std::string word = FirstWord(app, args);
            const std::vector<std::string> names = set.Names();
            if (word.empty())
                return ReportFailure(out, nullptr, cli::kExitUsage,
                                     "a command is needed; the commands are: " + CommandList(set));
            if (std::find(names.begin(), names.end(), word) == names.end())
                return ReportFailure(out, nullptr, cli::kExitUsage,
                                     "unknown command '" + word + "'; the commands are: " + CommandList(set));
        }
        return ReportFailure(out, nullptr, cli::kExitUsage,
                             std::string(e.what()) + "\nRun with --help for the commands and their options.");
    }
    out = cli::Output(options.json);

    // Preflight: every argument and output path is checked before anything is sent.
    cli::Work work;
    std::unique_ptr<cli::RunRecording> recording;
    try {
        if (const std::string error = options.device.Check(); !error.empty())
            throw cli::UsageError(error);
        for (const std::string& name : options.aspiNames)
            if (const std::string error = AspiNames::Check(name); !error.empty())
                throw cli::UsageError("--aspi-name: " + error);
        if (!set.Chosen())
            throw cli::UsageError("a command is needed; the commands are: " + CommandList(set));
        std::optional<cli::RecordedRun> recorded = cli::RecordedOperation(app, set.ChosenName(), args);
        // The records server: --records always, the setting for the commands that use it.
        if (options.recordsGiven || recorded || set.ChosenName() == "records") {
            try {
                options.recordsServer = RecordsServer(options.recordsUrl, options.recordsGiven);
            } catch (const std::invalid_argument& e) {
                throw cli::UsageError(e.what());
            }
            if (options.recordsServer && options.recordsGiven)
                HidePasswordInArguments(argc, argv, *options.recordsServer);
        }
        work = (*set.Chosen())(options);
        if (recorded)
            recording = std::make_unique<cli::RunRecording>(std::move(*recorded), options);
    } catch (const cli::CliFailure& failure) {
        return ReportFailure(out, nullptr, failure.ExitCode(), failure.what());
    } catch (const CLI::Error& e) {
        return ReportFailure(out, nullptr, cli::kExitUsage, e.what());
    } catch (const MotFileOpenError& e) {
        return ReportFailure(out, nullptr, cli::kExitUsage, e.what());
    } catch (const std::exception& e) {
        return ReportFailure(out, nullptr, cli::kExitUsage, e.what());
    }

    cli::InstallInterruptHandler();
    cli::Session session(options);
    cli::Progress progress(cli::Progress::StyleFor(options.json));
    // Exit 2 promises that nothing was sent; a usage failure after the first command
    // is a failure of the work.
    auto code = [&session](int exitCode) {
        return exitCode == cli::kExitUsage && session.CommandsSent() ? int(cli::kExitFailed) : exitCode;
    };
    // A failure of the work: its record first (the object as it will be printed), then
    // the object and the message.
    auto fail = [&](int exitCode, const std::string& message, const CCmdError* error = nullptr) {
        progress.Done();
        const std::string text = NoteFailure(out, exitCode, message, error, options.verbose);
        if (recording)
            recording->End(out, session, exitCode, message);
        out.Flush();
        PrintError(text);
        return exitCode;
    };
    try {
        options.logSwitch = StartLogFromSettings();
        session.SetOptions(options);
        if (recording)
            recording->Begin();
        cli::Context context{session, out, progress, options};
        work(context);
        session.Finish();
        progress.Done();
        const int status = recording ? recording->End(out, session, cli::kExitOk, "") : int(cli::kExitOk);
        if (!out.Flush()) {
            // The work is done, but its report is lost: that is no success to a script.
            PrintError(std::string("cannot write the report: ") + std::strerror(errno));
            return cli::kExitFailed;
        }
        return status;
    } catch (const cli::CliFailure& failure) {
        return fail(code(failure.ExitCode()), failure.what());
    } catch (const CCmdError& error) {
        // A command that failed because the virtual scanner could not store its change
        // names the state file.
        const std::string lost = session.StateFileError();
        return fail(cli::kExitFailed, lost.empty() ? error.ErrorText() : lost, &error);
    } catch (const MotFileOpenError& error) {
        return fail(code(cli::kExitUsage), error.what());
    } catch (const std::bad_alloc&) {
        return fail(cli::kExitFailed, "out of memory");
    } catch (const std::exception& error) {
        return fail(cli::kExitFailed, error.what());
    }
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (...) {
        // Nothing ends in terminate: whatever escaped is a failure with a message.
        PrintError("internal error: the command ended with an unexpected exception");
        return cli::kExitFailed;
    }
}
