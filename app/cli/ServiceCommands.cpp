// The service checks of the dialogs, for scripts and factory lines: paper-path sensors,
// motors and LEDs by hand, memory ranges and single registers, the scanner's units,
// the imprinter, the double-feed wave record and the power LED blink.

#include "cli/CommandSet.h"
#include "cli/Interrupt.h"
#include "cli/OutputFile.h"

#include "Diagnostics/ComponentList.h"
#include "Diagnostics/HexInput.h"
#include "Diagnostics/ImprinterRegistration.h"
#include "Diagnostics/MemoryRangeCopy.h"
#include "Diagnostics/SensorWord.h"
#include "Diagnostics/WaveRecord.h"
#include "Calibration/Scanner.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>

namespace cli {

namespace {

constexpr int kSensorPollMs = 100;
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
    for (const SensorBit& sensor : kSensorBits)
        line += std::string(line.empty() ? "" : "  ") + sensor.name + ": " + OnOff(word & sensor.bit);
    return line;
}

nlohmann::json SensorObject(uint32_t word)
{
    nlohmann::json sensors = nlohmann::json::object();
    for (const SensorBit& sensor : kSensorBits)
        sensors[sensor.name] = (word & sensor.bit) != 0;
    return sensors;
}

void AddSensorCommand(CommandSet& set)
{
    struct Args {
        bool watch = false;
        std::string seconds;
    };
    auto& a = set.Keep<Args>();
    auto* cmd = set.Add(
        "sensors", "The paper-path sensors of the status word by name", [&a](const GlobalOptions&) -> Work {
            std::optional<uint64_t> seconds;
            if (!a.seconds.empty()) {
                if (!a.watch)
                    throw UsageError("--seconds goes with --watch");
                seconds = ParseCount(a.seconds, "--seconds");
                if (*seconds == 0 || *seconds > 86400)
                    throw UsageError("--seconds must be 1 to 86400");
            }
            const bool watch = a.watch;
            return [watch, seconds](Context& c) {
                CScanner& scanner = c.session.Scanner();
                RequireMainFirmware(scanner, "sensors");
                if (!watch) {
                    const uint32_t word = scanner.ReadStatusWord();
                    c.out.Line(SensorLine(word));
                    c.out.Object()["word"] = HexAddress(word);
                    c.out.Object()["sensors"] = SensorObject(word);
                    return;
                }
                // Every 100 ms until Ctrl-C (or the time given); a line whenever a sensor
                // changes. Ctrl-C is how a watch ends, so it ends well.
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
                    for (const SensorBit& sensor : kSensorBits)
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
            };
        });
    cmd->add_flag("--watch", a.watch, "Read them every 100 ms and print each change, until Ctrl-C");
    cmd->add_option("--seconds", a.seconds, "With --watch: stop after N seconds")->type_name("N");
}

void AddMotorCommands(CommandSet& set)
{
    struct Args {
        std::string motor, speed;
        bool reverse = false, colour = false;
    };
    auto& a = set.Keep<Args>();
    auto* motor = set.Add(
        "motor", "Run the main, pick or third motor by hand, or stop them all", [&a](const GlobalOptions&) -> Work {
            if (a.motor == "stop") {
                if (!a.speed.empty() || a.reverse || a.colour)
                    throw UsageError("\"motor stop\" takes no SPEED, --reverse or --color");
                return [](Context& c) {
                    CScanner& scanner = c.session.Scanner();
                    RequireMainFirmware(scanner, "motor");
                    scanner.MainMotor(0, false, false);
                    scanner.PickMotor(0, false, false);
                    scanner.ThirdMotor(false, false, false);
                    c.out.Line("All motors stopped.");
                    c.out.Object()["stopped"] = true;
                };
            }
            if (a.motor != "main" && a.motor != "pick" && a.motor != "third")
                throw UsageError("MOTOR must be main, pick, third or stop, not " + Quoted(a.motor));
            if (a.speed.empty())
                throw UsageError("SPEED is needed: a resolution in dpi (0 stops), for the third motor 1 or 0");
            const uint64_t speed = ParseCount(a.speed, "SPEED");
            const bool third = a.motor == "third";
            if (third ? speed > 1 : speed > kMaxMotorSpeed)
                throw UsageError(third ? "SPEED of the third motor is 1 (run) or 0 (stop)"
                                       : "SPEED must be 0 (stop) to 1200 dpi");
            const std::string which = a.motor;
            const bool reverse = a.reverse, colour = a.colour;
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
                    c.out.Line(name + " motor running: " + (which == "third" ? std::string() : std::to_string(speed) + " dpi, ") +
                               (reverse ? "reverse" : "forward") + ", " + (colour ? "color" : "gray"));
                c.out.Object()["motor"] = which;
                c.out.Object()["speed"] = speed;
                c.out.Object()["reverse"] = reverse;
                c.out.Object()["color"] = colour;
            };
        });
    motor->add_option("MOTOR", a.motor, "main, pick, third or stop")->required()->type_name("");
    motor->add_option("SPEED", a.speed, "Resolution in dpi (main, pick; 0 stops), 1 or 0 (third)")->type_name("");
    motor->add_flag("--reverse", a.reverse, "Run backwards");
    motor->add_flag("--color", a.colour, "Colour mode");

