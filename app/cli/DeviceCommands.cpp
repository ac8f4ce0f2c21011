// The scanner as a device: the devices attached, identification, readiness, status,
// restarts and raw command blocks.

#include "cli/CommandSet.h"
#include "cli/Interrupt.h"

#include "Calibration/Scanner.h"
#include "Scanner/StatusWord.h"

namespace cli {

namespace {

// Inquiry fields are padded with spaces at the end. Only trailing spaces go, so "AB C   " becomes
// "AB C"; a field of nothing but spaces becomes empty.
std::string Trimmed(const std::string& text)
{
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// The identification as the inquiry data give it: bytes 8..35.
void ReportIdentification(Output& out, const ByteBuffer& inquiry, const CScanner& scanner)
{
    // Needs at least 36 bytes of inquiry data (8 + 28). The explicit length keeps a zero byte
    // inside the field from cutting the text short.
    const std::string ident(reinterpret_cast<const char*>(inquiry.Data()) + 8, 28);
    // Offsets count from byte 8 of the inquiry data: 24 here is byte 32 there. Vendor (8), product
    // (16) and revision (4) fill the 28 characters.
    const std::string revision = ident.substr(24, 4);
    out.Line(OneLine(ident));
    out.Line("Revision: " + OneLine(revision));
    out.Line(std::string("Mode: ") + ModeText(scanner));
    // The JSON object keeps the identification and the revision with their padding; only vendor
    // and product are trimmed.
    out.Object()["identification"] = ident;
    out.Object()["vendor"] = Trimmed(ident.substr(0, 8));
    out.Object()["product"] = Trimmed(ident.substr(8, 16));
    out.Object()["revision"] = revision;
    out.Object()["mode"] = ModeName(scanner);
}

// The bits of the status word that the tool knows.
struct StatusBit {
    uint32_t mask;
    // Both the key under "bits" in the JSON object and the word at the start of the report line,
    // so changing it changes the output that scripts read.
    const char* name;
    const char* text;
};

// Each entry gives a key under "bits", set or not. A bit without an entry shows up only among the
// other bits, so adding an entry moves that bit from there to a name of its own.
constexpr StatusBit kStatusBits[] = {
    {StatusWord::kPaper, "paper", "paper in the feeder"},
    {StatusWord::kRegistSensor, "registration", "registration sensor covered"},
    {StatusWord::kDoorOpen, "door", "door open"},
    {StatusWord::kLoopSensor, "loop", "loop sensor covered (paper in the path)"},
    {StatusWord::kSensorCoverOpen, "cover", "sensor cover open"},
    {StatusWord::kMainMotor, "main-motor", "main motor running"},
    {StatusWord::kPickMotor, "pick-motor", "pick motor running"},
    {StatusWord::kThirdMotor, "third-motor", "third motor running"},
    {StatusWord::kPowerLedBlinking, "power-led-blinking", "power LED blinking"},
};

void ListDevices(Context& c)
{
    const std::vector<DeviceEntry> devices = c.session.Devices();
    // Created before the loop, so that an empty list gives an empty array and not a missing key.
    c.out.Object()["devices"] = nlohmann::json::array();
    for (const DeviceEntry& d : devices) {
        c.out.Line(OneLine(d.name) + "  " + d.transport + "  " + OneLine(d.description) +
                   (d.matches ? "" : "  (not a KV-30/KV-70: not used)"));
        c.out.Object()["devices"].push_back({{"name", d.name},
                                             {"transport", d.transport},
                                             {"description", d.description},
                                             {"scanner", d.matches}});
    }
    // A second pass, so that the longer explanations follow the complete list instead of breaking
    // it up.
    for (const DeviceEntry& d : devices)
        if (!d.problem.empty())
            c.out.Line(d.problem);
    const std::string leftOut = c.session.DevicesLeftOut();
    // With something left out, "No device is attached" could be untrue; the line after it then
    // says what is missing from the list.
    if (devices.empty())
        c.out.Line(leftOut.empty() ? "No device is attached." : "No device is listed.");
    if (!leftOut.empty())
        c.out.Line(leftOut);
}

void ShowInquiry(Context& c)
{
    CScanner& scanner = c.session.Scanner();
    ByteBuffer data;
    // 36 bytes reach exactly to byte 35, the last one that ReportIdentification reads.
    scanner.Inquiry(data, 36);
    ReportIdentification(c.out, data, scanner);
}

void TestReady(Context& c)
{
    c.session.Scanner().TestUnitReady();
    c.out.Line("Ready.");
    c.out.Object()["ready"] = true;
}

void ShowStatusWord(Context& c)
{
    const uint32_t word = c.session.Scanner().ReadStatusWord();
    c.out.Line(HexNumber(word, 8));
    c.out.Object()["status"] = HexNumber(word, 8);
    c.out.Object()["value"] = word;
    // Collects the masks of the table during the loop, so that the remainder needs no second list
    // to keep in step. If the masks covered 0x0F, a word of 0x21 would leave 0x20 as other bits.
    uint32_t known = 0;
    for (const StatusBit& bit : kStatusBits) {
        known |= bit.mask;
        const bool on = (word & bit.mask) != 0;
        c.out.Object()["bits"][bit.name] = on;
        if (on)
            c.out.Line(std::string("  ") + bit.name + ": " + bit.text);
    }
    // With no unnamed bit set, neither the line nor the "other_bits" key appears.
    if (const uint32_t other = word & ~known) {
        c.out.Line("  other bits: " + HexNumber(other, 8));
        c.out.Object()["other_bits"] = HexNumber(other, 8);
    }
}

void ShowInfo(Context& c)
{
    CScanner& scanner = c.session.Scanner();
    const CSetting& s = scanner.Settings();
    auto& out = c.out;
    out.Line("Identification: " + OneLine(scanner.IdentificationText()));
    out.Line("Revision: " + OneLine(scanner.RevisionText()));
    out.Line(std::string("Mode: ") + ModeText(scanner));
    auto& o = out.Object();
    o["identification"] = scanner.IdentificationText();
    o["revision"] = scanner.RevisionText();
    o["mode"] = ModeName(scanner);
    o["device"] = scanner.ConnectedDeviceName();
    // In download mode the report ends here: the JSON object then has no "geometry", "serial" or
    // "total_count", and whoever reads it must allow for that.
    if (scanner.DownloadMode()) {
        // The boot program reads flash too: a write-back that stopped leaves the scanner here.
        ReportAdjustmentTable(c);
        return;
    }
    out.Line("Base resolution: " + std::to_string(s.m_baseXResolution) + " x " +
             std::to_string(s.m_baseYResolution) + " dpi");
    out.Line("Maximum width: " + std::to_string(s.m_maxWidthBase) + " pixels");
    out.Line("Maximum length: " + std::to_string(s.m_maxLengthBase) + " lines");
    o["geometry"] = {{"base_x_resolution", s.m_baseXResolution},
                     {"base_y_resolution", s.m_baseYResolution},
                     {"max_width", s.m_maxWidthBase},
                     {"max_length", s.m_maxLengthBase},
                     {"option_byte", s.m_optionByte}};
    // Both values are read before either is reported, so an exception from the second read leaves
    // neither in the output.
    const std::string serial = scanner.ReadSerialNumber();
    const uint32_t total = scanner.ReadTotalCount();
    out.Line("Serial number: " + OneLine(serial));
    out.Line("Total count: " + std::to_string(total));
    o["serial"] = serial;
    o["total_count"] = total;
    ReportAdjustmentTable(c);
}

// The preflights of the commands that take no arguments.
Work PreflightDevices(const Arguments&, const GlobalOptions&)
{
    // With no arguments to check, the function itself is the work. The preflight only returns it
    // and does not touch the session; the scanner is used when the work runs.
    return ListDevices;
}
Work PreflightInquiry(const Arguments&, const GlobalOptions&)
{
    return ShowInquiry;
}
Work PreflightTur(const Arguments&, const GlobalOptions&)
{
    return TestReady;
}
Work PreflightStatus(const Arguments&, const GlobalOptions&)
{
    return ShowStatusWord;
}
Work PreflightInfo(const Arguments&, const GlobalOptions&)
{
    return ShowInfo;
}

// boot and reset: the restart, then the reconnection within --wait and --timeout.
Work RestartWork(const Arguments& a, bool boot)
{
    // The options are turned into plain numbers here and captured by value, so the work does not
    // depend on the Arguments object when it runs later.
    const int waitMs = int(a.Number("--wait"));
    const int timeoutMs = a.Given("--timeout") ? int(a.Number("--timeout")) : -1; // -1: the setting
    return [waitMs, timeoutMs, boot](Context& c) {
        CScanner& scanner = c.session.Scanner();
        if (boot)
            scanner.BootCommand();
        else
            scanner.ResetCommand();
        // Has to follow the restart command and come before the lines below, which describe the
        // scanner as it is after the reconnection.
        c.session.Reconnect(boot ? 3 : 0, waitMs, timeoutMs, c.progress);
        if (boot) {
            c.out.Line("The scanner runs its boot program (download mode).");
        } else {
            // Only a reset reports the identification; after a boot the JSON object holds just the
            // mode.
            c.out.Line(OneLine(scanner.IdentificationText()));
            c.out.Line(std::string("Mode: ") + ModeText(scanner));
            c.out.Object()["identification"] = scanner.IdentificationText();
        }
        // Taken from the scanner, not from the command that was asked for, so it shows the mode
        // found after the reconnection.
        c.out.Object()["mode"] = ModeName(scanner);
    };
}

Work PreflightBoot(const Arguments& a, const GlobalOptions&)
{
    return RestartWork(a, true);
}
Work PreflightReset(const Arguments& a, const GlobalOptions&)
{
    return RestartWork(a, false);
}

// Gives boot and reset the same two options, which RestartWork reads by name for both; an option
// renamed here must be renamed there too.
CommandDef RestartCommand(const char* name, const char* help, Handler handler)
{
    return {name,
            help,
            {RestartWaitOption("Milliseconds to wait before reconnecting"), ReconnectTimeoutOption()},
            handler};
}

// Checks everything that can be checked without the scanner, so a malformed command block or too
// much data is refused before anything is sent. The work then makes one transfer: in, out or none.
Work PreflightRaw(const Arguments& a, const GlobalOptions&)
{
    const std::vector<uint8_t> cdb = ParseHexBytes(a.Text("CDB_HEX"), "the command block");
    // For example "120000002400" gives 6 bytes and passes: an INQUIRY asking for 0x24 = 36 bytes,
    // to be used with --in 36.
    if (cdb.size() != 6 && cdb.size() != 10)
        throw UsageError("CDB_HEX: a command block is 6 or 10 bytes, not " + std::to_string(cdb.size()));
    const std::vector<uint8_t> data = ParseHexBytes(a.Text("--out"), "the data of --out");
    // The same ceiling as the range of --in (0xFFFFFF). It also keeps the later conversion of the
    // size to int32_t from overflowing.
    if (data.size() > size_t(CScanner::kMaxTransferLength))
        throw UsageError("--out: at most 16777215 bytes");
    // -1 stands for "not given", so that --in 0 still counts as a read, with an empty buffer.
    const int64_t in = a.Given("--in") ? a.Number("--in") : -1;
    return [cdb, data, in](Context& c) {
        CScanner& scanner = c.session.Scanner();
        const CommandBlock block(cdb.data(), int32_t(cdb.size()));
        c.out.Object()["cdb"] = Hex(cdb);
        if (in >= 0) {
            ByteBuffer buffer(static_cast<int32_t>(in));
            scanner.Read(block, buffer);
            c.out.Line(Hex(buffer.Data(), size_t(buffer.Size())));
            c.out.Object()["direction"] = "in";
            // The bytes go out in hexadecimal in both forms, since a reply to an arbitrary command
            // need not be text.
            c.out.Object()["data"] = Hex(buffer.Data(), size_t(buffer.Size()));
        } else if (!data.empty()) {
            scanner.Write(block, data.data(), int32_t(data.size()));
            c.out.Object()["direction"] = "out";
            c.out.Object()["length"] = data.size();
        } else {
            scanner.Execute(block);
            c.out.Object()["direction"] = "none";
        }
        // Reached only when the transfer returned normally; an exception from it skips this line.
        c.out.Object()["outcome"] = "good";
    };
}

void AddDeviceCommands(CommandSet& set)
{
    set.Add({"devices",
             "The scanners attached, and the name that --device takes for each",
             {},
             PreflightDevices});
    set.Add({"inquiry", "Identification text, revision and mode", {}, PreflightInquiry});
    set.Add({"tur", "TEST UNIT READY", {}, PreflightTur});
    set.Add({"status", "The scanner status word and the bits it has set", {}, PreflightStatus});
    set.Add(
        {"info",
         "Identification, mode, geometry, serial number, total count, and whether the adjustment table in "
         "flash is whole",
         {},
         PreflightInfo});
    set.Add(RestartCommand("boot", "Restart the scanner into its boot program and reconnect", PreflightBoot));
    set.Add(
        RestartCommand("reset", "Restart the scanner into its main firmware and reconnect", PreflightReset));
    // --out excludes --in because the work looks at --in first and would otherwise drop the data
    // to send without a word.
    set.Add({"raw",
             "Send any command block, like a SCSI pass-through tool",
             {Positional("CDB_HEX", "The command block, 6 or 10 bytes in hexadecimal")
                  .Kind(ValueKind::HexBytes)
                  .Required(),
              Option("--in", "N", "Read N bytes of data").Range(0, 0xFFFFFF),
              Option("--out", "HEX", "Send these data bytes (hexadecimal)")
                  .Kind(ValueKind::HexBytes)
                  .Excludes("--in")},
             PreflightRaw});
}

} // namespace

// The way in from outside: everything above sits in the unnamed namespace and is reached through
// AddDeviceCommands, so a new command must be added there to exist at all.
const CommandGroup kDeviceCommands{10, AddDeviceCommands};

} // namespace cli
