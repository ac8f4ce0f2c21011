/*
 * Turns command lines into scanner operations: inspection, restarts, memory and flash access,
 * counters and parameters, plus an S-record summary that needs no scanner. A subcommand's parser
 * callback checks the arguments it can and stores a closure in the one shared action, which is
 * left for the caller to run. The closure takes the scanner from the session, does the exchange
 * and reports both as text lines and as fields of a JSON object. Several commands refuse download
 * mode, whereas write-flash enters the boot program by itself and leaves it again. Flash transfers
 * run beside a thread that empties the scanner's status queue.
 */
#include "cli/CliCommands.h"

#include "Firmware/MemoryBlock.h"
#include "Firmware/MotSummary.h"
#include "Scanner/FlashMap.h"
#include "Scanner/SensorParameter.h"
#include "Shell/MessageQueue.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

// Shows the scanner's progress lines on standard error while long work runs.
class ProgressPrinter {
public:
    // The thread starts last, after m_show is set, because Print reads that flag on the other
    // thread without a lock.
    ProgressPrinter(CScanner& scanner, bool json) : m_scanner(scanner)
    {
        // With JSON output, or when standard error is no terminal, nothing is printed; the thread
        // runs all the same, so the queue is still emptied.
        m_show = !json && ::isatty(STDERR_FILENO);
        m_thread = std::thread([this] { Run(); });
    }
    // The order matters: the flag ends the loop, join waits for the thread, and only then does
    // Drain take what is left, so two threads do not print at once. An idle thread may need up to
    // one wait of 100 ms before it sees the flag.
    ~ProgressPrinter()
    {
        m_stop = true;
        m_thread.join();
        Drain();
    }

private:
    void Run()
    {
        while (!m_stop) {
            // The time limit lets the loop look at m_stop again while the scanner has nothing to
            // say. Print passes over an empty item.
            auto item = m_scanner.StatusQueue().PopWait(std::chrono::milliseconds(100));
            Print(item);
        }
    }
    // Picks up lines queued after the loop's last look, so that the final messages of the work are
    // not lost.
    void Drain()
    {
        while (auto item = m_scanner.StatusQueue().Pop())
            Print(item);
    }
    void Print(std::unique_ptr<MessageItem>& item)
    {
        if (!item || !m_show)
            return;
        // Items of another kind than TextItem are taken off the queue without a trace.
        if (auto text = ItemCast<TextItem>(item))
            std::cerr << text->Text() << '\n';
    }

