// The monitors and the test scans: the 8-bit test scan to BMP and the service capture to
// TIFF, the AD channels, the double-feed detection settings and the sensor line.

#include "cli/CommandSet.h"
#include "cli/Interrupt.h"
#include "cli/OutputFile.h"
#include "cli/ServiceCapture.h"

#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"
#include "Diagnostics/AdHistory.h"
#include "Diagnostics/SensorLineMonitor.h"
#include "Imaging/TestScan.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

namespace cli {

namespace {

// The error text of ParseResolution, ResolutionNames and the option's help repeat these values and
// have to change with them.
constexpr uint16_t kResolutions[] = {100, 200, 300};
constexpr auto kTick = std::chrono::milliseconds(100);

// Returns the table's own value, so the 64-bit number from the command line is never narrowed.
uint16_t ParseResolution(const std::string& text)
{
    const uint64_t r = ParseCount(text, "--resolution");
    for (uint16_t known : kResolutions)
        if (r == known)
            return known;
    throw UsageError("--resolution must be 100, 200 or 300");
}

// Only the text is put into lower case, so the suffix has to be given in lower case: "PAGE.TIF"
// ends with ".tif".
bool EndsWith(std::string text, const std::string& suffix)
{
    for (char& ch : text)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A line of a watch, out at once (with --json the readings go into the report's object).
void PrintLive(const Context& c, const std::string& text)
{
    if (c.out.Json())
        return;
    const std::string line = text + "\n";
    // The flush is checked too, because a buffered write can succeed while the output behind it
    // fails only when the buffer is emptied.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
        throw CliFailure(kExitFailed, std::string("cannot write the report: ") + std::strerror(errno));
}

// A watch every 100 ms until Ctrl-C (which is how a watch ends, so it ends well) or the
// seconds given. Next sleeps until the next tick; false when the watch is over.
class WatchClock {
public:
    // The schedule starts at the time of construction, so the first Next aims at 100 ms after it.
    explicit WatchClock(std::optional<uint64_t> seconds)
        : m_start(std::chrono::steady_clock::now()), m_next(m_start), m_seconds(seconds)
    {
    }
    int64_t ElapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     m_start)
            .count();
    }
    bool Next()
    {
        // Ticks follow a schedule rather than a fixed pause: if the work between two calls took 30
        // ms, about 70 ms are slept.
        m_next += kTick;
        const auto now = std::chrono::steady_clock::now();
        // After a slow reading the schedule restarts from now instead of catching up with a burst.
        // If Next is first called at 250 ms, the tick due at 100 ms moves to 250, there is no
        // wait, and the following one is due at 350.
        if (m_next < now)
            m_next = now;
        // The second test catches a Ctrl-C that arrives just as the sleep ends on time.
        if (!SleepUnlessInterrupted(std::chrono::duration_cast<std::chrono::milliseconds>(m_next - now)) ||
            InterruptRequested())
            return false;
        // Checked after the sleep: with a limit of 1 s, the ticks from 100 to 900 ms go on and the
        // one at 1000 ms ends the watch. Together with the reading at 0 ms that makes ten, if all
        // are on time.
        return !m_seconds || uint64_t(ElapsedMs()) < *m_seconds * 1000;
    }

private:
    std::chrono::steady_clock::time_point m_start, m_next;
    std::optional<uint64_t> m_seconds;
};

// ---- scan ----

struct ScanChoice {
    bool tiff = false, colour = false, duplex = false;
    uint16_t resolution = 200;
};

// The 8-bit test scan into the temporary file of a BMP; the file is put in place.
void ScanBitmap(Context& c, CScanner& scanner, const ScanChoice& scan, OutputFile& file)
{
    TestScanChoice choice;
    // Both indices are inverted flags: 0 stands for colour and for duplex, 1 for gray and for one
    // side.
    choice.colourIndex = scan.colour ? 0 : 1;
    choice.sideIndex = scan.duplex ? 0 : 1;
    choice.resolution = scan.resolution;
    choice.path = file.WriterPath();
    TestScan::Prepare(scanner, choice);
    const uint64_t expected = TestScan::ExpectedBytes(scanner);
    TestScan::Start(scanner);
    // The rows go into the file as they arrive; the file is put in place by Finish.
    TestScan::ScanBitmap bitmap(scanner, choice);
    // The sheet is read to its end once it runs: Ctrl-C counts after it.
    TestScan::Read(scanner, bitmap, [&](uint64_t bytes) {
        // Capped so that the count shown cannot pass its total if more bytes arrive than expected.
        c.progress.Count("Scanning", std::min(bytes, expected), expected);
    });
    // Placed ahead of Finish and Commit, so after a Ctrl-C nothing is put in place under the name
    // the user gave.
    StopIfInterrupted([] { return "the sheet went through; no file was written"; });
    bitmap.Finish();
    file.Commit();
}

void ScanSheet(Context& c, const ScanChoice& scan, OutputFile& file)
{
    CScanner& scanner = c.session.Scanner();
    RequireMainFirmware(scanner, "scan");
    // A reference, not a copy: the width and length reported below are those that the scan has set
    // up by then.
    const CSetting& s = scanner.Settings();
    // The last chance to stop before the sheet moves.
    StopIfInterrupted([] { return "nothing was scanned"; });
    if (scan.tiff) {
        TestScan::ApplyScanSettings(scanner, scan.colour, scan.resolution, false);
        CaptureRawImageInto(scanner, file, c);
    } else {
        ScanBitmap(c, scanner, scan, file);
    }
    // A duplex image holds the two sides next to each other, so 1700 pixels a side are reported as
    // 3400.
    const int32_t width = s.m_width * (scan.duplex ? 2 : 1);
    c.out.Line("Scanned " + std::to_string(width) + " x " + std::to_string(s.m_length) + " at " +
               std::to_string(scan.resolution) + " dpi (" + (scan.colour ? "colour" : "gray") + ", " +
               (scan.duplex ? "duplex" : "simplex") + ") into " + file.Path());
    nlohmann::json& o = c.out.Object();
    o["file"] = file.Path();
    o["format"] = scan.tiff ? "tiff" : "bmp";
    o["width"] = width;
    o["lines"] = s.m_length;
    o["resolution"] = scan.resolution;
    o["colour"] = scan.colour;
    o["duplex"] = scan.duplex;
    o["bits_per_sample"] = scan.tiff ? 16 : 8;
}

// Picks the kind of scan from the file name and settles conflicts between the options before a
// scanner is involved.
Work PreflightScan(const Arguments& a, const GlobalOptions& options)
{
    const std::string& out = a.Text("--out");
    ScanChoice scan;
    scan.colour = a.Flag("--color");
    scan.duplex = a.Flag("--duplex");
    // Tested ahead of the endings, since "-" would otherwise be refused with the less helpful
    // message about .bmp and .tif.
    if (out == OutputFile::kStandardOutput)
        throw UsageError("--out -: the image is written by name; give a .bmp or .tif file name");
    scan.tiff = EndsWith(out, ".tif") || EndsWith(out, ".tiff");
    if (!scan.tiff && !EndsWith(out, ".bmp"))
        throw UsageError("--out: " + Quoted(out) + " must end in .bmp or .tif");
    if (scan.tiff && scan.duplex)
        throw UsageError("--duplex: the service capture (.tif) takes the front side only");
    scan.resolution = ParseResolution(a.Text("--resolution"));
    // Comes after the checks, so a refused command line does not get as far as preparing the
    // output file.
    auto file = std::make_shared<OutputFile>(a.PrepareOutput("--out", options.json));
    return [scan, file](Context& c) { ScanSheet(c, scan, *file); };
}

// ---- ad ----

std::string ChannelsText(const AdHistory::Reading& r, bool labelled)
{
    // Labelled gives lines such as "Channel0 : 1Fh", otherwise the bare values stand on one line
    // as in "1F 20". The separator goes in front of each item but the first, so the text has no
    // trailing one.
    std::string text;
    // The longest item for sixteen channels, a newline and "Channel15 : FFh", takes 16 characters
    // and the terminator.
    char item[24];
    for (size_t k = 0; k < r.size(); ++k) {
        if (labelled)
            std::snprintf(item, sizeof item, "%sChannel%zu : %02Xh", k ? "\n" : "", k, r[k]);
        else
            std::snprintf(item, sizeof item, "%s%02X", k ? " " : "", r[k]);
        text += item;
    }
    return text;
}

// The readings every 100 ms: until --average of them are in, or with --watch a line of
// the averages each time until Ctrl-C.
void ReadAdChannels(Context& c, uint64_t average, bool watch, std::optional<uint64_t> seconds)
{
    CScanner& scanner = c.session.Scanner();
    RequireMainFirmware(scanner, "ad");
    // Successful readings are appended with the wanted number to average; the averages are taken
    // from it after each round, also after one that failed.
    AdHistory history;
    AdHistory::Reading averages{};
    uint64_t readings = 0, failed = 0;
    WatchClock clock(seconds);
    if (watch)
        c.progress.Step("Reading the AD channels every 100 ms; Ctrl-C ends");
    nlohmann::json lines = nlohmann::json::array();
    for (;;) {
        ByteBuffer block(AdHistory::kChannels);
        bool read = true;
        try {
            scanner.ReadAdValues(block);
        } catch (const CCmdError& error) {
            // A single measurement has no use for a partial result, so the error ends the command
            // and goes to the caller.
            if (!watch)
                throw;
            read = false; // a watch goes on, as the monitor does
            ++failed;
            c.progress.Step("reading failed: " + error.ErrorText());
        }
        if (read) {
            AdHistory::Reading r{};
            for (int k = 0; k < AdHistory::kChannels; ++k)
                r[size_t(k)] = uint8_t(block.GetByte(k));
            // Skipped after a failed reading, so that the watch line repeats the averages of the
            // readings already in.
            history.Append(r, int(average));
        }
        // Counts failed readings as well. Without --watch a failure has already thrown, so
        // reaching average means that as many good readings are in: with --average 3 they come at
        // about 0, 100 and 200 ms.
        ++readings;
        history.Averages(averages);
        if (watch) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%8.1f s  ", double(clock.ElapsedMs()) / 1000.0);
            PrintLive(c, stamp + ChannelsText(averages, false));
            // Kept for the report in either output form; in a watch without JSON the same averages
            // have just been printed.
            lines.push_back({{"ms", clock.ElapsedMs()},
                             {"channels", std::vector<int>(averages.begin(), averages.end())}});
        } else if (readings >= average) {
            break;
        }
        // For a watch, false is the normal end, and the report is still written with the last
        // averages.
        if (!clock.Next()) {
            if (!watch) // Ctrl-C before the readings are in
                throw InterruptedError("nothing was changed");
            break;
        }
    }
    if (watch)
        c.out.Object()["watch"] = lines;
    if (!watch)
        c.out.Line(ChannelsText(averages, true));
    c.out.Object()["channels"] = std::vector<int>(averages.begin(), averages.end());
    c.out.Object()["average"] = average;
    c.out.Object()["readings"] = readings;
    if (failed)
        c.out.Object()["failed_readings"] = failed;
}

Work PreflightAd(const Arguments& a, const GlobalOptions&)
{
    const uint64_t average = ParseCount(a.Text("--average"), "--average");
    // The limit also makes the later cast of average to int harmless.
    if (average < 1 || average > 30)
        throw UsageError("--average must be 1 to 30");
    const bool watch = a.Flag("--watch");
    const std::optional<uint64_t> seconds = WatchSeconds(a.Text("--seconds"), watch);
    // Captures by value, since the closure outlives this call's local variables.
    return [=](Context& c) { ReadAdChannels(c, average, watch, seconds); };
}

// ---- dfd-settings ----

struct DfdFields {
    // ChangeDfdSettings fills this struct by position, so the order of the fields matters.
    uint16_t da = 0, coefficient = 0, ratio = 0;
    uint8_t light = 0;
    // Derived, not stored: the scanner keeps the ratio. Integer division rounds down, so
    // coefficient 1000 with thickness 300 is stored as ratio 3 and reads back as 333. A ratio of 0
    // gives 0, meaning unknown.
    uint16_t Thickness() const { return ratio ? uint16_t(coefficient / ratio) : 0; }
};

// The fields that --set changes.
struct DfdChanges {
    // An empty optional means that the field was not named, which is different from setting it to
    // 0.
    std::optional<uint32_t> da, coefficient, thickness, light;
};

// The same four names stand in the table of ParseDfdChanges; a new field has to go into both.
std::vector<std::string> DfdFieldNames()
{
    return {"da", "coefficient", "thickness", "light"};
}

// Assignments are applied in order, so when a field is named twice the later value counts.
DfdChanges ParseDfdChanges(const std::vector<std::string>& assignments)
{
    DfdChanges changes;
    for (const std::string& assignment : assignments) {
        const auto [name, text] = SplitAssignment(assignment, "--set");
        const uint64_t v = ParseCount(text, "the value of " + name);
        // Ties a name to the place its value goes to and to its largest value. The pointers lead
        // into changes, which lives as long as the table does.
        struct Field {
            const char* name;
            std::optional<uint32_t>* target;
            uint64_t max;
        };
        const Field fields[] = {{"da", &changes.da, 0xFFFF},
                                {"coefficient", &changes.coefficient, 0xFFFF},
                                {"thickness", &changes.thickness, 0xFFFF},
                                {"light", &changes.light, 0xFF}};
        const Field* field = nullptr;
        for (const Field& f : fields)
            if (name == f.name)
                field = &f;
        if (!field)
            throw UsageError("--set: unknown field " + Quoted(name) + " (da, coefficient, thickness, light)");
        // The limits match the widths in DfdFields, so the narrowing casts in ChangeDfdSettings
        // lose nothing.
        if (v > field->max)
            throw UsageError("--set " + name + ": at most " + std::to_string(field->max));
        *field->target = uint32_t(v);
    }
    // The thickness is a divisor later. It is tested after the loop, so the value that counts is
    // the one judged: thickness=0 followed by thickness=5 passes.
    if (changes.thickness && *changes.thickness == 0)
        throw UsageError("--set thickness: Illegal Value (the thickness must not be 0)");
    return changes;
}

void ShowDfdFields(Output& out, const DfdFields& f)
{
    // With all values at their largest the text takes 129 characters, so it fits. A longer label
    // or another field has to be weighed against this size.
    char text[160];
    std::snprintf(text, sizeof text,
                  "DA start value = %u (0x%X)\nCoefficient = %u (0x%X)\nRatio = %u (0x%X)\n"
                  "Thickness = %u (0x%X)\nLight = %u (0x%X)",
                  f.da, f.da, f.coefficient, f.coefficient, f.ratio, f.ratio, f.Thickness(), f.Thickness(),
                  f.light, f.light);
    out.Line(text);
    nlohmann::json& o = out.Object();
    o["da"] = f.da;
    o["coefficient"] = f.coefficient;
    o["ratio"] = f.ratio;
    o["thickness"] = f.Thickness();
    o["light"] = f.light;
}

void ChangeDfdSettings(Context& c, const DfdChanges& change)
{
    CScanner& scanner = c.session.Scanner();
    RequireMainFirmware(scanner, "dfd-settings");
    ByteBuffer block(64);
    // The whole block is read first because it is written back whole, with just its first three
    // words replaced.
    scanner.ReadDfdData(block);
    DfdFields f{uint16_t(block.GetWord(0)), uint16_t(block.GetWord(2)), uint16_t(block.GetWord(4)),
                scanner.ReadDfdRegister()};
    // Without a change to these fields the block is not written; with no --set at all the command
    // only shows the values.
    if (change.da || change.coefficient || change.thickness) {
        // Has to be worked out before f.coefficient changes, since Thickness() divides the current
        // one. With coefficient 1200 and ratio 4 it is 300, so --set coefficient=2400 stores ratio
        // 8 and the thickness stays 300.
        const uint16_t t = change.thickness ? uint16_t(*change.thickness) : f.Thickness();
        // A thickness from the command line cannot be 0 here, so this is the case of a coefficient
        // given alone while the scanner's ratio is 0 or its derived thickness comes to 0.
        if (change.coefficient && t == 0)
            throw CliFailure(kExitFailed, "the scanner's ratio is 0, so its thickness is unknown: give "
                                          "--set thickness=N with the coefficient");
        if (change.da)
            f.da = uint16_t(*change.da);
        if (change.coefficient)
            f.coefficient = uint16_t(*change.coefficient);
        // A change of da alone leaves the ratio as it is. Recomputing could alter it through
        // rounding: coefficient 10 and ratio 4 give thickness 2, and 10 / 2 would store 5.
        if (change.coefficient || change.thickness)
            f.ratio = uint16_t(f.coefficient / t);
        // The rest of the block (the adjustment's thickness target) stays.
        block.SetWord(0, f.da);
        block.SetWord(2, f.coefficient);
        block.SetWord(4, f.ratio);
        scanner.WriteDfdData(block);
    }
    // The light sits in a register apart from the block, so it is written separately, and not at
    // all when it already has the value wanted.
    if (change.light && *change.light != f.light) {
        scanner.WriteDfdRegister(uint8_t(*change.light));
        f.light = uint8_t(*change.light);
    }
    // Shows the values as worked out here; they are not read from the scanner again.
    ShowDfdFields(c.out, f);
}

Work PreflightDfdSettings(const Arguments& a, const GlobalOptions&)
{
    const DfdChanges changes = ParseDfdChanges(a.List("--set"));
    return [changes](Context& c) { ChangeDfdSettings(c, changes); };
}

// ---- line ----

nlohmann::json StatsJson(const LevelLine& part)
{
    const SensorLineMonitor::SideStats s = SensorLineMonitor::StatsOf(part);
    return {{"max", s.max}, {"min", s.min}, {"avg", s.avg}};
}

// The resolution matches the option's default; seconds stays empty when the watch has no time
// limit.
struct LineChoice {
    uint16_t resolution = 200;
    bool colour = false, watch = false;
    std::optional<uint64_t> seconds;
};

// A line of a watch: the statistics of both sides, in text and as JSON.
nlohmann::json ShowLineStatistics(const Context& c, const SensorLineMonitor::Line& line, int64_t ms)
{
    const auto [front, back] = SensorLineMonitor::StatsTexts(line.samples, line.samplesPerPixel);
    nlohmann::json o;
    // The samples of the two sides follow each other in one line, the front in the first half.
    const auto [f, b] = line.samples.Halves();
    o["ms"] = ms;
    o["captured"] = line.captured;
    if (line.samplesPerPixel == 3) {
        // A colour line is split twice: first into its three planes, then each plane into front
        // and back.
        const std::vector<LevelLine> planes = line.samples.Thirds();
        const char* names[] = {"red", "green", "blue"};
        for (int p = 0; p < 3; ++p) {
            const auto [pf, pb] = planes[size_t(p)].Halves();
            o["front"][names[p]] = StatsJson(pf);
            o["back"][names[p]] = StatsJson(pb);
        }
    } else {
        o["front"] = StatsJson(f);
        o["back"] = StatsJson(b);
    }
    // In colour "B" names blue, so the sides get lines of their own.
    std::string text =
        line.samplesPerPixel == 3 ? "Front\n" + front + "\nBack\n" + back : front + "\n" + back;
    // A failed capture still gets its place in the watch and in the JSON, marked as failed,
    // instead of ending the watch.
    if (!line.captured)
        text = "capture failed\n" + text;
    // The newline added here, besides the one from PrintLive, leaves a blank line between two
    // readings.
    PrintLive(c, text + "\n");
    return o;
}

// One captured line's samples, one a line: into the file, or as the report.
void ReportLineSamples(Context& c, const SensorLineMonitor::Line& line, uint64_t lines, OutputFile& file)
{
    // Zero lines means that Ctrl-C came before the first capture was taken, so line still holds
    // its defaults and must not be reported.
    if (lines == 0)
        throw InterruptedError("no line was captured");
    if (!line.captured)
        throw CliFailure(kExitFailed, "the capture failed (see the log)");
    std::string numbers;
    // Room for four digits and a newline per sample; longer numbers merely make the string grow.
    numbers.reserve(line.samples.Size() * 5);
    for (uint32_t v : line.samples.Values())
        numbers += std::to_string(v) + "\n";
    if (file.Prepared()) {
        file.Write(reinterpret_cast<const uint8_t*>(numbers.data()), numbers.size());
        file.Commit();
        if (file.ToStandardOutput())
            c.out.UseStandardError(); // standard output holds the samples alone
        c.out.Line(std::to_string(line.samples.Size()) + " samples into " +
                   (file.ToStandardOutput() ? std::string("standard output") : file.Path()));
        c.out.Object()["file"] = file.Path();
    } else {
        // Drops the newline after the last sample. The test is needed because pop_back on an empty
        // string is undefined.
        if (!numbers.empty())
            numbers.pop_back();
        c.out.Line(numbers);
        c.out.Object()["samples"] = line.samples.Values();
    }
}

void CaptureSensorLine(Context& c, const LineChoice& choice, OutputFile& file)
{
    CScanner& scanner = c.session.Scanner();
    RequireMainFirmware(scanner, "line");
    CSetting& s = scanner.Settings();
    // The settings are changed before the monitor is built on the same scanner. Duplex is switched
    // on because the statistics and the samples cover both sides.
    s.m_SensorPath = 16;
    s.m_duplex = 1;
    SensorLineMonitor monitor(scanner);
    SensorLineMonitor::Choice monitorChoice;
    monitorChoice.resolution = choice.resolution;
    monitorChoice.samplesPerPixel = choice.colour ? 3 : 1;
    // The choice is made before Start, so the capture begins with the wanted resolution and number
    // of samples per pixel.
    monitor.Choose(monitorChoice);
    if (!monitor.Start())
        throw CliFailure(kExitFailed, "the capture thread cannot be started");
    uint64_t lines = 0, failed = 0;
    SensorLineMonitor::Line line;
    WatchClock clock(choice.seconds);
    if (choice.watch)
        c.progress.Step("Capturing the sensor line every 100 ms; Ctrl-C ends");
    nlohmann::json shown = nlohmann::json::array();
    for (;;) {
        std::optional<SensorLineMonitor::Line> taken;
        // Take hands over nothing until a captured line is ready, so this polls every 2 ms and
        // looks for a Ctrl-C in between. An empty result after the loop therefore means that the
        // user stopped it.
        while (!(taken = monitor.Take())) {
            if (InterruptRequested())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!taken)
            break;
        // Kept outside the loop, because the last line taken supplies the samples and the sample
        // count of the report.
        line = std::move(*taken);
        ++lines;
        failed += line.captured ? 0 : 1;
        // Without --watch one line is enough, whether its capture went well or not;
        // ReportLineSamples judges that.
        if (!choice.watch)
            break;
        shown.push_back(ShowLineStatistics(c, line, clock.ElapsedMs()));
        if (!clock.Next())
            break;
    }
    // The capture is stopped before the report is made, since ReportLineSamples can throw.
    monitor.Stop();
    if (choice.watch)
        c.out.Object()["watch"] = shown;
    else
        ReportLineSamples(c, line, lines, file);
    c.out.Object()["resolution"] = choice.resolution;
    c.out.Object()["samples_per_pixel"] = choice.colour ? 3 : 1;
    c.out.Object()["sample_count"] = line.samples.Size();
    c.out.Object()["lines"] = lines;
    if (failed)
        c.out.Object()["failed_captures"] = failed;
}

Work PreflightLine(const Arguments& a, const GlobalOptions& options)
{
    LineChoice choice;
    choice.resolution = ParseResolution(a.Text("--resolution"));
    choice.colour = a.Flag("--color");
    choice.watch = a.Flag("--watch");
    choice.seconds = WatchSeconds(a.Text("--seconds"), choice.watch);
    // A watch reports statistics and writes no samples, so a file given with it would stay unused.
    if (choice.watch && !a.Text("--out").empty())
        throw UsageError("--out goes without --watch");
    // Stays unprepared without --out, and ReportLineSamples then puts the samples into the report
    // itself.
    auto file = std::make_shared<OutputFile>();
    if (!a.Text("--out").empty())
        *file = a.PrepareOutput("--out", options.json);
    return [choice, file](Context& c) { CaptureSensorLine(c, choice, *file); };
}

std::vector<std::string> ResolutionNames()
{
    return {"100", "200", "300"};
}

void AddMonitorCommands(CommandSet& set)
{
    // Defined once and used by both scan and line, so the two accept the same values with the same
    // default.
    const OptionDef resolution = Option("--resolution", "DPI", "100, 200 or 300 dpi (default 200)")
                                     .Names(ValueKind::Name, ResolutionNames)
                                     .Default("200");
    // Shared by ad and line; their preflights pass its text to WatchSeconds together with the
    // --watch flag.
    const OptionDef seconds =
        Option("--seconds", "N", "With --watch: stop after N seconds").Kind(ValueKind::Number);
    set.Add(
        {"scan",
         "Scan a sheet as a test scan: FILE.bmp the 8-bit scan (front on the left, back on the right when "
         "duplex), FILE.tif the 12-bit service capture of the front (shading.bmp in the current folder too)",
         {Option("--out", "FILE", "The image file: .bmp (8-bit scan) or .tif (service capture)")
              .Writes(FileUse::WriteByName)
              .Required(),
          Flag("--color", "Colour (default gray)"), resolution, Flag("--duplex", "Both sides (BMP only)")},
         PreflightScan});
    set.Add({"ad",
             "The sixteen AD channels, each the average of the last readings (one every 100 ms); --watch "
             "shows them "
             "until Ctrl-C",
             {Option("--average", "N", "Readings averaged, 1 to 30 (default 1)")
                  .Kind(ValueKind::Number)
                  .Default("1"),
              Flag("--watch", "A line of the sixteen averages every 100 ms until Ctrl-C"), seconds},
             PreflightAd});
    set.Add(
        {"dfd-settings",
         "Show or set the double-feed detection parameters: DA start value, coefficient, thickness (stored "
         "as "
         "the ratio coefficient / thickness) and the detection light",
         {Option(
              "--set", "FIELD=VALUE",
              "FIELD=VALUE, FIELD one of da, coefficient, thickness, light (decimal, or hexadecimal with 0x; "
              "repeatable)")
              .Repeatable()
              .Names(ValueKind::Assignment, DfdFieldNames)},
         PreflightDfdSettings});
    set.Add(
        {"line",
         "One sensor line of the feeder (both sides) captured with the current gains, offsets and LEDs, as "
         "numbers; --watch shows its statistics per side every 100 ms until Ctrl-C",
         {resolution, Flag("--color", "Red, green and blue lines (default gray)"),
          Flag("--watch", "Statistics of both sides every 100 ms until Ctrl-C"), seconds,
          Option("--out", "FILE", "Write the samples to FILE, one a line (- standard output)")
              .Writes(FileUse::Write)},
         PreflightLine});
}

} // namespace

const CommandGroup kMonitorCommands{55, AddMonitorCommands};

} // namespace cli
