#include "cli/SequenceCalibration.h"

#include "cli/Interrupt.h"

#include "Calibration/AdjustmentSequence.h"
#include "Calibration/CalibrationCertificate.h"
#include "Calibration/CalibrationJson.h"
#include "Calibration/Scanner.h"
#include "Calibration/SequenceLoop.h"
#include "DeviceLink/CmdError.h"

#include <cerrno>
#include <ctime>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace cli {

namespace {

// Couples a stage name as typed with the parts of the sequence it runs; a flag not named in a
// table entry keeps its default.
struct SequenceStage {
    const char* name;
    SequenceFlags flags;
};

// "full" is the sensor part alone, reported as the sensor stages are.
const SequenceStage kSequenceStages[] = {
    {"full", {.sensor = true}},
    {"all", {.sensor = true, .registration = true, .doubleFeed = true}},
    {"regist", {.registration = true}},
    {"dfd", {.doubleFeed = true}},
};

// Compares the whole name, case-sensitively. The pointer leads into the static table and stays
// valid for the whole run; an unknown name gives null, which both callers test.
const SequenceStage* FindStage(const std::string& name)
{
    for (const SequenceStage& s : kSequenceStages)
        if (name == s.name)
            return &s;
    return nullptr;
}

// The window's message boxes on the command line: plain messages become lines of the
// progress (the error that ends the run is left to the failure report), Retry/Cancel a
// warning (the run goes on either way), OK/Cancel a question on the terminal unless --yes
// answers it.
RunAnswer Answer(Progress& progress, bool yes, const std::string& text, RunBox buttons)
{
    // The error that ended the run is the command's failure, reported once at its end.
    if (buttons == RunBox::Error)
        return RunAnswer::Ok;
    if (buttons == RunBox::Ok) {
        progress.Step(text);
        return RunAnswer::Ok;
    }
    if (buttons == RunBox::RetryCancel) {
        progress.Step("warning: " + text);
        return RunAnswer::Cancel;
    }
    if (yes) {
        progress.Step(text + " (--yes: OK)");
        return RunAnswer::Ok;
    }
    progress.Done();
    std::cerr << text << " [Enter: OK, c: cancel] " << std::flush;
    // A Ctrl-C at the question cancels it (the run then stops at its next safe point);
    // nothing else would end a wait for the answer.
    for (;;) {
        if (InterruptRequested()) {
            std::cerr << std::endl;
            return RunAnswer::Cancel;
        }
        pollfd in{0, POLLIN, 0};
        const int ready = ::poll(&in, 1, 100);
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR)
            return RunAnswer::Cancel;
    }
    std::string line;
    if (!std::getline(std::cin, line))
        return RunAnswer::Cancel;
    return line.empty() || line[0] == 'o' || line[0] == 'O' || line[0] == 'y' || line[0] == 'Y'
               ? RunAnswer::Ok
               : RunAnswer::Cancel;
}

// Joins the values with single spaces: 12, 15, 9 becomes "12 15 9", and an empty list an empty
// text.
std::string Readings(const std::vector<int32_t>& values)
{
    std::string text;
    for (int32_t v : values)
        text += (text.empty() ? "" : " ") + std::to_string(v);
    return text;
}

void ReportSequence(Output& out, const SequenceRecord& s, const CalibrationRecord& sensor,
                    const std::string& stage)
{
    if (s.flags.sensor)
        ReportCalibration(out, sensor, stage);
    out.Object().update(SequenceJson(s, sensor, stage));
    const DfdRecord& d = s.dfd;
    if (d.ran) {
        std::string line = std::string("double feed (") + (d.film ? "film" : "paper") + "): ";
        if (d.driveLevel < 0) {
            line += "no drive level found";
        } else {
            line += "drive level " + std::to_string(d.driveLevel) + " (" + std::to_string(d.searchPasses) +
                    " passes), thickness target " + std::to_string(d.initialTarget) + " -> " +
                    std::to_string(d.finalTarget) + ", readings " + Readings(d.readings);
            if (d.newLightTarget >= 0)
                line +=
                    ", new light target " + std::to_string(d.newLightTarget) + " (kept for this run only)";
        }
        out.Line(line + (d.outcome.empty() ? "" : ": " + d.outcome));
    }
    const RegistrationRecord& g = s.registration;
    if (g.ran)
        out.Line(g.done ? "registration: off " + std::to_string(g.off) + ", on " + std::to_string(g.on) +
                              " (was " + std::to_string(g.offBefore) + ", " + std::to_string(g.onBefore) + ")"
                        : "registration: not stored" +
                              std::string(g.restored ? "; the pair before is back in place" : ""));
    for (const StageOutcome& st : s.stages)
        out.Line(st.name + ": " +
                 (st.passed ? "passed" : "FAILED" + (st.message.empty() ? "" : ": " + st.message)));
}