    CScanner& m_scanner;
    bool m_show = false;
    // Written by the destructor and read by the thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Cuts trailing spaces only: "AB  " becomes "AB", leading spaces stay, and a text of nothing but
// spaces becomes empty.
std::string Trimmed(const std::string& text)
{
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// The short form for the JSON object; ModeText words the same flag for the text output.
const char* ModeName(const CScanner& scanner)
{
    return scanner.DownloadMode() ? "download" : "main-firmware";
}

const char* ModeText(const CScanner& scanner)
{
    return scanner.DownloadMode() ? "download mode (boot program)" : "main firmware";
}

// The identification as the inquiry data give it: bytes 8..35.
void ReportIdentification(Output& out, const ByteBuffer& inquiry, const CScanner& scanner)
{
    // Needs an inquiry of at least 36 bytes, 8 skipped and 28 taken. Within the 28, the vendor is
    // at 0..7, the product at 8..23 and the revision at 24..27, which are bytes 8..15, 16..31 and
    // 32..35 of the inquiry data.
    const std::string ident(reinterpret_cast<const char*>(inquiry.Data()) + 8, 28);
    const std::string revision = ident.substr(24, 4);
    out.Line(ident);
    out.Line("Revision: " + revision);
    out.Line(std::string("Mode: ") + ModeText(scanner));
    out.Object()["identification"] = ident;
    // Vendor and product lose their padding; identification and revision are given exactly as the
    // scanner sent them.
    out.Object()["vendor"] = Trimmed(ident.substr(0, 8));
    out.Object()["product"] = Trimmed(ident.substr(8, 16));
    out.Object()["revision"] = revision;
    out.Object()["mode"] = ModeName(scanner);
}

// The offset is a byte position in parameter page 0, used both to read the counter with GetLong
// and to change it with SetLong.
struct CounterField {
    const char* name;
    int32_t offset;
};

// One table serves the lookup by name, the list in the error text and the listing of values, so a
// new counter needs only an entry here. The offset must match the page layout, since --set writes
// at that position.
constexpr CounterField kCounters[] = {
    {"total", 4},         {"p01-jam", 32},      {"p02-jam", 36},      {"p03-jam", 40},
    {"replacement1", 68}, {"replacement2", 76}, {"replacement3", 84},
};

// The result refers into the static table, so it may be kept. "p02-jam" gives the entry with
// offset 36; an unknown name ends in a usage error that lists the valid ones.
const CounterField& CounterByName(const std::string& name)
{
    for (const CounterField& c : kCounters)
        if (name == c.name)
            return c;
    std::string known;
    for (const CounterField& c : kCounters)
        known += std::string(known.empty() ? "" : ", ") + c.name;
    throw UsageError("unknown counter \"" + name + "\" (counters: " + known + ")");
}

// Splits at the first equals sign, so a value may contain another one. "total=5" gives "total" and
// "5"; "=5" is refused because the sign is at position 0, and "total=" because nothing follows it.
std::pair<std::string, std::string> SplitAssignment(const std::string& text, const std::string& what)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw UsageError(what + " must be NAME=VALUE: \"" + text + "\"");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// The mode has to be asked of the scanner, so this is called inside the actions and not while the
// arguments are checked.
void RequireMainFirmware(const CScanner& scanner, const std::string& command)
{
    if (scanner.DownloadMode())
        throw CliFailure(kExitScannerError,
                         "the scanner runs its boot program (download mode); \"" + command +
                             "\" needs the main firmware: run \"reset\" first");
}

// Checks that [address, address + length) lies in the flash map, entry after entry.
std::vector<int32_t> FlashEntriesFor(uint32_t address, uint64_t length)
{
    // The standard map is built in, so a callback can check a range without a scanner.
    const CFlashMap map = CFlashMap::Standard();
    std::vector<int32_t> entries;
    uint64_t cursor = address;
    // The sum is taken in 64 bits so that it cannot wrap. 0xFFFFFFF0 plus 0x20 gives 0x100000010;
    // in 32 bits it would be 0x10, the loop would not run and the range would pass unchecked.
    const uint64_t end = uint64_t(address) + length;
    while (cursor < end) {
        // A negative entry means that no region covers this address. The message names that
        // address, which is where the range first leaves the map.
        const int32_t entry = map.EntryContaining(uint32_t(cursor));
        if (entry < 0)
            throw UsageError("flash range " + HexNumber(address) + " + " + std::to_string(length) +
                             " bytes leaves the flash map at " + HexNumber(cursor));
        entries.push_back(entry);
        // Moves to the end of the entry, so regions may differ in size and each is listed once.
        // Suppose a region of 0x10000 bytes starts at 0x80000: a range of 0x20 bytes from 0x8FFF0
        // lists it, goes on to 0x90000 and lists the region there too.
        cursor = uint64_t(map.Start(entry)) + map.Size(entry);
    }
    return entries;
}

} // namespace

// The callbacks and actions keep references to the session, the output and the action, so these
// must outlive both the parsing and the run of the chosen action.
void AddCommands(CLI::App& app, Session& session, Output& out, std::function<void()>& action)
{
    // Options of the commands live as long as the parser.
    struct Args {
        // Subcommands share these fields: address, file and sets, for example, are each bound by
        // more than one of them. A changed default or meaning therefore reaches the others as
        // well.
        std::string cdb, outHex, address, length, file, dataHex, set, text;
        // Minus one marks --in as not given, because 0 is an accepted count.
        int64_t in = -1;
        int waitMs = 4000, timeoutMs = 15000;
        bool clear = false;
        std::vector<std::string> sets;
    };
    // Callbacks hold copies of this pointer, which keeps the fields that the options write to
    // alive after the function returns.
    auto a = std::make_shared<Args>();

    auto* inquiry = app.add_subcommand("inquiry", "Identification text, revision and mode");
    inquiry->callback([&, a] {
        action = [&] {
            CScanner& scanner = session.Scanner();
            ByteBuffer data;
            // ReportIdentification reads up to byte 35, so a shorter inquiry would not do.
            scanner.Inquiry(data, 36);
            ReportIdentification(out, data, scanner);
        };
    });

    auto* tur = app.add_subcommand("tur", "TEST UNIT READY");
    tur->callback([&] {
        action = [&] {
            session.Scanner().TestUnitReady();
            out.Line("Ready.");
            out.Object()["ready"] = true;
        };
    });

    auto* status = app.add_subcommand("status", "The scanner status word");
    status->callback([&] {
        action = [&] {
            const uint32_t word = session.Scanner().ReadStatusWord();
            out.Line(HexNumber(word, 8));
            // The status goes out twice: as an eight-digit hexadecimal string, and under value as
            // a plain number that needs no parsing.
            out.Object()["status"] = HexNumber(word, 8);
            out.Object()["value"] = word;
        };
    });

    // Builds both restart commands, which differ in the command sent, the first argument of
    // Reconnect and the report. The flag is captured by value because each callback needs its own.
    auto addRestart = [&](const char* name, const char* help, bool boot) {
        auto* cmd = app.add_subcommand(name, help);
        cmd->add_option("--wait", a->waitMs, "Milliseconds to wait before reconnecting")
            ->check(CLI::Range(0, 600000));
        cmd->add_option("--timeout", a->timeoutMs, "Milliseconds to keep trying to reconnect after the wait")
            ->check(CLI::Range(0, 600000));
        cmd->callback([&, a, boot] {
            action = [&, a, boot] {
                // This reference is used again after the reconnection, so Reconnect has to leave
                // the session's scanner object in place.
                CScanner& scanner = session.Scanner();
                if (boot)
                    scanner.BootCommand();
                else
                    scanner.ResetCommand();
                // Reconnecting must follow the restart command. With the defaults there is a pause
                // of 4000 ms and then up to 15000 ms of attempts.
                session.Reconnect(boot ? 3 : 0, a->waitMs, a->timeoutMs);
                if (boot) {
                    out.Line("The scanner runs its boot program (download mode).");
                } else {
                    out.Line(scanner.IdentificationText());
                    out.Line(std::string("Mode: ") + ModeText(scanner));
                    out.Object()["identification"] = scanner.IdentificationText();
                }
                out.Object()["mode"] = ModeName(scanner);
            };
        });
    };
    addRestart("boot", "Restart the scanner into its boot program and reconnect", true);
    addRestart("reset", "Restart the scanner into its main firmware and reconnect", false);

    auto* raw = app.add_subcommand("raw", "Send any command block, like a SCSI pass-through tool");
    raw->add_option("CDB_HEX", a->cdb, "The command block, 6 or 10 bytes in hexadecimal")->required();
    auto* inOpt = raw->add_option("--in", a->in, "Read N bytes of data")->check(CLI::Range(0, 0xFFFFFF));
    raw->add_option("--out", a->outHex, "Send these data bytes (hexadecimal)")->excludes(inOpt);
    raw->callback([&, a] {
        // Parsed in the callback so that malformed hexadecimal or a wrong length is refused before
        // anything is sent. The action gets its own copies of both byte lists, since these are
        // locals of the callback.
        const std::vector<uint8_t> cdb = ParseHexBytes(a->cdb, "the command block");
        if (cdb.size() != 6 && cdb.size() != 10)
            throw CLI::ValidationError("CDB_HEX", "a command block is 6 or 10 bytes, not " +
                                                      std::to_string(cdb.size()));
        const std::vector<uint8_t> data = ParseHexBytes(a->outHex, "the data");
        action = [&, a, cdb, data] {
            CScanner& scanner = session.Scanner();
            const CommandBlock block(cdb.data(), int32_t(cdb.size()));
            out.Object()["cdb"] = Hex(cdb);
            // The options choose the direction: --in reads, --out writes, and neither one sends
            // the command without data. The parser already refuses both together. Since the test
            // is for 0 or more, --in 0 still goes out as a read of no bytes.
            if (a->in >= 0) {
                ByteBuffer buffer(static_cast<int32_t>(a->in));
                scanner.Read(block, buffer);
                out.Line(Hex(buffer.Data(), size_t(buffer.Size())));
                out.Object()["direction"] = "in";
                out.Object()["data"] = Hex(buffer.Data(), size_t(buffer.Size()));
            } else if (!a->outHex.empty()) {
                scanner.Write(block, data.data(), int32_t(data.size()));
                out.Object()["direction"] = "out";
                out.Object()["length"] = data.size();
            } else {
                scanner.Execute(block);
                out.Object()["direction"] = "none";
            }
            out.Object()["outcome"] = "good";
        };
    });

    auto* info = app.add_subcommand("info", "Identification, mode, geometry, serial number and total count");
    info->callback([&] {
        action = [&] {
            CScanner& scanner = session.Scanner();
            const CSetting& s = scanner.Settings();
            out.Line("Identification: " + scanner.IdentificationText());
            out.Line("Revision: " + scanner.RevisionText());
            out.Line(std::string("Mode: ") + ModeText(scanner));
            auto& o = out.Object();
            o["identification"] = scanner.IdentificationText();
            o["revision"] = scanner.RevisionText();
            o["mode"] = ModeName(scanner);
            o["device"] = scanner.ConnectedDeviceName();
            // In download mode the report ends here, so the geometry, serial number and total
            // count are neither read nor present in the JSON object.
            if (scanner.DownloadMode())
                return;
            out.Line("Base resolution: " + std::to_string(s.m_baseXResolution) + " x " +
                     std::to_string(s.m_baseYResolution) + " dpi");
            out.Line("Maximum width: " + std::to_string(s.m_maxWidthBase) + " pixels");
            out.Line("Maximum length: " + std::to_string(s.m_maxLengthBase) + " lines");
            o["geometry"] = {{"base_x_resolution", s.m_baseXResolution},
                             {"base_y_resolution", s.m_baseYResolution},
                             {"max_width", s.m_maxWidthBase},
                             {"max_length", s.m_maxLengthBase},
                             {"option_byte", s.m_optionByte}};
            const std::string serial = scanner.ReadSerialNumber();
            const uint32_t total = scanner.ReadTotalCount();
            out.Line("Serial number: " + serial);
            out.Line("Total count: " + std::to_string(total));
            o["serial"] = serial;
            o["total_count"] = total;
        };
    });

    auto* readMemory = app.add_subcommand("read-memory", "Read scanner memory (ADDR in hexadecimal)");
    readMemory->add_option("ADDR", a->address, "Address, hexadecimal")->required();
    readMemory->add_option("LEN", a->length, "Length in bytes (decimal, or hexadecimal with 0x)")->required();
    readMemory->add_option("--out", a->file, "Write the bytes to FILE instead of printing them");
    readMemory->callback([&, a] {
        const uint32_t address = ParseHexAddress(a->address, "ADDR");
        const uint64_t length = ParseCount(a->length, "LEN");
        // The upper limit also makes the later cast of the length to int32_t lossless.
        if (length == 0 || length > uint64_t(CScanner::kMaxTransferLength))
            throw UsageError("LEN must be 1 to 16777215 bytes: one memory read carries at most that");
        action = [&, a, address, length] {
            ByteBuffer data(static_cast<int32_t>(length));
            session.Scanner().ReadMemory(address, data);
            const std::vector<uint8_t>& bytes = data.Bytes();
            out.Object()["address"] = HexNumber(address);
            out.Object()["length"] = length;
            // With --out the bytes go to the file alone, and the JSON object names the file
            // instead of carrying the data.
            if (!a->file.empty()) {
                WriteBinaryFile(a->file, bytes);
                out.Line("Read " + std::to_string(length) + " bytes at " + HexNumber(address) + " into " + a->file);
                out.Object()["file"] = a->file;
            } else {
                // Sixteen bytes to a line, the last line taking the rest: 20 bytes read at 0x1000
                // give a line for 0x1000 with 16 bytes and one for 0x1010 with 4.
                for (size_t off = 0; off < bytes.size(); off += 16) {
                    const size_t n = std::min<size_t>(16, bytes.size() - off);
                    out.Line(HexNumber(address + off, 8) + ": " + Hex(bytes.data() + off, n));
                }
                out.Object()["data"] = Hex(bytes);
            }
        };
    });

    auto* writeMemory = app.add_subcommand("write-memory", "Write bytes into scanner memory");
    writeMemory->add_option("ADDR", a->address, "Address, hexadecimal")->required();
    writeMemory->add_option("DATA_HEX", a->dataHex, "The bytes, hexadecimal")->required();
    writeMemory->callback([&, a] {
        const uint32_t address = ParseHexAddress(a->address, "ADDR");
        const std::vector<uint8_t> data = ParseHexBytes(a->dataHex, "DATA_HEX");
        // Besides refusing an empty write, the bound keeps the cast of the size to int32_t exact.
        if (data.empty() || data.size() > size_t(CScanner::kMaxTransferLength))
            throw UsageError("DATA_HEX must hold 1 to 16777215 bytes");
        action = [&, address, data] {
            session.Scanner().WriteMemory(address, ByteBuffer(data.data(), int32_t(data.size())));
            out.Line("Wrote " + std::to_string(data.size()) + " bytes at " + HexNumber(address));
            out.Object()["address"] = HexNumber(address);
            out.Object()["length"] = data.size();
        };
    });

    auto* readFlash = app.add_subcommand("read-flash", "Read flash into a file (1024-byte commands)");
    readFlash->add_option("ADDR", a->address, "Address, hexadecimal")->required();
    readFlash->add_option("LEN", a->length, "Length in bytes (decimal, or hexadecimal with 0x)")->required();
    readFlash->add_option("--out", a->file, "File to write")->required();
    readFlash->callback([&, a] {
        const uint32_t address = ParseHexAddress(a->address, "ADDR");
        const uint64_t length = ParseCount(a->length, "LEN");
        if (length == 0)
            throw UsageError("LEN must not be 0");
        // Called only for its range check; the list of regions is dropped because reading erases
        // nothing.
        FlashEntriesFor(address, length);
        action = [&, a, address, length] {
            CScanner& scanner = session.Scanner();
            CMemoryBlock block(address, nullptr, uint32_t(length));
            {
                // The inner scope ends the printer, and with it its thread, before the result is
                // reported, so the remaining progress lines come out first.
                ProgressPrinter progress(scanner, out.Json());
                scanner.ReadFlash(block);
            }
            WriteBinaryFile(a->file, std::vector<uint8_t>(block.Data(), block.Data() + block.Size()));
            out.Line("Read " + std::to_string(length) + " bytes of flash at " + HexNumber(address) + " into " +
                     a->file);
            out.Object()["address"] = HexNumber(address);
            out.Object()["length"] = length;
            out.Object()["file"] = a->file;
        };
    });

    auto* writeFlash = app.add_subcommand(
        "write-flash", "Erase the flash regions the file covers, write it, read it back and compare");
    writeFlash->add_option("ADDR", a->address, "Address, hexadecimal")->required();
    writeFlash->add_option("FILE", a->file, "The bytes to write (a binary file)")->required();
    writeFlash->add_option("--wait", a->waitMs, "Milliseconds to wait after switching to the boot program")
        ->check(CLI::Range(0, 600000));
    writeFlash->callback([&, a] {
        const uint32_t address = ParseHexAddress(a->address, "ADDR");
        const std::vector<uint8_t> bytes = ReadBinaryFile(a->file);
        if (bytes.empty())
            throw UsageError("\"" + a->file + "\" is empty: nothing to write");
        // The file is read and its range checked before the scanner is used. The list is kept this
        // time, as it says which regions to erase.
        const std::vector<int32_t> entries = FlashEntriesFor(address, bytes.size());
        action = [&, a, address, bytes, entries] {
            CScanner& scanner = session.Scanner();
            // Remembers whether the switch was made here: a scanner that was already in download
            // mode is left in it at the end.
            const bool booted = !scanner.DownloadMode();
            if (booted) {
                // Flash is written by the boot program, as the adjustment write-back does.
                scanner.BootCommand();
                // This subcommand adds --wait but no --timeout, so the attempts to reconnect run
                // with the default of 15000 ms.
                session.Reconnect(3, a->waitMs, a->timeoutMs);
            }
            // The region numbers come from the standard map, but they are looked up in the
            // scanner's map here, so both must number the regions alike.
            const CFlashMap& map = scanner.FlashMap();
            CMemoryBlock block(address, bytes.data(), uint32_t(bytes.size()));
            CMemoryBlock readBack(address, nullptr, uint32_t(bytes.size()));
            nlohmann::json erased = nlohmann::json::array();
            {
                ProgressPrinter progress(scanner, out.Json());
                for (int32_t entry : entries) {
                    // The range may begin inside its first region, in which case the erase gets
                    // the range's own address. With regions at 0x80000 and 0x90000 and a file for
                    // 0x80100 that reaches into the second, the calls get 0x80100 and 0x90000,
                    // while the JSON lists the region starts.
                    const uint32_t start = std::max(address, map.Start(entry));
                    scanner.EraseFlash(start);
                    erased.push_back(HexNumber(map.Start(entry)));
                }
                // The regions are all erased before this write, because programming flash cannot
                // turn cleared bits back on. Reading afterwards lets the comparison test what the
                // flash now holds.
                scanner.WriteFlash(block);
                scanner.ReadFlash(readBack);
            }
            if (!block.SameContents(readBack)) {
                // Finds the first differing byte for the message: if bytes 0 to 4 agree, the
                // address shown is the start plus 5. The size test keeps the loop inside the
                // blocks.
                size_t at = 0;
                while (at < bytes.size() && block.Data()[at] == readBack.Data()[at])
                    ++at;
                // Leaves before the reset below, so after a mismatch the scanner stays in its boot
                // program.
                throw CliFailure(kExitScannerError, "read-back differs from the file at flash address " +
                                                        HexNumber(uint64_t(address) + at));
            }
            if (booted) {
                scanner.ResetCommand();
                session.Reconnect(0, a->waitMs, a->timeoutMs);
            }
            out.Line("Wrote and verified " + std::to_string(bytes.size()) + " bytes at " + HexNumber(address) +
                     " (erased " + std::to_string(entries.size()) + " region" + (entries.size() == 1 ? "" : "s") +
                     ")");
            out.Object()["address"] = HexNumber(address);
            out.Object()["length"] = bytes.size();
            out.Object()["erased_regions"] = erased;
            out.Object()["verified"] = true;
        };
    });

    auto* counters = app.add_subcommand("counters", "Show, clear or set the counters of parameter page 0");
    auto* clearOpt = counters->add_flag("--clear", a->clear, "Clear the counters (the serial number stays)");
    counters->add_option("--set", a->sets, "NAME=VALUE (repeatable)")->excludes(clearOpt);
    counters->callback([&, a] {
        std::vector<std::pair<int32_t, uint32_t>> changes;
        for (const std::string& set : a->sets) {
            const auto [name, value] = SplitAssignment(set, "--set");
            const uint64_t v = ParseCount(value, "the value of " + name);
            // Refused rather than cut: the cast to uint32_t would turn 4294967296 into 0.
            if (v > 0xFFFFFFFFull)
                throw UsageError("a counter holds at most 4294967295");
            // The changes keep the order of the command line, so if a counter is named twice the
            // later value stands. An unknown name throws here, before the scanner is used.
            changes.emplace_back(CounterByName(name).offset, uint32_t(v));
        }
        action = [&, a, changes] {
            CScanner& scanner = session.Scanner();
            RequireMainFirmware(scanner, "counters");
            if (a->clear)
                scanner.ClearCounters();
            if (!changes.empty()) {
                // The page is written back as a whole, so it is read first and only the named
                // positions are changed; the other fields return as they were read.
                ByteBuffer page = scanner.ReadParameterPage(0);
                for (const auto& [offset, value] : changes)
                    page.SetLong(offset, value);
                scanner.WriteParameterPage(page, 0);
            }
            // Read anew after a clear or a change, so the listing shows what the scanner holds and
            // not what was asked for.
            const ByteBuffer page = scanner.ReadParameterPage(0);
            for (const CounterField& c : kCounters) {
                out.Line(std::string(c.name) + " = " + std::to_string(page.GetLong(c.offset)));
                out.Object()["counters"][c.name] = page.GetLong(c.offset);
            }
        };
    });

    auto* serial = app.add_subcommand("serial", "Show or set the serial number");
    serial->add_option("--set", a->text, "The new serial number (at most 15 characters)");
    serial->callback([&, a, serial] {
        // Asks the option and not its text, so --set with an empty value is refused instead of
        // being taken for a request to show the number.
        const bool set = !serial->get_option("--set")->empty();
        if (set && (a->text.empty() || a->text.size() > 15))
            throw UsageError("a serial number has 1 to 15 characters");
        action = [&, a, set] {
            CScanner& scanner = session.Scanner();
            RequireMainFirmware(scanner, "serial");
            if (set)
                scanner.WriteSerialNumber(a->text);
            // The number is read in both cases; after --set this shows what the scanner stored.
            const std::string number = scanner.ReadSerialNumber();
            out.Line(number);
            out.Object()["serial"] = number;
        };
    });

    auto* params = app.add_subcommand("params", "Show or set the named sensor parameters");
    params->add_option("--set", a->sets, "NAME=VALUE (decimal, or hexadecimal with 0x; repeatable)");
    params->callback([&, a] {
        std::vector<std::pair<std::string, uint64_t>> changes;
        for (const std::string& set : a->sets) {
            const auto [name, value] = SplitAssignment(set, "--set");
            changes.emplace_back(name, ParseCount(value, "the value of " + name));
        }
        // Names and widths are known without the scanner: check them before connecting.
        std::vector<SensorParameter> known;
        CScanner::AppendSensorParameters(known);
        for (const auto& [name, value] : changes) {
            // The name is captured through an initialiser because C++17 does not let a lambda
            // capture a structured binding directly.
            auto it = std::find_if(known.begin(), known.end(),
                                   [&name = name](const SensorParameter& p) { return p.englishName == name; });
            if (it == known.end())
                throw UsageError("unknown parameter \"" + name + "\"");
            // A width of 1 allows up to 255, another width up to 65535. So 256 is refused for a
            // one-byte parameter, which keeps the later cast to uint32_t lossless too.
            const uint64_t max = it->Width() == 1 ? 0xFF : 0xFFFF;
            if (value > max)
                throw UsageError(name + " holds at most " + std::to_string(max));
        }
        action = [&, changes] {
            CScanner& scanner = session.Scanner();
            RequireMainFirmware(scanner, "params");
            // A fresh list for the action, as the one used for checking is local to the callback.
            std::vector<SensorParameter> list;
            scanner.AppendSensorParameters(list);
            // Only the named parameters are written, in the order of the command line, so the last
            // value stands when a name is repeated.
            for (const auto& [name, value] : changes)
                for (SensorParameter& p : list)
                    if (p.englishName == name) {
                        p.SetValue(uint32_t(value));
                        scanner.WriteSensorParameter(p);
                    }
            // Each parameter is read from the scanner again, including those just set. The
            // hexadecimal form has two digits per byte of width, so a one-byte 10 shows as 0A and
            // a two-byte one as 000A, apart from any prefix or letter case that HexNumber applies.
            for (SensorParameter& p : list) {
                scanner.ReadSensorParameter(p);
                out.Line(p.englishName + " = " + std::to_string(p.Value()) + " (" +
                         HexNumber(p.Value(), p.Width() * 2) + ")");
                out.Object()["parameters"][p.englishName] = p.Value();
            }
        };
    });

    auto* adjustment = app.add_subcommand("adjustment-data", "The saved and current calibration values");
    adjustment->callback([&] {
        action = [&] {
            CScanner& scanner = session.Scanner();
            RequireMainFirmware(scanner, "adjustment-data");
            // Both reads must come before the values are used: d below refers to the adjustment
            // data the scanner object keeps, not to a separate result.
            scanner.ReadAdjustmentData();
            scanner.ReadAnaproData();
            const AdjustmentData& d = scanner.Adjustment();
            // The JSON array carries no labels, so its order is the only key to the three values.
            // tripleText uses the same order, and a change to one should be made in the other.
            auto triple = [](const AnaproTriple& t) {
                return nlohmann::json::array({t.FrontAndFBRed, t.BackAndFBBlueGrayEven, t.FBGreenGrayOdd});
            };
            auto leds = [](const LedBlock& b) {
                return nlohmann::json{{"red", b.Red},
                                      {"green", b.Green},
                                      {"blue", b.Blue},
                                      {"opposite_red", b.OppositeRed},
                                      {"opposite_green", b.OppositeGreen},
                                      {"opposite_blue", b.OppositeBlue},
                                      {"yg", b.YG}};
            };
            auto ledLine = [](const char* side, const LedBlock& b) {
                return std::string("    ") + side + ": R " + std::to_string(b.Red) + "  G " +
                       std::to_string(b.Green) + "  B " + std::to_string(b.Blue) + "  opposite R " +
                       std::to_string(b.OppositeRed) + "  G " + std::to_string(b.OppositeGreen) + "  B " +
                       std::to_string(b.OppositeBlue) + "  YG " + std::to_string(b.YG);
            };
            auto tripleText = [](const AnaproTriple& t) {
                return std::to_string(t.FrontAndFBRed) + ", " + std::to_string(t.BackAndFBBlueGrayEven) + ", " +
                       std::to_string(t.FBGreenGrayOdd);
            };
            // The position in this list is the index into m_gain, m_offset and m_leds, so order
            // and length must agree with those arrays and with the loop's count of 6. The words
            // also serve as JSON keys.
            static const char* kModes[] = {"Gray", "RedDropOut", "GreenDropOut", "BlueDropOut", "RedEmphasis",
                                           "Emboss"};
            out.Line("Saved values per image mode:");
            for (int m = 0; m < 6; ++m) {
                out.Line(std::string("  ") + kModes[m] + ": gain " + tripleText(d.m_gain[m]) + "  offset " +
                         tripleText(d.m_offset[m]));
                out.Line(ledLine("Front", d.m_leds[m].Front));
                out.Line(ledLine("Back ", d.m_leds[m].Back));
                out.Object()["saved"][kModes[m]] = {{"gain", triple(d.m_gain[m])},
                                                    {"offset", triple(d.m_offset[m])},
                                                    {"front", leds(d.m_leds[m].Front)},
                                                    {"back", leds(d.m_leds[m].Back)}};
            }
            out.Line("Current values:");
            out.Line("  gain " + tripleText(d.m_currentGain) + "  offset " + tripleText(d.m_currentOffset));
            out.Line(ledLine("Front", d.m_currentLeds.Front));
            out.Line(ledLine("Back ", d.m_currentLeds.Back));
            // Has the same four keys as an entry under saved, so a reader can treat both alike.
            out.Object()["current"] = {{"gain", triple(d.m_currentGain)},
                                       {"offset", triple(d.m_currentOffset)},
                                       {"front", leds(d.m_currentLeds.Front)},
                                       {"back", leds(d.m_currentLeds.Back)}};
        };
    });

    auto* srec = app.add_subcommand("srec-info", "Summarise an S-record file (no scanner needed)");
    srec->add_option("FILE", a->file, "The .mot file")->required();
    srec->callback([&, a] {
        action = [&, a] {
            // The file is read when the action runs, not during parsing, and the session is not
            // touched.
            const MotSummary summary = SummarizeMotFile(a->file);
            out.Line("Lines: " + std::to_string(summary.lines));
            out.Line("Data bytes: " + std::to_string(summary.dataBytes));
            auto& o = out.Object();
            o["file"] = a->file;
            o["lines"] = summary.lines;
            o["data_bytes"] = summary.dataBytes;
            // Set to an empty array first, so that the key exists even when no flash entry is
            // used; errors is treated the same way below.
            o["entries"] = nlohmann::json::array();
            for (const MotEntryUse& e : summary.entries) {
                out.Line("Flash entry " + std::to_string(e.index) + " at " + HexNumber(e.start, 8) + " (" +
                         std::to_string(e.size) + " bytes): " + std::to_string(e.bytes) + " bytes");
                o["entries"].push_back(
                    {{"index", e.index}, {"start", HexNumber(e.start, 8)}, {"size", e.size}, {"bytes", e.bytes}});
            }
            // The text mentions bytes outside the map only if there are any, while the JSON gives
            // the count even when it is 0.
            if (summary.outsideBytes) {
                out.Line("Outside the flash map: " + std::to_string(summary.outsideBytes) + " bytes");
            }
            o["outside_bytes"] = summary.outsideBytes;
            o["errors"] = nlohmann::json::array();
            for (const MotLineError& e : summary.errors) {
                out.Line("Line " + std::to_string(e.line) + ": " + e.text);
                o["errors"].push_back({{"line", e.line}, {"code", e.code}, {"error", e.text}});
            }
            if (summary.errors.empty())
                out.Line("Every line decodes.");
            // Thrown last, so the full summary and the list of bad lines are already in the output
            // when the command ends with an error.
            if (!summary.errors.empty())
                throw CliFailure(kExitUsage, std::to_string(summary.errors.size()) +
                                                 " line(s) of the file fail to decode");
        };
    });
}

} // namespace cli
