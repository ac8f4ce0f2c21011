// Flash: reading it into a file, and writing a file into it with erase and read-back.

#include "cli/CommandSet.h"
#include "cli/FlashFile.h"
#include "cli/FlashWrite.h"
#include "cli/Interrupt.h"
#include "cli/OutputFile.h"

#include "Scanner/MemoryBlock.h"
#include "Calibration/Scanner.h"

#include <algorithm>

namespace cli {

namespace {

void AddReadFlash(CommandSet& set)
{
    struct Args {
        std::string address, length, file;
    };
    auto& a = set.Keep<Args>();
    auto* cmd = set.Add("read-flash", "Read flash into a file (1024-byte commands)", [&a](const GlobalOptions& options) -> Work {
        const uint32_t address = ParseHexAddress(a.address, "ADDR");
        const uint64_t length = ParseCount(a.length, "LEN");
        if (length == 0)
            throw UsageError("LEN must not be 0");
        CheckFlashRange(address, length);
        auto file = std::make_shared<OutputFile>(OutputFile::Prepare(a.file, "--out", options.json));
        return [address, length, file](Context& c) {
            CScanner& scanner = c.session.Scanner();
            std::vector<uint8_t> bytes(static_cast<size_t>(length));
            {
                StatusQueueFeed feed(scanner, c.progress, false);
                for (uint64_t done = 0; done < length;) {
                    StopIfInterrupted([&] {
                        return "nothing was written to " + (file->ToStandardOutput() ? std::string("standard output")
                                                                                      : Quoted(file->Path())) +
                               "; reading changes nothing in the scanner";
                    });
                    const uint32_t n = uint32_t(std::min<uint64_t>(CScanner::kFlashChunk, length - done));
                    CMemoryBlock chunk(address + uint32_t(done), nullptr, n);
                    scanner.ReadFlash(chunk);
                    std::copy(chunk.Data(), chunk.Data() + n, bytes.begin() + done);
                    done += n;
                    c.progress.Count("Reading flash", done, length);
                }
            }
            c.progress.Done();
            file->Write(bytes);
            file->Commit();
            if (file->ToStandardOutput())
                c.out.UseStandardError();
            c.out.Line("Read " + std::to_string(length) + " bytes of flash at " + HexAddress(address) + " into " +
                       (file->ToStandardOutput() ? std::string("standard output") : file->Path()));
            c.out.Object()["address"] = HexAddress(address);
            c.out.Object()["length"] = length;
            c.out.Object()["file"] = file->Path();
        };
    });
    cmd->add_option("ADDR", a.address, "Address, hexadecimal")->required()->type_name("");
    cmd->add_option("LEN", a.length, "Length in bytes (decimal, or hexadecimal with 0x)")->required()->type_name("");
    cmd->add_option("--out", a.file, "File to write (- for standard output)")->required()->type_name("FILE");
}

void AddWriteFlash(CommandSet& set)
{
    struct Args {
        std::string first, second; // [ADDR] FILE
        bool binary = false, force = false;
        int waitMs = 4000, timeoutMs = -1; // timeout: the "Reconnect Timeout" setting
    };
    auto& a = set.Keep<Args>();
    auto* cmd = set.Add(
        "write-flash",
        "Write an S-record file (or with --binary a file's bytes) into flash: erase the whole regions it covers, "
        "write, read back and compare",
        [&a](const GlobalOptions&) -> Work {
            // One word is the file; two are address and file.
            if (a.first.empty())
                throw UsageError("FILE is required");
            std::optional<uint32_t> address;
            if (!a.second.empty())
                address = ParseHexAddress(a.first, "ADDR");
            const std::string& path = a.second.empty() ? a.first : a.second;
            auto image = std::make_shared<FlashFile>(ReadFlashFile(path, address, a.binary));
            const std::vector<int32_t> entries = image->Entries();
            if (const std::string guarded = ProtectedAreaMessage(entries); !guarded.empty() && !a.force)
                throw UsageError(guarded);
            const int waitMs = a.waitMs;
            const int timeoutMs = a.timeoutMs;
            return [image, entries, waitMs, timeoutMs](Context& c) {
                WriteFlashFile(c, *image, entries, waitMs, timeoutMs);
            };
        });
    cmd->add_option("ADDR", a.first,
                    "Where the data go, hexadecimal: needed with --binary; for an S-record file it may be left "
                    "out, else it must be where the file's data begin")
        ->type_name("");
    cmd->add_option("FILE", a.second, "An S-record file (.mot), or with --binary any file")->type_name("");
    cmd->add_flag("--binary", a.binary, "Write the file's bytes unchanged at ADDR");
    cmd->add_flag("--force", a.force,
                  "Also write into the guarded area (0x70000-0x80000) and the adjustment data (0x80000-0x9FFFF)");
    cmd->add_option("--wait", a.waitMs, "Milliseconds to wait after a restart before reconnecting")
        ->check(CLI::Range(0, 600000))
        ->type_name("MS");
    cmd->add_option("--timeout", a.timeoutMs, "Milliseconds to keep trying to reconnect after the wait (default: \"Reconnect "
                    "Timeout\" of [Scanner], 180 s)")
        ->check(CLI::Range(0, 600000))
        ->type_name("MS");
}

void AddFlashCommands(CommandSet& set)
{
    AddReadFlash(set);
    AddWriteFlash(set);
}

} // namespace

const CommandGroup kFlashCommands{30, AddFlashCommands};

} // namespace cli
