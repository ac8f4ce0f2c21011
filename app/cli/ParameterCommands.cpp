// What the scanner keeps for the service: counters, serial number, the named sensor
// parameters and the calibration values.

#include "cli/CommandSet.h"

#include "Calibration/CalibrationJson.h"
#include "Calibration/Scanner.h"
#include "Scanner/Counters.h"
#include "Scanner/SensorParameter.h"

#include <algorithm>

namespace cli {

namespace {

// The separator is chosen before the name is appended, while names is still empty on the first
// pass, so the text neither starts nor ends with a comma.
std::string CounterNames()
{
    std::string names;
    for (const CounterField& c : kCounterFields)
        names += std::string(names.empty() ? "" : ", ") + c.name;
    return names;
}

// The comparison is exact, upper and lower case included. A name that matches nothing never
// returns: it ends as a usage error that lists the valid names.
const CounterField& CounterByName(const std::string& name)
{
    for (const CounterField& c : kCounterFields)
        if (name == c.name)
            return c;
    throw UsageError("unknown counter " + Quoted(name) + " (counters: " + CounterNames() + ")");
}

// AppendSensorParameters is called on the class, without a scanner object, so names and widths can
// be had before any connection exists.
std::vector<SensorParameter> KnownParameters()
{
    std::vector<SensorParameter> known;
    CScanner::AppendSensorParameters(known);
    return known;
}

std::string ParameterNames()
{
    std::string names;
    for (const SensorParameter& p : KnownParameters())
        names += (names.empty() ? "" : ", ") + p.englishName;
    return names;
}

std::vector<std::string> CounterNameList()
{
    std::vector<std::string> names;
    for (const CounterField& c : kCounterFields)
        names.push_back(c.name);
    return names;
}

// Passed to the option as a function rather than called there, unlike ParameterNames, whose text
// is built into the help when the command is added.
std::vector<std::string> ParameterNameList()
{
    std::vector<std::string> names;
    for (const SensorParameter& p : KnownParameters())
        names.push_back(p.englishName);
    return names;
}

// Parses and checks every assignment before the returned work touches a scanner, so one bad name
// or value stops the command with nothing written. Each change is kept as the counter's offset in
// the page and its new value.
Work PreflightCounters(const Arguments& a, const GlobalOptions&)
{
    std::vector<std::pair<int32_t, uint32_t>> changes;
    for (const std::string& assignment : a.List("--set")) {
        const auto [name, value] = SplitAssignment(assignment, "--set");
        const uint64_t v = ParseCount(value, "the value of " + name);
        // ParseCount yields 64 bits. Without this check the cast below would wrap: 4294967296
        // would be stored as 0.
        if (v > 0xFFFFFFFFull)
            throw UsageError("a counter holds at most 4294967295");
        changes.emplace_back(CounterByName(name).offset, uint32_t(v));
    }
    const bool clear = a.Flag("--clear");
    // The captures are copies because the work runs later, when the parsed arguments may no longer
    // be there to refer to.
    return [clear, changes](Context& c) {
        CScanner& scanner = c.session.Scanner();
        RequireMainFirmware(scanner, "counters");
        if (clear)
            scanner.ClearCounters();
        // The whole page is read, the named counters are changed in it and the whole page is
        // written back, so its other bytes keep their values. Changes are applied in the order
        // given: a counter named twice ends with the last value.
        if (!changes.empty()) {
            ByteBuffer page = scanner.ReadParameterPage(0);
            for (const auto& change : changes)
                page.SetLong(change.first, change.second);
            scanner.WriteParameterPage(page, 0);
        }
        // Read again from the scanner, so the listing shows what it holds after a clear or set,
        // not what was asked for.
        const ByteBuffer page = scanner.ReadParameterPage(0);
        for (const CounterField& field : kCounterFields) {
            c.out.Line(std::string(field.name) + " = " + std::to_string(page.GetLong(field.offset)));
            c.out.Object()["counters"][field.name] = page.GetLong(field.offset);
        }
    };
}

// change tells an option that was not given from one given with an empty text: the first only
// shows the number, the second is refused.
Work PreflightSerial(const Arguments& a, const GlobalOptions&)
{
    const bool change = a.Given("--set");
    const std::string text = a.Text("--set");
    if (change) {
        if (text.empty() || text.size() > 15)
            throw UsageError("a serial number has 1 to 15 characters");
        // Bytes above 0x7F are refused whether char is signed or not: as negative values they fail
        // the first test, as large ones the second. Accented letters in UTF-8 therefore never get
        // through.
        for (char ch : text)
            if (ch < 0x20 || ch > 0x7E)
                throw UsageError("a serial number is printable ASCII text (letters, digits, blanks and "
                                 "punctuation): " +
                                 Quoted(text));
    }
    return [change, text](Context& c) {
        CScanner& scanner = c.session.Scanner();
        RequireMainFirmware(scanner, "serial");
        if (change)
            scanner.WriteSerialNumber(text);
        // Also runs after a write, so the user sees the number as the scanner gives it back.
        const std::string number = scanner.ReadSerialNumber();
        c.out.Line(OneLine(number));
        c.out.Object()["serial"] = number;
    };
}

Work PreflightParams(const Arguments& a, const GlobalOptions&)
{
    std::vector<std::pair<std::string, uint32_t>> changes;
    // Names and widths are known without the scanner: check them before connecting.
    const std::vector<SensorParameter> known = KnownParameters();
    for (const std::string& assignment : a.List("--set")) {
        const auto [name, value] = SplitAssignment(assignment, "--set");
        const uint64_t v = ParseCount(value, "the value of " + name);
        // A plain copy for the lambda below, since structured bindings cannot be captured by a
        // lambda before C++20.
        const std::string parameter = name;
        auto it = std::find_if(known.begin(), known.end(),
                               [&parameter](const SensorParameter& p) { return p.englishName == parameter; });
        if (it == known.end())
            throw UsageError("unknown parameter " + Quoted(name) + " (parameters: " + ParameterNames() + ")");
        // The limit follows the parameter's width: 300 is refused for a one-byte parameter and
        // accepted for a wider one, which takes up to 65535.
        const uint64_t max = it->Width() == 1 ? 0xFF : 0xFFFF;
        if (v > max)
            throw UsageError(name + " holds at most " + std::to_string(max));
        changes.emplace_back(name, uint32_t(v));
    }
    return [changes](Context& c) {
        CScanner& scanner = c.session.Scanner();
        RequireMainFirmware(scanner, "params");
        // A list of its own, because its entries take on values below; the one made before
        // connecting serves only to check names and widths.
        std::vector<SensorParameter> list;
        scanner.AppendSensorParameters(list);
        // Each change is written on its own, in the order given. The names were checked
        // beforehand, so a change is expected to find its entry here.
        for (const auto& change : changes)
            for (SensorParameter& p : list)
                if (p.englishName == change.first) {
                    p.SetValue(change.second);
                    scanner.WriteSensorParameter(p);
                }
        // Reads each parameter back, including those just written, before showing it.
        for (SensorParameter& p : list) {
            scanner.ReadSensorParameter(p);
            // Two hexadecimal digits per byte: a parameter of width 2 is shown with four.
            c.out.Line(p.englishName + " = " + std::to_string(p.Value()) + " (" +
                       HexNumber(p.Value(), p.Width() * 2) + ")");
            c.out.Object()["parameters"][p.englishName] = p.Value();
        }
    };
}

std::string LedBlockLine(const char* side, const LedBlock& b)
{
    return std::string("    ") + side + ": R " + std::to_string(b.Red) + "  G " + std::to_string(b.Green) +
           "  B " + std::to_string(b.Blue) + "  opposite R " + std::to_string(b.OppositeRed) + "  G " +
           std::to_string(b.OppositeGreen) + "  B " + std::to_string(b.OppositeBlue) + "  YG " +
           std::to_string(b.YG);
}

std::string AnaproTripleText(const AnaproTriple& t)
{
    return std::to_string(t.FrontAndFBRed) + ", " + std::to_string(t.BackAndFBBlueGrayEven) + ", " +
           std::to_string(t.FBGreenGrayOdd);
}

// Has the signature of a Work, so PreflightAdjustmentData can return the function itself. The
// saved and current values go to the text and to the JSON object side by side.
void ShowAdjustmentData(Context& c)
{
    CScanner& scanner = c.session.Scanner();
    RequireMainFirmware(scanner, "adjustment-data");
    // Both reads must come before the values are taken from Adjustment() below.
    scanner.ReadAdjustmentData();
    scanner.ReadAnaproData();
    const AdjustmentData& d = scanner.Adjustment();
    Output& out = c.out;
    // The position of a name is the index into the gain, offset and LED arrays, so the order
    // matters. The names are also the keys under "saved" in the JSON object.
    static const char* kModes[] = {"Gray",        "RedDropOut",  "GreenDropOut",
                                   "BlueDropOut", "RedEmphasis", "Emboss"};
    out.Line("Saved values per image mode:");
    // The bound is the number of names above; the two must change together.
    for (int m = 0; m < 6; ++m) {
        out.Line(std::string("  ") + kModes[m] + ": gain " + AnaproTripleText(d.m_gain[m]) + "  offset " +
                 AnaproTripleText(d.m_offset[m]));
        out.Line(LedBlockLine("Front", d.m_leds[m].Front));
        out.Line(LedBlockLine("Back ", d.m_leds[m].Back));
        out.Object()["saved"][kModes[m]] = AdjustmentValuesJson(d.m_gain[m], d.m_offset[m], d.m_leds[m]);
    }
    out.Line("Current values:");
    out.Line("  gain " + AnaproTripleText(d.m_currentGain) + "  offset " +
             AnaproTripleText(d.m_currentOffset));
    out.Line(LedBlockLine("Front", d.m_currentLeds.Front));
    out.Line(LedBlockLine("Back ", d.m_currentLeds.Back));
    out.Object()["current"] = AdjustmentValuesJson(d.m_currentGain, d.m_currentOffset, d.m_currentLeds);
    ReportAdjustmentTable(c);
}

Work PreflightAdjustmentData(const Arguments&, const GlobalOptions&)
{
    return ShowAdjustmentData;
}

// The help texts list the valid names, taken from the same tables that the preflight functions
// check against, so help and check cannot drift apart.
void AddStoredValueCommands(CommandSet& set)
{
    set.Add({"counters",
             "Show, clear or set the counters of parameter page 0",
             {Flag("--clear", "Clear the counters (the serial number stays)"),
              Option("--set", "NAME=VALUE", "NAME=VALUE (repeatable); counters: " + CounterNames())
                  .Repeatable()
                  .Names(ValueKind::Assignment, CounterNameList)
                  .Excludes("--clear")},
             PreflightCounters});
    set.Add({"serial",
             "Show or set the serial number",
             {Option("--set", "TEXT",
                     "The new serial number: 1 to 15 printable ASCII characters (the factory's form is two "
                     "letters and "
                     "six digits, DM000001)")},
             PreflightSerial});
    set.Add(
        {"params",
         "Show or set the named sensor parameters",
         {Option("--set", "NAME=VALUE",
                 "NAME=VALUE (decimal, or hexadecimal with 0x; repeatable); parameters: " + ParameterNames())
              .Repeatable()
              .Names(ValueKind::Assignment, ParameterNameList)},
         PreflightParams});
    set.Add({"adjustment-data",
             "The saved and current calibration values, and whether the adjustment table in flash is whole",
             {},
             PreflightAdjustmentData});
}

} // namespace

// Holds the function, not the commands: these are made when it is called with a set.
const CommandGroup kStoredValueCommands{40, AddStoredValueCommands};

} // namespace cli