    struct LedArgs {
        bool front = false, back = false;
        std::string colours;
    };
    auto& l = set.Keep<LedArgs>();
    auto* leds = set.Add("leds", "Switch the LEDs: the colours given, on the sides given; all others off",
                         [&l](const GlobalOptions&) -> Work {
                             bool red = false, green = false, blue = false;
                             for (char ch : l.colours) {
                                 bool* colour = ch == 'R' || ch == 'r'   ? &red
                                                : ch == 'G' || ch == 'g' ? &green
                                                : ch == 'B' || ch == 'b' ? &blue
                                                                         : nullptr;
                                 if (!colour || *colour)
                                     throw UsageError("COLORS takes each of R, G and B at most once, not " +
                                                      Quoted(l.colours));
                                 *colour = true;
                             }
                             if ((red || green || blue) && !l.front && !l.back)
                                 throw UsageError("COLORS light nothing without --front or --back");
                             const bool front = l.front, back = l.back;
                             return [=](Context& c) {
                                 CScanner& scanner = c.session.Scanner();
                                 RequireMainFirmware(scanner, "leds");
                                 scanner.SetLeds(red && front, green && front, blue && front, red && back,
                                                 green && back, blue && back, false);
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
                         });
    leds->add_flag("--front", l.front, "Light the front side");
    leds->add_flag("--back", l.back, "Light the back side");
    leds->add_option("COLORS", l.colours, "Any of R, G, B (none: all off)")->type_name("");

    struct BlinkArgs {
        std::string state;
    };
    auto& b = set.Keep<BlinkArgs>();
    auto* blink = set.Add("blink", "Make the power LED blink, or stop it", [&b](const GlobalOptions&) -> Work {
        if (b.state != "on" && b.state != "off")
            throw UsageError("blink takes on or off, not " + Quoted(b.state));
        const bool on = b.state == "on";
        return [on](Context& c) {
            CScanner& scanner = c.session.Scanner();
            RequireMainFirmware(scanner, "blink");
            scanner.SetPowerLedBlink(on);
            c.out.Line(on ? "Power LED blinking." : "Power LED steady.");
            c.out.Object()["blinking"] = on;
        };
    });
    blink->add_option("STATE", b.state, "on or off")->required()->type_name("");
}

void AddMemoryRangeCommands(CommandSet& set)
{
    struct DumpArgs {
        std::string start, end, file;
    };
    auto& d = set.Keep<DumpArgs>();
    auto* dump = set.Add(
        "dump", "Copy scanner memory from START up to END into a file, as the Restore dialog does",
        [&d](const GlobalOptions& options) -> Work {
            std::optional<uint32_t> start = ParseMemoryAddress(d.start);
            std::optional<uint32_t> end = ParseMemoryAddress(d.end);
            if (!start)
                throw UsageError("START must be a hexadecimal address (0x and h allowed), not " + Quoted(d.start));
            if (!end)
                throw UsageError("END must be a hexadecimal address (0x and h allowed), not " + Quoted(d.end));
            if (*end < *start)
                std::swap(start, end);
            if (*start == *end)
                throw UsageError("the range is empty: END is START");
            auto file = std::make_shared<OutputFile>(OutputFile::Prepare(d.file, "--out"));
            if (file->ToStandardOutput() && options.json)
                throw UsageError("--out - writes the bytes to standard output, where --json writes its object: "
                                 "use one of them");
            const uint32_t from = *start, to = *end;
            return [from, to, file](Context& c) {
                CScanner& scanner = c.session.Scanner();
                const uint64_t total = uint64_t(to) - from;
                uint64_t copied = 0;
                const MemoryRangeCopyResult result = MemoryRangeCopy::Run(
                    scanner, from, to,
                    [&](const uint8_t* data, size_t length) {
                        file->Write(data, length);
                        return true;
                    },
                    [&] {
                        StopIfInterrupted([&] {
                            return "the copy stopped at " + HexAddress(from + copied) + "; " +
                                   (file->Streams() && copied > 0 ? "part of the range went to " + file->Name()
                                                                  : file->Name() + " was not written");
                        });
                        return false;
                    },
                    [&](uint64_t done, uint64_t all) {
                        copied = done;
                        c.progress.Count("Dump", done, all);
                    });
                if (result.error) {
                    file->Discard();
                    throw CliFailure(kExitFailed, result.error->ErrorText() + " (the read at " +
                                                      HexAddress(from + result.copied) + "; " +
                                                      std::to_string(result.copied) + " of " +
                                                      std::to_string(total) + " bytes were read, " +
                                                      (file->Streams() && result.copied > 0
                                                           ? "part of them went to " + file->Name()
                                                           : file->Name() + " was not written") +
                                                      ")");
                }
                file->Commit();
                if (file->ToStandardOutput())
                    c.out.UseStandardError();
                c.out.Line("Copied " + std::to_string(total) + " bytes from " + HexAddress(from) + " to " +
                           HexAddress(to) + " into " +
                           (file->ToStandardOutput() ? std::string("standard output") : file->Path()));
                c.out.Object()["start"] = HexAddress(from);
                c.out.Object()["end"] = HexAddress(to);
                c.out.Object()["length"] = total;
                c.out.Object()["file"] = file->Path();
            };
        });
    dump->add_option("START", d.start, "First address, hexadecimal")->required()->type_name("");
    dump->add_option("END", d.end, "The address after the last, hexadecimal")->required()->type_name("");
    dump->add_option("--out", d.file, "The file (- for standard output)")->required()->type_name("FILE");

    struct RegisterArgs {
        std::string address, value, size = "1";
    };
    for (const bool write : {false, true}) {
        auto& r = set.Keep<RegisterArgs>();
        auto* cmd = set.Add(
            write ? "poke" : "peek",
            write ? "Write a 1-, 2- or 4-byte value, most significant byte first"
                  : "Read a 1-, 2- or 4-byte value, most significant byte first",
            [&r, write](const GlobalOptions&) -> Work {
                const uint32_t address = ParseHexAddress(r.address, "ADDR");
                if (r.size != "1" && r.size != "2" && r.size != "4")
                    throw UsageError("--size must be 1, 2 or 4, not " + Quoted(r.size));
                const int bytes = r.size[0] - '0';
                uint32_t value = 0;
                if (write) {
                    value = ParseHexAddress(r.value, "VALUE");
                    if (bytes < 4 && value >> (8 * bytes) != 0)
                        throw UsageError("VALUE " + Quoted(r.value) + " does not fit " + r.size + " byte" +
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
            });
        cmd->add_option("ADDR", r.address, "Address, hexadecimal")->required()->type_name("");
        if (write)
            cmd->add_option("VALUE", r.value, "Value, hexadecimal")->required()->type_name("");
        cmd->add_option("--size", r.size, "Bytes: 1 (default), 2 or 4")->type_name("N");
    }
}

// A distance in millimetres as a user types it on the command line: the whole text a number.
double StrictMillimetres(const std::string& text, const std::string& what)
{
    double value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    const std::from_chars_result r = std::from_chars(begin, end, value);
    if (begin == end || r.ec != std::errc() || r.ptr != end)
        throw UsageError(what + " must be a distance in millimetres, not " + Quoted(text));
    return value;
}

void AddUnitCommands(CommandSet& set)
{
    set.Add("components", "The units the scanner reports, with their versions", [](const GlobalOptions&) -> Work {
        return [](Context& c) {
            CScanner& scanner = c.session.Scanner();
            RequireMainFirmware(scanner, "components");
            nlohmann::json& list = c.out.Object()["components"] = nlohmann::json::array();
            for (const ComponentEntry& entry : ReadComponentList(scanner)) {
                c.out.Line(entry.name + "  " + entry.version);
                list.push_back({{"name", entry.name}, {"version", entry.version}});
            }
            if (list.empty())
                c.out.Line("The scanner reports no units.");
        };
    });

    struct ImprinterArgs {
        std::string action = "status", set;
    };
    auto& a = set.Keep<ImprinterArgs>();
    auto* imprinter = set.Add(
        "imprinter", "The imprinter: its status, a discharge, or its registration in millimetres",
        [&a](const GlobalOptions&) -> Work {
            if (a.action != "status" && a.action != "discharge" && a.action != "regist")
                throw UsageError("ACTION must be status, discharge or regist, not " + Quoted(a.action));
            std::optional<std::pair<int16_t, int16_t>> setDots; // leading, trailing
            if (!a.set.empty()) {
                if (a.action != "regist")
                    throw UsageError("--set goes with \"imprinter regist\"");
                const size_t comma = a.set.find(',');
                if (comma == std::string::npos)
                    throw UsageError("--set takes LEADING_MM,TRAILING_MM, not " + Quoted(a.set));
                const double leading = StrictMillimetres(a.set.substr(0, comma), "LEADING_MM");
                const double trailing = StrictMillimetres(a.set.substr(comma + 1), "TRAILING_MM");
                const auto leadingDots = ImprinterRegistration::DotsFromMillimetres(leading);
                const auto trailingDots = ImprinterRegistration::DotsFromMillimetres(trailing);
                if (!leadingDots || !trailingDots)
                    throw UsageError(std::string(!leadingDots ? "LEADING_MM" : "TRAILING_MM") +
                                     " is too large for the scanner (at most about 693 mm)");
                setDots = std::make_pair(*leadingDots, *trailingDots);
            }
            const std::string action = a.action;
            return [action, setDots](Context& c) {
                CScanner& scanner = c.session.Scanner();
                RequireMainFirmware(scanner, "imprinter");
                if (action == "status") {
                    const ImprinterStatus status = scanner.ReadImprinterStatus();
                    c.out.Line(std::string("Head: ") + (status.headDetected ? "detected" : "not detected"));
                    c.out.Line("16 V: " + OnOff(status.flag16V));
                    c.out.Line("Status bytes: " + Hex(status.raw.Bytes()));
                    c.out.Object()["head_detected"] = status.headDetected;
                    c.out.Object()["supply_16v"] = status.flag16V;
                    c.out.Object()["raw"] = Hex(status.raw.Bytes());
                } else if (action == "discharge") {
                    scanner.ImprinterDischarge(kDischargeCount);
                    c.out.Line("Discharged (" + std::to_string(kDischargeCount) + ").");
                    c.out.Object()["discharge"] = kDischargeCount;
                } else {
                    if (setDots)
                        scanner.WriteRegistData(1, setDots->second, setDots->first);
                    const auto [trailing, leading] = scanner.ReadRegistData(1);
                    using ImprinterRegistration::MillimetreText;
                    c.out.Line("From leading edge: " + MillimetreText(leading) + " mm (" + std::to_string(leading) +
                               " dots)");
                    c.out.Line("From trail edge: " + MillimetreText(trailing) + " mm (" +
                               std::to_string(trailing) + " dots)");
                    c.out.Object()["leading_mm"] = MillimetreText(leading);
                    c.out.Object()["trailing_mm"] = MillimetreText(trailing);
                    c.out.Object()["leading_dots"] = leading;
                    c.out.Object()["trailing_dots"] = trailing;
                }
            };
        });
    imprinter->add_option("ACTION", a.action, "status (default), discharge or regist")->type_name("");
    imprinter->add_option("--set", a.set, "With regist: write both distances in millimetres")
        ->type_name("LEADING_MM,TRAILING_MM");

    struct WaveArgs {
        std::string file;
    };
    auto& w = set.Keep<WaveArgs>();
    auto* wave = set.Add("wave", "Save the double-feed wave record (1024 bytes)", [&w](const GlobalOptions& options) -> Work {
        auto file = std::make_shared<OutputFile>(OutputFile::Prepare(w.file, "--out"));
        if (file->ToStandardOutput() && options.json)
            throw UsageError("--out - writes the bytes to standard output, where --json writes its object: "
                             "use one of them");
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
    });
    wave->add_option("--out", w.file, "The file (- for standard output)")->required()->type_name("FILE");
}

void AddServiceCommands(CommandSet& set)
{
    AddSensorCommand(set);
    AddMotorCommands(set);
    AddMemoryRangeCommands(set);
    AddUnitCommands(set);
}

} // namespace

const CommandGroup kServiceCommands{50, AddServiceCommands};

} // namespace cli
