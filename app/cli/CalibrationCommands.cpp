// Sensor calibration: the stages of the adjustment run, one at a time or the whole sensor
// sequence with its flash write-back, with a JSON record and an HTML certificate; and the
// raw service capture.

#include "cli/CommandSet.h"
#include "cli/Interrupt.h"
#include "cli/OutputFile.h"
#include "cli/SequenceCalibration.h"
#include "cli/ServiceCapture.h"

#include "Base/Language.h"
#include "Base/Profile.h"
#include "Calibration/AdjustmentRun.h"
#include "Calibration/CalibrationCertificate.h"
#include "Calibration/CalibrationJson.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"

#include <cstdio>
#include <ctime>

namespace cli {

namespace {

// Pairs the word typed for STAGE with the run's enum value. The member has to be called name,
// because Names reads t.name from the tables it is given.
struct StageName {
    const char* name;
    AdjustmentRun::Stage stage;
};

// Single stages only. A word missing here is tried with IsSequenceStage before it is refused. A
// new single stage needs an entry here, and Names then carries it into the help and the usage
// error.
constexpr StageName kStages[] = {
    {"connect-check", AdjustmentRun::Stage::ConnectCheck},
    {"led", AdjustmentRun::Stage::Led},
    {"anapro", AdjustmentRun::Stage::Anapro},
    {"bit", AdjustmentRun::Stage::Bit},
    {"sensor", AdjustmentRun::Stage::Sensor},
};

struct ModeName {
    const char* name;
    int samplesPerPixel;
    int resolution;
};

// The 12 bits per sample are not part of a mode; they are passed separately where a mode is
// applied. ParseMode hands out pointers into this table, which stay valid in work that runs later
// because the table has static storage.
constexpr ModeName kModes[] = {
    {"gray100", 1, 100}, {"gray200", 1, 200}, {"gray300", 1, 300}, {"color100", 3, 100}, {"color200", 3, 200},
};

// Joins the name members for help and error texts. The separator is left out while the result is
// still empty, so kModes gives "gray100, gray200, gray300, color100, color200".
template <class T, size_t N> std::string Names(const T (&table)[N])
{
    std::string names;
    for (const T& t : table)
        names += (names.empty() ? "" : ", ") + std::string(t.name);
    return names;
}

// The mode that --mode names; none when the option is not given (an empty name is no mode).
const ModeName* ParseMode(const Arguments& a)
{
    if (!a.Given("--mode"))
        return nullptr;
    const std::string& text = a.Text("--mode");
    for (const ModeName& m : kModes)
        if (text == m.name)
            return &m;
    throw UsageError("--mode: " + Quoted(text) + " is not a mode (" + Names(kModes) + ")");
}

// The run's user on the command line: progress on standard error, Ctrl-C as the stop
// request, questions shown as warnings (the run goes on after them either way).
class CommandLineHost : public AdjustmentRunHost {
public:
    // Keeps only a reference, so the Progress object has to outlive the host.
    explicit CommandLineHost(Progress& progress) : m_progress(progress) {}
    void ShowProgress(const std::string& text) override { m_progress.Step(text); }
    void AskRetryCancel(const std::string& text) override { m_progress.Step("warning: " + text); }
    // The interrupt is polled, so Ctrl-C takes effect when the run next asks.
    bool StopRequested() override { return InterruptRequested(); }

private:
    Progress& m_progress;
};

// The format must take exactly one double. Fixed(12.34) gives "12.3" and Fixed(1.5, "%.2f") gives
// "1.50"; snprintf cuts text beyond 31 characters instead of overrunning the buffer.
std::string Fixed(double value, const char* format = "%.1f")
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string LedText(const LedBlock& b)
{
    return "R " + std::to_string(b.Red) + " G " + std::to_string(b.Green) + " B " + std::to_string(b.Blue) +
           ", opposite R " + std::to_string(b.OppositeRed) + " G " + std::to_string(b.OppositeGreen) + " B " +
           std::to_string(b.OppositeBlue);
}

void ReportMode(Output& out, const ModeResult& m)
{
    out.Line(m.Name() + ": " + (m.error.empty() ? "passed" : "FAILED: " + m.error) + " (" +
             Fixed(m.seconds, "%.2f") + " s)");
    if (m.ledsDone) {
        out.Line("  LEDs front " + LedText(m.leds.Front));
        out.Line("  LEDs back  " + LedText(m.leds.Back));
    }
    if (m.anaproDone)
        out.Line("  gain front " + std::to_string(m.gain.Channel(1)) + " back " +
                 std::to_string(m.gain.Channel(2)) + ", offset front " + std::to_string(m.offset.Channel(1)) +
                 " back " + std::to_string(m.offset.Channel(2)));
    if (m.levelsDone) {
        for (int side = 0; side < 2; ++side)
            out.Line(std::string(side == 0 ? "  front" : "  back ") + " black " +
                     std::to_string(m.black[side].min) + ".." + std::to_string(m.black[side].max) +
                     " (mean " + Fixed(m.black[side].mean) + "), white " + std::to_string(m.white[side].min) +
                     ".." + std::to_string(m.white[side].max) + " (mean " + Fixed(m.white[side].mean) + ")");
    }
    for (const CalibrationCheck& c : m.checks)
        if (!c.passed)
            out.Line("  check " + c.name + " failed: " + std::to_string(c.min) + ".." +
                     std::to_string(c.max));
}

} // namespace

// Everything the run found, in text and in the JSON object; called on success and on
// failure alike, so that a failed unit's values are reported too.
void ReportCalibration(Output& out, const CalibrationRecord& r, const std::string& stage)
{
    out.Object().update(CalibrationJson(r, stage));
    if (r.connectCheckRan)
        out.Line(std::string("connect check: ") +
                 (out.Object()["connect_check"]["passed"].get<bool>() ? "passed" : "FAILED"));
    for (const ModeResult& m : r.modes)
        ReportMode(out, m);
    if (r.writeBackRan && r.writeBackDone)
        out.Line("adjustment data: " + std::to_string(r.dataFileBytes) + " bytes written at " +
                 HexAddress(0x80000) + " and read back equal");
    if (r.reconnectRan && r.reconnectDone)
        out.Line("scanner reset and reconnected to its main firmware");
}

namespace {

std::vector<std::string> StageNames()
{
    std::vector<std::string> names;
    for (const StageName& s : kStages)
        names.push_back(s.name);
    // "full, all, regist, dfd"
    const std::string sequences = SequenceStageNames();
    for (size_t begin = 0; begin < sequences.size();) {
        const size_t end = std::min(sequences.find(", ", begin), sequences.size());
        names.push_back(sequences.substr(begin, end - begin));
        begin = end + 2;
    }
    return names;
}

std::vector<std::string> ModeNames()
{
    std::vector<std::string> names;
    for (const ModeName& m : kModes)
        names.push_back(m.name);
    return names;
}

// One stage of the sensor calibration, its report and certificate written whatever its outcome
// (a run stopped by Ctrl-C leaves the certificate's path as it was).
void RunCalibrationStage(Context& c, const std::string& name, AdjustmentRun::Stage which,
                         const ModeName* mode, const std::shared_ptr<OutputFile>& report)
{
    CScanner& scanner = c.session.Scanner();
    RequireMainFirmware(scanner, "calibrate");
    if (mode)
        scanner.SetCalibrationMode(mode->samplesPerPixel, 12, mode->resolution);
    // A stage run alone starts from the values the scanner holds (its stored gray
    // calibration), not from zeros: the stages before it did not run.
    if (which == AdjustmentRun::Stage::Anapro || which == AdjustmentRun::Stage::Bit) {
        AdjustmentData& d = scanner.Adjustment();
        d.m_adjustedLeds = d.m_currentLeds;
        d.m_adjustedGain = d.m_currentGain;
        d.m_adjustedOffset = d.m_currentOffset;
    }
    CommandLineHost host(c.progress);
    AdjustmentRun run(scanner, host);
    // The certificate is written for a failed unit as well (it says FAIL); the station
    // record keeps it in every case.
    auto keepCertificate = [&] { c.out.SetCertificate(CalibrationCertificateHtml(run.Record())); };
    auto writeReport = [&] {
        const std::string& html = c.out.Certificate();
        report->Write(reinterpret_cast<const uint8_t*>(html.data()), html.size());
        report->Commit();
        c.out.Line("certificate: " + report->Path());
        c.out.Object()["report"] = report->Path();
    };
    try {
        StatusQueueFeed feed(scanner, c.progress);
        run.Run(which);
    } catch (const CCmdError&) {
        c.progress.Done();
        ReportCalibration(c.out, run.Record(), name);
        keepCertificate();
        if (report->Prepared()) {
            try {
                writeReport();
            } catch (const CliFailure& failure) {
                c.out.Line(std::string("warning: ") + failure.what());
            }
        }
        throw;
    } catch (const AdjustmentRunStopped& stopped) {
        c.progress.Done();
        ReportCalibration(c.out, run.Record(), name);
        keepCertificate();
        report->Discard();
        throw InterruptedError(std::string(stopped.what()) + " The scanner runs its main firmware.");
    }
    c.progress.Done();
    ReportCalibration(c.out, run.Record(), name);
    keepCertificate();
    if (report->Prepared())
        writeReport();
}

Work PreflightCalibrate(const Arguments& a, const GlobalOptions&)
{
    const std::string& stageText = a.Text("STAGE");
    const SequenceArgs sequence = SequenceArgsFrom(a);
    const StageName* stage = nullptr;
    for (const StageName& s : kStages)
        if (stageText == s.name)
            stage = &s;
    if (!stage && !IsSequenceStage(stageText))
        throw UsageError("STAGE: " + Quoted(stageText) + " is not a stage (" + Names(kStages) + ", " +
                         SequenceStageNames() + ")");
    if (stage && (sequence.film || sequence.yes))
        throw UsageError(std::string(sequence.film ? "--film" : "--yes") + ": only with all, regist, dfd");
    const ModeName* mode = ParseMode(a);
    if (mode && stage && stage->stage == AdjustmentRun::Stage::ConnectCheck)
        throw UsageError(std::string("--mode: ") + stage->name + " runs its own modes");
    auto report = std::make_shared<OutputFile>();
    if (!a.Text("--report").empty())
        *report = a.PrepareOutput("--report", false);
    if (!stage)
        return SequenceWork(stageText, sequence, mode != nullptr, report);
    const std::string name = stage->name;
    const AdjustmentRun::Stage which = stage->stage;
    return [name, which, mode, report](Context& c) { RunCalibrationStage(c, name, which, mode, report); };
}

Work PreflightCapture(const Arguments& a, const GlobalOptions&)
{
    const ModeName* mode = ParseMode(a);
    // The TIFF at --out is the capture's shading image, which this setting turns off.
    ProfileInt shadingImage;
    if (ReadProfileInt(shadingImage, "Scanner", "GetShadingImage", 1) == 0)
        throw UsageError("--out: GetShadingImage = 0 under [Scanner]: the capture would write no TIFF "
                         "there; set it to 1");
    auto file = std::make_shared<OutputFile>(a.PrepareOutput("--out", false));
    return [mode, file](Context& c) {
        CScanner& scanner = c.session.Scanner();
        RequireMainFirmware(scanner, "capture");
        if (mode)
            scanner.SetCalibrationMode(mode->samplesPerPixel, 12, mode->resolution);
        CaptureRawImageInto(scanner, *file, c);
        const CSetting& s = scanner.Settings();
        c.out.Line("Captured " + std::to_string(s.m_width) + " x " + std::to_string(s.m_length) + " at " +
                   std::to_string(s.m_xResolution) + " dpi into " + file->Path());
        c.out.Object()["file"] = file->Path();
        c.out.Object()["width"] = s.m_width;
        c.out.Object()["lines"] = s.m_length;
        c.out.Object()["resolution"] = s.m_xResolution;
        c.out.Object()["samples_per_pixel"] = s.m_samplesPerPixel;
    };
}

void AddCalibrationCommands(CommandSet& set)
{
    std::vector<OptionDef> calibrate = {
        Option("STAGE", "STAGE", Names(kStages) + ", " + SequenceStageNames())
            .Names(ValueKind::Name, StageNames)
            .Required(),
        Option("--mode", "MODE",
               "Mode of a single stage: " + Names(kModes) +
                   " (default: the scan settings of the calibration settings)")
            .Names(ValueKind::Name, ModeNames),
        Option("--report", "FILE.html", "Write the calibration certificate (HTML with plots) to FILE")
            .Writes(FileUse::WriteNotStandardOutput),
    };
    for (const OptionDef& option : SequenceOptions())
        calibrate.push_back(option);
    set.Add(
        {"calibrate",
         "Run a sensor calibration stage: connect-check, led, anapro, bit, sensor (one mode) or full (the "
         "connect check, all five modes with the flash write-back, then a reset and reconnection); or an "
         "adjustment sequence: all (full, then the double-feed and registration adjustments), regist or dfd",
         calibrate, PreflightCalibrate});
    set.Add({"capture",
             "Scan a sheet as a raw 12-bit service capture: the TIFF at --out and shading.bmp in the current "
             "folder "
             "(with GetRawImage = 1 of [Scanner] also nama.tif in the temporary folder and nama.bmp); Scan "
             "Length of "
             "[Scanner] sets the lines",
             {Option("--out", "FILE.tif", "The TIFF file").Writes(FileUse::WriteByName).Required(),
              Option("--mode", "MODE", "Mode: " + Names(kModes) + " (default: the calibration settings)")
                  .Names(ValueKind::Name, ModeNames)},
             PreflightCapture});
}

} // namespace

const CommandGroup kCalibrationCommands{60, AddCalibrationCommands};

} // namespace cli
