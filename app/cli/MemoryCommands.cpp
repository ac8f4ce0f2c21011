// Scanner memory: registers and RAM behind the memory commands.

#include "cli/CommandSet.h"
#include "cli/OutputFile.h"

#include "Calibration/Scanner.h"

#include <algorithm>

namespace cli {

namespace {

// Arguments are checked and the output is prepared before the returned closure touches the
// scanner, so a bad argument fails with nothing read.
Work PreflightReadMemory(const Arguments& a, const GlobalOptions& options)
{
    const uint32_t address = ParseHexAddress(a.Text("ADDR"), "ADDR");
    const uint64_t length = ParseCount(a.Text("LEN"), "LEN");
    // The upper limit also keeps the cast to int32_t in the closure within range.
    if (length == 0 || length > uint64_t(CScanner::kMaxTransferLength))
        throw UsageError("LEN must be 1 to 16777215 bytes: one memory read carries at most that");
    // Held by shared pointer because the closure's own captures are const, while Write and Commit
    // change the file. Without --out it stays unprepared, which the closure takes as the sign to
    // print the bytes.
    auto file = std::make_shared<OutputFile>();
    if (!a.Text("--out").empty())
        *file = a.PrepareOutput("--out", options.json);
    return [address, length, file](Context& c) {
        ByteBuffer data(static_cast<int32_t>(length));
        c.session.Scanner().ReadMemory(address, data);
        const std::vector<uint8_t>& bytes = data.Bytes();
        c.out.Object()["address"] = HexAddress(address);
        c.out.Object()["length"] = length;
        if (file->Prepared()) {
            file->Write(bytes);
            file->Commit();
            // Standard output carries the raw bytes in this case, so the report has to be moved
            // away before its first line.
            if (file->ToStandardOutput())
                c.out.UseStandardError();
            c.out.Line("Read " + std::to_string(length) + " bytes at " + HexAddress(address) + " into " +
                       (file->ToStandardOutput() ? std::string("standard output") : file->Path()));
            c.out.Object()["file"] = file->Path();
        } else {
            // Sixteen bytes a line, each line headed by its own address; 40 bytes give lines of
            // 16, 16 and 8. The JSON report below holds them as one string instead.
            for (size_t off = 0; off < bytes.size(); off += 16) {
                const size_t n = std::min<size_t>(16, bytes.size() - off);
                c.out.Line(HexAddress(address + off) + ": " + Hex(bytes.data() + off, n));
            }
            c.out.Object()["data"] = Hex(bytes);
        }
    };
}

// The bytes are parsed here and copied into the closure, so it does not depend on the arguments
// still being there when it runs.
Work PreflightWriteMemory(const Arguments& a, const GlobalOptions&)
{
    const uint32_t address = ParseHexAddress(a.Text("ADDR"), "ADDR");
    const std::vector<uint8_t> data = ParseHexBytes(a.Text("DATA_HEX"), "DATA_HEX");
    // Checked before the size is cast to int32_t below; empty data are refused as well.
    if (data.empty() || data.size() > size_t(CScanner::kMaxTransferLength))
        throw UsageError("DATA_HEX must hold 1 to 16777215 bytes");
    return [address, data](Context& c) {
        c.session.Scanner().WriteMemory(address, ByteBuffer(data.data(), int32_t(data.size())));
        c.out.Line("Wrote " + std::to_string(data.size()) + " bytes at " + HexAddress(address));
        c.out.Object()["address"] = HexAddress(address);
        c.out.Object()["length"] = data.size();
    };
}

void AddMemoryCommands(CommandSet& set)
{
    set.Add(
        {"read-memory",
         "Read scanner memory",
         {Positional("ADDR", "Address, hexadecimal").Kind(ValueKind::Address).Required(),
          Positional("LEN", "Length in bytes (decimal, or hexadecimal with 0x)")
              .Kind(ValueKind::Number)
              .Required(),
          Option("--out", "FILE", "Write the bytes to FILE instead of printing them (- for standard output)")
              .Writes(FileUse::Write)},
         PreflightReadMemory});
    set.Add({"write-memory",
             "Write bytes into scanner memory",
             {Positional("ADDR", "Address, hexadecimal").Kind(ValueKind::Address).Required(),
              Positional("DATA_HEX", "The bytes, hexadecimal").Kind(ValueKind::HexBytes).Required()},
             PreflightWriteMemory});
}

} // namespace

const CommandGroup kMemoryCommands{20, AddMemoryCommands};

} // namespace cli
