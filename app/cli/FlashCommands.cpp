// Flash: reading it into a file, and writing a file into it with erase and read-back.

#include "cli/CommandSet.h"
#include "cli/FlashFile.h"
#include "cli/FlashWrite.h"
#include "cli/Interrupt.h"
#include "cli/OutputFile.h"

#include "Calibration/Scanner.h"
#include "Scanner/MemoryBlock.h"

#include <algorithm>

namespace cli {

namespace {

Work PreflightReadFlash(const Arguments& a, const GlobalOptions& options)
{
    const uint32_t address = ParseHexAddress(a.Text("ADDR"), "ADDR");
    const uint64_t length = ParseCount(a.Text("LEN"), "LEN");
    if (length == 0)
        throw UsageError("LEN must not be 0");
    CheckFlashRange(address, length);
    auto file = std::make_shared<OutputFile>(a.PrepareOutput("--out", options.json));
    return [address, length, file](Context& c) {
        CScanner& scanner = c.session.Scanner();
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        {
            StatusQueueFeed feed(scanner, c.progress, false);
            for (uint64_t done = 0; done < length;) {
                StopIfInterrupted([&] {
                    return "nothing was written to " +
                           (file->ToStandardOutput() ? std::string("standard output")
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
}

Work PreflightWriteFlash(const Arguments& a, const GlobalOptions&)
{
    // One word is the file; two are address and file.
    const std::string& first = a.Text("ADDR");
    const std::string& second = a.Text("FILE");
    if (first.empty())
        throw UsageError("FILE is required");
    std::optional<uint32_t> address;
    if (!second.empty())
        address = ParseHexAddress(first, "ADDR");
    const std::string& path = second.empty() ? first : second;
    auto image = std::make_shared<FlashFile>(ReadFlashFile(path, address, a.Flag("--binary")));
    const std::vector<int32_t> entries = image->Entries();
    if (const std::string guarded = ProtectedAreaMessage(entries); !guarded.empty() && !a.Flag("--force"))
        throw UsageError(guarded);
    const int waitMs = int(a.Number("--wait"));
    const int timeoutMs = a.Given("--timeout") ? int(a.Number("--timeout")) : -1; // -1: the setting
    return [image, entries, waitMs, timeoutMs](Context& c) {
        WriteFlashFile(c, *image, entries, waitMs, timeoutMs);
    };
}

void AddFlashCommands(CommandSet& set)
{
    set.Add(
        {"read-flash",
         "Read flash into a file (1024-byte commands)",
         {Positional("ADDR", "Address, hexadecimal").Kind(ValueKind::Address).Required(),
          Positional("LEN", "Length in bytes (decimal, or hexadecimal with 0x)")
              .Kind(ValueKind::Number)
              .Required(),
          Option("--out", "FILE", "File to write (- for standard output)").Writes(FileUse::Write).Required()},
         PreflightReadFlash});
    set.Add(
        {"write-flash",
         "Write an S-record file (or with --binary a file's bytes) into flash: erase the whole regions it "
         "covers, "
         "write, read back and compare",
         {Positional("ADDR",
                     "Where the data go, hexadecimal: needed with --binary; for an S-record file it may be "
                     "left out, else it must be where the file's data begin")
              .Kind(ValueKind::Address),
          Positional("FILE", "An S-record file (.mot), or with --binary any file").Reads(),
          Flag("--binary", "Write the file's bytes unchanged at ADDR"),
          Flag(
              "--force",
              "Also write into the guarded area (0x70000-0x80000) and the adjustment data (0x80000-0x9FFFF)"),
          RestartWaitOption("Milliseconds to wait after a restart before reconnecting"),
          ReconnectTimeoutOption()},
         PreflightWriteFlash});
}

} // namespace

const CommandGroup kFlashCommands{30, AddFlashCommands};

} // namespace cli
