// The service checks of the dialogs, for scripts and factory lines: paper-path sensors,
// motors and LEDs by hand, memory ranges and single registers, the scanner's units,
// the imprinter, the double-feed wave record and the power LED blink.

#include "cli/CommandSet.h"
#include "cli/Interrupt.h"
#include "cli/OutputFile.h"

#include "Calibration/Scanner.h"
#include "Diagnostics/ComponentList.h"
#include "Diagnostics/HexInput.h"
#include "Diagnostics/ImprinterRegistration.h"
#include "Diagnostics/MemoryRangeCopy.h"
#include "Diagnostics/WaveRecord.h"
#include "Scanner/StatusWord.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>

namespace cli {

namespace {

// The help text, the command's progress message and its comments say "100 ms" in words, so they
// have to change together with this value.
constexpr int kSensorPollMs = 100;
// Bounds SPEED for the main and pick motors, which also makes the later casts to uint16_t
// lossless. The usage error repeats the number as text.
constexpr uint16_t kMaxMotorSpeed = 1200; // dots per inch
constexpr int kDischargeCount = 15;

std::string OnOff(bool on)
{
    return on ? "on" : "off";
}

// "Door: off  Regist: on  ..." and the same as a JSON object.
std::string SensorLine(uint32_t word)
{
    std::string line;
    for (const StatusWord::Sensor& sensor : StatusWord::kSensors)
        line += std::string(line.empty() ? "" : "  ") + sensor.name + ": " + OnOff(word & sensor.bit);
    return line;
}

nlohmann::json SensorObject(uint32_t word)
{
    nlohmann::json sensors = nlohmann::json::object();
    for (const StatusWord::Sensor& sensor : StatusWord::kSensors)
        sensors[sensor.name] = (word & sensor.bit) != 0;
    return sensors;
}

// Every 100 ms until Ctrl-C (or the time given); a line whenever a sensor changes.
// Ctrl-C is how a watch ends, so it ends well.
void WatchSensors(Context& c, CScanner& scanner, std::optional<uint64_t> seconds)
{
    nlohmann::json& samples = c.out.Object()["changes"] = nlohmann::json::array();
    const auto start = std::chrono::steady_clock::now();
    std::optional<uint32_t> last;
    bool announced = false;
    while (!InterruptRequested()) {
        const auto now = std::chrono::steady_clock::now();
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        if (seconds && uint64_t(ms) >= *seconds * 1000)
            break;
        const uint32_t word = scanner.ReadStatusWord();
        uint32_t sensors = 0;
        for (const StatusWord::Sensor& sensor : StatusWord::kSensors)
            sensors |= word & sensor.bit;
        if (!last || *last != sensors) {
            last = sensors;
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%8.1f s  ", double(ms) / 1000.0);
            if (!c.out.Json()) {
                std::fputs((stamp + SensorLine(word) + "\n").c_str(), stdout);
                std::fflush(stdout);
            }
            samples.push_back({{"ms", ms}, {"word", HexAddress(word)}, {"sensors", SensorObject(word)}});
        }
        // Said once the first reading is out, so whoever waits for it sees a line.
        if (samples.size() == 1 && !announced) {
            c.progress.Step("Watching the sensors every 100 ms; Ctrl-C ends");
            announced = true;
        }
        SleepUnlessInterrupted(std::chrono::milliseconds(kSensorPollMs));
    }
}

Work PreflightSensors(const Arguments& a, const GlobalOptions&)
{
    const bool watch = a.Flag("--watch");
    const std::optional<uint64_t> seconds = WatchSeconds(a.Text("--seconds"), watch);
    return [watch, seconds](Context& c) {
        CScanner& scanner = c.session.Scanner();
        RequireMainFirmware(scanner, "sensors");
        if (watch)
            return WatchSensors(c, scanner, seconds);
        const uint32_t word = scanner.ReadStatusWord();
        c.out.Line(SensorLine(word));
        c.out.Object()["word"] = HexAddress(word);
        c.out.Object()["sensors"] = SensorObject(word);
    };
}

void StopMotors(Context& c)
{
    CScanner& scanner = c.session.Scanner();
    RequireMainFirmware(scanner, "motor");
    scanner.MainMotor(0, false, false);
    scanner.PickMotor(0, false, false);
    scanner.ThirdMotor(false, false, false);
    c.out.Line("All motors stopped.");
    c.out.Object()["stopped"] = true;
}

Work PreflightMotor(const Arguments& a, const GlobalOptions&)
{
    const std::string& motor = a.Text("MOTOR");
    const std::string& speedText = a.Text("SPEED");
    const bool reverse = a.Flag("--reverse"), colour = a.Flag("--color");
    if (motor == "stop") {
        if (!speedText.empty() || reverse || colour)
            throw UsageError("\"motor stop\" takes no SPEED, --reverse or --color");
        return StopMotors;
    }
    if (motor != "main" && motor != "pick" && motor != "third")
        throw UsageError("MOTOR must be main, pick, third or stop, not " + Quoted(motor));
    if (speedText.empty())
        throw UsageError("SPEED is needed: a resolution in dpi (0 stops), for the third motor 1 or 0");
    const uint64_t speed = ParseCount(speedText, "SPEED");
    const bool third = motor == "third";
    if (third ? speed > 1 : speed > kMaxMotorSpeed)
        throw UsageError(third ? "SPEED of the third motor is 1 (run) or 0 (stop)"
                               : "SPEED must be 0 (stop) to 1200 dpi");
    const std::string which = motor;
    return [which, speed, reverse, colour](Context& c) {
        CScanner& scanner = c.session.Scanner();
        RequireMainFirmware(scanner, "motor");
        if (which == "main")
            scanner.MainMotor(uint16_t(speed), reverse, colour);
        else if (which == "pick")
            scanner.PickMotor(uint16_t(speed), reverse, colour);
        else
            scanner.ThirdMotor(speed != 0, reverse, colour);
        const std::string name = which == "main" ? "Main" : which == "pick" ? "Pick" : "Third";
        if (speed == 0)
            c.out.Line(name + " motor stopped.");
        else
            c.out.Line(name + " motor running: " +
                       (which == "third" ? std::string() : std::to_string(speed) + " dpi, ") +
                       (reverse ? "reverse" : "forward") + ", " + (colour ? "color" : "gray"));
        c.out.Object()["motor"] = which;
        c.out.Object()["speed"] = speed;
        c.out.Object()["reverse"] = reverse;
        c.out.Object()["color"] = colour;
    };
}

Work PreflightLeds(const Arguments& a, const GlobalOptions&)
{
    const std::string& colours = a.Text("COLORS");
    bool red = false, green = false, blue = false;
    for (char ch : colours) {
        bool* colour = ch == 'R' || ch == 'r'   ? &red
                       : ch == 'G' || ch == 'g' ? &green
                       : ch == 'B' || ch == 'b' ? &blue
                                                : nullptr;
        if (!colour || *colour)
            throw UsageError("COLORS takes each of R, G and B at most once, not " + Quoted(colours));
        *colour = true;
    }
    const bool front = a.Flag("--front"), back = a.Flag("--back");
    if ((red || green || blue) && !front && !back)
        throw UsageError("COLORS light nothing without --front or --back");
    return [=](Context& c) {
        CScanner& scanner = c.session.Scanner();
        RequireMainFirmware(scanner, "leds");
        scanner.SetLeds(red && front, green && front, blue && front, red && back, green && back, blue && back,
                        false);
        auto side = [&](bool on) {
            std::string lit;
            if (on) {
                lit += red ? "R" : "";
                lit += green ? "G" : "";
                lit += blue ? "B" : "";
            }
            return lit;
        };
        c.out.Line("LEDs front: " + (side(front).empty() ? "off" : side(front)) +
                   ", back: " + (side(back).empty() ? "off" : side(back)));
        c.out.Object()["front"] = side(front);
        c.out.Object()["back"] = side(back);
    };
}

Work PreflightBlink(const Arguments& a, const GlobalOptions&)
{
    const std::string& state = a.Text("STATE");
    if (state != "on" && state != "off")
        throw UsageError("blink takes on or off, not " + Quoted(state));
    const bool on = state == "on";
    return [on](Context& c) {
        CScanner& scanner = c.session.Scanner();
        RequireMainFirmware(scanner, "blink");
        scanner.SetPowerLedBlink(on);
        c.out.Line(on ? "Power LED blinking." : "Power LED steady.");
        c.out.Object()["blinking"] = on;
    };
}

// "part of them went to FILE" or "FILE was not written", as far as the copy came.
std::string DumpFileState(const OutputFile& file, uint64_t copied, const char* part)
{
    return file.Streams() && copied > 0 ? std::string(part) + " went to " + file.Name()
                                        : file.Name() + " was not written";
}

void DumpRange(Context& c, uint32_t from, uint32_t to, OutputFile& file)
{
    CScanner& scanner = c.session.Scanner();
    const uint64_t total = uint64_t(to) - from;
    uint64_t copied = 0;
    const MemoryRangeCopyResult result = MemoryRangeCopy::Run(
        scanner, from, to,
        [&](const uint8_t* data, size_t length) {
            file.Write(data, length);
            return true;
        },
        [&] {
            StopIfInterrupted([&] {
                return "the copy stopped at " + HexAddress(from + copied) + "; " +
                       DumpFileState(file, copied, "part of the range");
            });
            return false;
        },
        [&](uint64_t done, uint64_t all) {
            copied = done;
            c.progress.Count("Dump", done, all);
        });
    if (result.error) {
        file.Discard();
        throw CliFailure(kExitFailed,
                         result.error->ErrorText() + " (the read at " + HexAddress(from + result.copied) +
                             "; " + std::to_string(result.copied) + " of " + std::to_string(total) +
                             " bytes were read, " + DumpFileState(file, result.copied, "part of them") + ")");
    }
    file.Commit();
    if (file.ToStandardOutput())
        c.out.UseStandardError();
    c.out.Line("Copied " + std::to_string(total) + " bytes from " + HexAddress(from) + " to " +
               HexAddress(to) + " into " +
               (file.ToStandardOutput() ? std::string("standard output") : file.Path()));
    c.out.Object()["start"] = HexAddress(from);
    c.out.Object()["end"] = HexAddress(to);
    c.out.Object()["length"] = total;
    c.out.Object()["file"] = file.Path();
}

// The files of dump and wave hold bytes: "-" and --json cannot share standard output.
void RefuseBytesWithJson(const OutputFile& file, const GlobalOptions& options)
{
    if (file.ToStandardOutput() && options.json)
        throw UsageError("--out - writes the bytes to standard output, where --json writes its object: "
                         "use one of them");
}

Work PreflightDump(const Arguments& a, const GlobalOptions& options)
{
    const std::string& startText = a.Text("START");
    const std::string& endText = a.Text("END");
    std::optional<uint32_t> start = ParseMemoryAddress(startText);
    std::optional<uint32_t> end = ParseMemoryAddress(endText);
    if (!start)
        throw UsageError("START must be a hexadecimal address (0x and h allowed), not " + Quoted(startText));
    if (!end)
        throw UsageError("END must be a hexadecimal address (0x and h allowed), not " + Quoted(endText));
    if (*end < *start)
        std::swap(start, end);
    if (*start == *end)
        throw UsageError("the range is empty: END is START");
    auto file = std::make_shared<OutputFile>(a.PrepareOutput("--out", false));
    RefuseBytesWithJson(*file, options);
    const uint32_t from = *start, to = *end;
    return [from, to, file](Context& c) { DumpRange(c, from, to, *file); };
}

// peek and poke: one value of 1, 2 or 4 bytes.
Work RegisterWork(const Arguments& a, bool write)
{
    const uint32_t address = ParseHexAddress(a.Text("ADDR"), "ADDR");
    const std::string& size = a.Text("--size");
    if (size != "1" && size != "2" && size != "4")
        throw UsageError("--size must be 1, 2 or 4, not " + Quoted(size));
    const int bytes = size[0] - '0';
    uint32_t value = 0;
    if (write) {
        value = ParseHexAddress(a.Text("VALUE"), "VALUE");
        if (bytes < 4 && value >> (8 * bytes) != 0)
            throw UsageError("VALUE " + Quoted(a.Text("VALUE")) + " does not fit " + size + " byte" +
                             (bytes == 1 ? "" : "s"));
    }
    return [address, bytes, value, write](Context& c) {
        CScanner& scanner = c.session.Scanner();
        uint32_t shown = value;
        if (write) {
            if (bytes == 1)
                scanner.WriteMemoryByte(address, uint8_t(value));
            else if (bytes == 2)
                scanner.WriteMemoryWord(address, uint16_t(value));
            else
                scanner.WriteMemoryLong(address, value);
        } else {
            shown = bytes == 1   ? scanner.ReadMemoryByte(address)
                    : bytes == 2 ? scanner.ReadMemoryWord(address)
                                 : scanner.ReadMemoryLong(address);
        }
        const std::string text = "0x" + HexDigits(shown, bytes * 2);
        c.out.Line(HexAddress(address) + (write ? " <- " : ": ") + text);
        c.out.Object()["address"] = HexAddress(address);
        c.out.Object()["size"] = bytes;
        c.out.Object()["value"] = text;
    };
}

Work PreflightPeek(const Arguments& a, const GlobalOptions&)
{
    return RegisterWork(a, false);
}
Work PreflightPoke(const Arguments& a, const GlobalOptions&)
{
    return RegisterWork(a, true);
}

std::vector<std::string> RegisterSizes()
{
    return {"1", "2", "4"};
}

// A distance in millimetres as a user types it on the command line: the whole text a number.
double StrictMillimetres(const std::string& text, const std::string& what)
{
    double value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars does not accept a leading plus sign, so it is stepped over here. A lone "+" then
    // leaves an empty range, which the check below refuses.
    if (begin != end && *begin == '+')
        ++begin;
    // from_chars ignores the locale, so the decimal sign is a point on every machine.
    const std::from_chars_result r = std::from_chars(begin, end, value);
    // The end pointer must reach the end of the text, otherwise "12mm" would pass as 12.
    if (begin == end || r.ec != std::errc() || r.ptr != end)
        throw UsageError(what + " must be a distance in millimetres, not " + Quoted(text));
    return value;
}

void ListComponents(Context& c)
{
    CScanner& scanner = c.session.Scanner();
    RequireMainFirmware(scanner, "components");
    nlohmann::json& list = c.out.Object()["components"] = nlohmann::json::array();
    for (const ComponentEntry& entry : ReadComponentList(scanner)) {
        c.out.Line(OneLine(entry.name) + "  " + OneLine(entry.version));
        list.push_back({{"name", entry.name}, {"version", entry.version}});
    }
    if (list.empty())
        c.out.Line("The scanner reports no units.");
}

Work PreflightComponents(const Arguments&, const GlobalOptions&)
{
    return ListComponents;
}

// --set LEADING_MM,TRAILING_MM in dots: leading, trailing.
std::pair<int16_t, int16_t> ImprinterRegistrationDots(const std::string& text)
{
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        throw UsageError("--set takes LEADING_MM,TRAILING_MM, not " + Quoted(text));
    const double leading = StrictMillimetres(text.substr(0, comma), "LEADING_MM");
    const double trailing = StrictMillimetres(text.substr(comma + 1), "TRAILING_MM");
    const auto leadingDots = ImprinterRegistration::DotsFromMillimetres(leading);
    const auto trailingDots = ImprinterRegistration::DotsFromMillimetres(trailing);
    if (!leadingDots || !trailingDots)
        throw UsageError(std::string(!leadingDots ? "LEADING_MM" : "TRAILING_MM") +
                         " is too large for the scanner (at most about 693 mm)");
    return {*leadingDots, *trailingDots};
}

void ShowImprinterStatus(Context& c, CScanner& scanner)
{
    const ImprinterStatus status = scanner.ReadImprinterStatus();
    c.out.Line(std::string("Head: ") + (status.headDetected ? "detected" : "not detected"));
    c.out.Line("16 V: " + OnOff(status.flag16V));
    c.out.Line("Status bytes: " + Hex(status.raw.Bytes()));
    c.out.Object()["head_detected"] = status.headDetected;
    c.out.Object()["supply_16v"] = status.flag16V;
    c.out.Object()["raw"] = Hex(status.raw.Bytes());
}

void ImprinterRegist(Context& c, CScanner& scanner, std::optional<std::pair<int16_t, int16_t>> setDots)
{
    if (setDots)
        scanner.WriteRegistData(1, setDots->second, setDots->first);
    const auto [trailing, leading] = scanner.ReadRegistData(1);
    using ImprinterRegistration::MillimetreText;
    c.out.Line("From leading edge: " + MillimetreText(leading) + " mm (" + std::to_string(leading) +
               " dots)");
    c.out.Line("From trail edge: " + MillimetreText(trailing) + " mm (" + std::to_string(trailing) +
               " dots)");
    c.out.Object()["leading_mm"] = MillimetreText(leading);
    c.out.Object()["trailing_mm"] = MillimetreText(trailing);
    c.out.Object()["leading_dots"] = leading;
    c.out.Object()["trailing_dots"] = trailing;
}

Work PreflightImprinter(const Arguments& a, const GlobalOptions&)
{
    const std::string action = a.Text("ACTION");
    if (action != "status" && action != "discharge" && action != "regist")
        throw UsageError("ACTION must be status, discharge or regist, not " + Quoted(action));
    std::optional<std::pair<int16_t, int16_t>> setDots; // leading, trailing
    if (!a.Text("--set").empty()) {
        if (action != "regist")
            throw UsageError("--set goes with \"imprinter regist\"");
        setDots = ImprinterRegistrationDots(a.Text("--set"));
    }
    return [action, setDots](Context& c) {
        CScanner& scanner = c.session.Scanner();
        RequireMainFirmware(scanner, "imprinter");
        if (action == "status") {
            ShowImprinterStatus(c, scanner);
        } else if (action == "discharge") {
            scanner.ImprinterDischarge(kDischargeCount);
            c.out.Line("Discharged (" + std::to_string(kDischargeCount) + ").");
            c.out.Object()["discharge"] = kDischargeCount;
        } else {
            ImprinterRegist(c, scanner, setDots);
        }
    };
}

Work PreflightWave(const Arguments& a, const GlobalOptions& options)
{
    auto file = std::make_shared<OutputFile>(a.PrepareOutput("--out", false));
    RefuseBytesWithJson(*file, options);
    return [file](Context& c) {
        CScanner& scanner = c.session.Scanner();
        RequireMainFirmware(scanner, "wave");
        const ByteBuffer record = ReadWaveRecord(scanner);
        file->Write(record.Bytes());
        file->Commit();
        if (file->ToStandardOutput())
            c.out.UseStandardError();
        c.out.Line("Wrote the " + std::to_string(record.Size()) + "-byte wave record into " +
                   (file->ToStandardOutput() ? std::string("standard output") : file->Path()));
        c.out.Object()["length"] = record.Size();
        c.out.Object()["file"] = file->Path();
    };
}

std::vector<std::string> MotorNames()
{
    return {"main", "pick", "third", "stop"};
}
std::vector<std::string> BlinkStates()
{
    return {"on", "off"};
}
std::vector<std::string> ImprinterActions()
{
    return {"status", "discharge", "regist"};
}

void AddHandCommands(CommandSet& set)
{
    set.Add({"sensors",
             "The paper-path sensors of the status word by name",
             {Flag("--watch", "Read them every 100 ms and print each change, until Ctrl-C"),
              Option("--seconds", "N", "With --watch: stop after N seconds").Kind(ValueKind::Number)},
             PreflightSensors});
    set.Add({"motor",
             "Run the main, pick or third motor by hand, or stop them all",
             {Positional("MOTOR", "main, pick, third or stop").Names(ValueKind::Name, MotorNames).Required(),
              Positional("SPEED", "Resolution in dpi (main, pick; 0 stops), 1 or 0 (third)")
                  .Kind(ValueKind::Number),
              Flag("--reverse", "Run backwards"), Flag("--color", "Colour mode")},
             PreflightMotor});
    set.Add({"leds",
             "Switch the LEDs: the colours given, on the sides given; all others off",
             {Flag("--front", "Light the front side"), Flag("--back", "Light the back side"),
              Positional("COLORS", "Any of R, G, B (none: all off)")},
             PreflightLeds});
    set.Add({"blink",
             "Make the power LED blink, or stop it",
             {Positional("STATE", "on or off").Names(ValueKind::Name, BlinkStates).Required()},
             PreflightBlink});
}

void AddMemoryRangeCommands(CommandSet& set)
{
    set.Add(
        {"dump",
         "Copy scanner memory from START up to END into a file, as the Restore dialog does",
         {Positional("START", "First address, hexadecimal").Kind(ValueKind::Address).Required(),
          Positional("END", "The address after the last, hexadecimal").Kind(ValueKind::Address).Required(),
          Option("--out", "FILE", "The file (- for standard output)").Writes(FileUse::Write).Required()},
         PreflightDump});
    set.Add({"peek",
             "Read a 1-, 2- or 4-byte value, most significant byte first",
             {Positional("ADDR", "Address, hexadecimal").Kind(ValueKind::Address).Required(),
              Option("--size", "N", "Bytes: 1 (default), 2 or 4")
                  .Names(ValueKind::Name, RegisterSizes)
                  .Default("1")},
             PreflightPeek});
    set.Add({"poke",
             "Write a 1-, 2- or 4-byte value, most significant byte first",
             {Positional("ADDR", "Address, hexadecimal").Kind(ValueKind::Address).Required(),
              Positional("VALUE", "Value, hexadecimal").Kind(ValueKind::Address).Required(),
              Option("--size", "N", "Bytes: 1 (default), 2 or 4")
                  .Names(ValueKind::Name, RegisterSizes)
                  .Default("1")},
             PreflightPoke});
}

void AddUnitCommands(CommandSet& set)
{
    set.Add({"components", "The units the scanner reports, with their versions", {}, PreflightComponents});
    set.Add({"imprinter",
             "The imprinter: its status, a discharge, or its registration in millimetres",
             {Positional("ACTION", "status (default), discharge or regist")
                  .Names(ValueKind::Name, ImprinterActions)
                  .Default("status"),
              Option("--set", "LEADING_MM,TRAILING_MM", "With regist: write both distances in millimetres")},
             PreflightImprinter});
    set.Add({"wave",
             "Save the double-feed wave record (1024 bytes)",
             {Option("--out", "FILE", "The file (- for standard output)").Writes(FileUse::Write).Required()},
             PreflightWave});
}

void AddServiceCommands(CommandSet& set)
{
    AddHandCommands(set);
    AddMemoryRangeCommands(set);
    AddUnitCommands(set);
}

} // namespace

// A const at namespace scope is local to its file by default, so it takes an extern declaration
// seen before this line to make the group reachable from elsewhere.
const CommandGroup kServiceCommands{50, AddServiceCommands};

} // namespace cli