// A sequence stage run by the engine of the adjustment window's sequence mode.
void RunSequence(Context& c, const std::string& name, const SequenceFlags& flags, bool yes, bool sensorOnly,
                 const std::shared_ptr<OutputFile>& report)
{
    CScanner& scanner = c.session.Scanner();
    RequireMainFirmware(scanner, "calibrate");
    SequenceLoop loop(
        [&c, yes](const std::string& text, RunBox buttons) { return Answer(c.progress, yes, text, buttons); },
        [&c](const std::string& text) { c.progress.Status(text); });
    AdjustmentSequence engine(scanner, loop);
    engine.SetFlags(flags);
    const int result = loop.Run(engine, [] { return InterruptRequested(); });
    c.progress.Done();
    if (result < 0)
        throw CliFailure(kExitFailed, "the adjustment could not start its thread");
    const SequenceRecord& record = engine.Record();
    const CalibrationRecord& sensor = engine.SensorRecord();
    if (sensorOnly)
        ReportCalibration(c.out, sensor, name);
    else
        ReportSequence(c.out, record, sensor, name);
    // The certificate is written for a failed unit as well (it says FAIL); the station
    // record keeps it in every case.
    c.out.SetCertificate(sensorOnly ? CalibrationCertificateHtml(sensor)
                                    : CalibrationCertificateHtml(record, sensor));
    if (record.stopped) {
        report->Discard();
        // The run's message says where the scanner is left.
        throw InterruptedError(record.error);
    }
    // A Ctrl-C that came where the run does not stop (the write-back and the restart, a
    // page, a paper wait) let that step finish; the run ended after it.
    if (InterruptRequested())
        c.out.Line(sensorOnly ? "Ctrl-C came while the flash was written or the scanner restarted; the "
                                "calibration was completed."
                              : "Ctrl-C came during a step that is not stopped halfway; the adjustment ended "
                                "after it.");
    if (report->Prepared()) {
        const std::string& html = c.out.Certificate();
        try {
            report->Write(reinterpret_cast<const uint8_t*>(html.data()), html.size());
            report->Commit();
            c.out.Line("certificate: " + report->Path());
            c.out.Object()["report"] = report->Path();
        } catch (const CliFailure& failure) {
            if (record.Passed())
                throw;
            c.out.Line(std::string("warning: ") + failure.what());
        }
    }
    if (result == 0) {
        const std::string failure = record.Failure();
        const std::string notConnected = "The scanner is not connected.";
        throw CliFailure(kExitFailed, failure.find(notConnected) == std::string::npos
                                          ? failure + " " + notConnected
                                          : failure);
    }
    if (!record.Passed()) {
        if (record.flags.sensor && scanner.DownloadMode())
            c.out.Line("The scanner is left in its boot program (download mode): run \"reset\".");
        // A scanner's error keeps its sense for the report.
        if (record.commandError && record.commandError->ErrorText() == record.Failure())
            throw *record.commandError;
        throw CliFailure(kExitFailed, record.Failure());
    }
}

} // namespace

bool IsSequenceStage(const std::string& stage)
{
    return FindStage(stage) != nullptr;
}

// Written out by hand: a stage added to or removed from kSequenceStages has to be changed here as
// well, and in the option messages of SequenceWork that name stages.
const char* SequenceStageNames()
{
    return "full, all, regist, dfd";
}

std::vector<OptionDef> SequenceOptions()
{
    return {Flag("--film", "dfd: adjust with the test film instead of paper (asks for the film)"),
            Flag("--yes", "Answer the questions of the adjustment with OK (the film is in, or out)")};
}

SequenceArgs SequenceArgsFrom(const Arguments& arguments)
{
    SequenceArgs args;
    args.film = arguments.Flag("--film");
    args.yes = arguments.Flag("--yes");
    return args;
}

Work SequenceWork(const std::string& name, const SequenceArgs& args, bool modeGiven,
                  std::shared_ptr<OutputFile> report)
{
    const SequenceStage* stage = FindStage(name);
    if (!stage)
        throw UsageError("STAGE: " + Quoted(name) + " is not a sequence");
    if (modeGiven)
        throw UsageError("--mode: " + name + " runs its own modes");
    const bool sensorOnly = name == "full";
    if (sensorOnly && (args.film || args.yes))
        throw UsageError(std::string(args.film ? "--film" : "--yes") + ": only with all, regist, dfd");
    SequenceFlags flags = stage->flags;
    if (args.film) {
        if (name != "dfd")
            throw UsageError("--film: only the dfd stage adjusts with the test film");
        flags.film = true;
    }
    if (flags.film && !args.yes && !isatty(0))
        throw UsageError("dfd --film asks for the test film: run it on a terminal or give --yes");
    const bool yes = args.yes;
    return [name, flags, yes, sensorOnly, report](Context& c) {
        RunSequence(c, name, flags, yes, sensorOnly, report);
    };
}

} // namespace cli
