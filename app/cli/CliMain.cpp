// toviktool-cli: the service tool's operations for scripts and factory lines.

#include "cli/CliSession.h"
#include "cli/CliSupport.h"
#include "cli/CommandLine.h"
#include "cli/Completion.h"
#include "cli/Interrupt.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "cli/RecordedCommands.h"
#include "cli/Recording.h"

#include "Base/Language.h"
#include "Base/Locale.h"
#include "Base/Log.h"
#include "Base/Paths.h"
#include "Base/Profile.h"
#include "DeviceLink/CmdError.h"
#include "Firmware/MotFile.h"
#include "Shell/AspiNames.h"
#include "Shell/ScannerRecorder.h"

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
std::string NoteFailure(cli::Output& out, int exitCode, const std::string& message,
                        const CCmdError* error = nullptr, bool verbose = false) noexcept
{
    try {
        std::string text = message;
        if (error && error->HasStatusImage()) {
            char sense[64];
            std::snprintf(sense, sizeof sense, " (sense key %u, ASC 0x%02X, ASCQ 0x%02X)", error->SenseKey(),
                          error->Asc(), error->Ascq());
            if (verbose && !out.Json())
                text += sense;
            out.Object()["sense"] = {
                {"key", error->SenseKey()}, {"asc", error->Asc()}, {"ascq", error->Ascq()}};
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
// status, the message and, for a scanner error, the sense bytes. A recorded run's record
// is made first, of the object as it is printed. Never throws.
int ReportFailure(cli::Output& out, cli::Progress* progress, int exitCode, const std::string& message,
                  const CCmdError* error = nullptr, bool verbose = false,
                  cli::RunRecording* recording = nullptr, const cli::Session* session = nullptr) noexcept
{
    if (progress)
        progress->Done();
    const std::string text = NoteFailure(out, exitCode, message, error, verbose);
    if (recording && session)
        recording->End(out, *session, exitCode, message);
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

// Runs the work of a command that passed its preflight, and turns its outcome into the
// exit status.
int RunWork(const cli::Work& work, cli::GlobalOptions& options, cli::Output& out,
            cli::RunRecording* recording)
{
    cli::InstallInterruptHandler();
    cli::Session session(options);
    cli::Progress progress(cli::Progress::StyleFor(options.json));
    // Exit 2 promises that nothing was sent; a usage failure after the first command
    // is a failure of the work.
    auto code = [&session](int exitCode) {
        return exitCode == cli::kExitUsage && session.CommandsSent() ? int(cli::kExitFailed) : exitCode;
    };
    auto fail = [&](int exitCode, const std::string& message, const CCmdError* error = nullptr) {
        return ReportFailure(out, &progress, exitCode, message, error, options.verbose, recording, &session);
    };
    try {
        options.logSwitch = StartLogFromSettings();
        session.SetOptions(options);
        // The records server's connection is made while the work runs.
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

    // Hidden from --help: "--completion bash|zsh|fish" writes the shell completion script
    // from the command table (installed with the package).
    if (!args.empty() && args.front() == "--completion")
        return cli::WriteCompletionScript(cli::CommandSet::Program(), args, std::cout, std::cerr);

    cli::CommandLine line(cli::CommandSet::Program(), options);
    // A failed write of the state file fails the command, whose message names it: the
    // virtual scanner need not say it too.
    options.device.reportStateErrors = false;
    const cli::CommandLine::Outcome parsed = line.Parse(args);
    if (parsed.kind == cli::CommandLine::Outcome::Kind::Exit)
        return parsed.exitCode;
    if (parsed.kind == cli::CommandLine::Outcome::Kind::Failed)
        return ReportFailure(out, nullptr, cli::kExitUsage, parsed.message);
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
        if (!line.Chosen())
            throw cli::UsageError("a command is needed; the commands are: " + line.CommandList());
        const cli::Arguments arguments = line.ChosenArguments();
        std::optional<cli::RecordedRun> recorded =
            cli::RecordedOperation(cli::CommandSet::Program(), arguments, args);
        // The records server: --records always, the setting for the commands that use it.
        options.recordsGiven = !options.recordsUrl.empty();
        if (options.recordsGiven || recorded || line.Chosen()->name == "records") {
            try {
                options.recordsServer = RecordsServer(options.recordsUrl, options.recordsGiven);
            } catch (const std::invalid_argument& e) {
                throw cli::UsageError(e.what());
            }
            if (options.recordsServer && options.recordsGiven) {
                HidePasswordInArguments(argc, argv, *options.recordsServer);
                // (the header of a --trace file shows the arguments too)
                for (std::string& argument : options.device.arguments)
                    argument = options.recordsServer->Mask(argument);
            }
        }
        work = line.Chosen()->handler(arguments, options);
        if (recorded)
            recording = std::make_unique<cli::RunRecording>(std::move(*recorded), options);
    } catch (const cli::CliFailure& failure) {
        return ReportFailure(out, nullptr, failure.ExitCode(), failure.what());
    } catch (const MotFileOpenError& e) {
        return ReportFailure(out, nullptr, cli::kExitUsage, e.what());
    } catch (const std::exception& e) {
        return ReportFailure(out, nullptr, cli::kExitUsage, e.what());
    }

    return RunWork(work, options, out, recording.get());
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
