// Scanner memory: registers and RAM behind the memory commands.

#include "cli/CommandSet.h"
#include "cli/OutputFile.h"

#include "Calibration/Scanner.h"

#include <algorithm>

namespace cli {

namespace {

void AddMemoryCommands(CommandSet& set)
{
    struct ReadArgs {
        std::string address, length, file;
    };
    auto& r = set.Keep<ReadArgs>();
    auto* readMemory = set.Add("read-memory", "Read scanner memory", [&r](const GlobalOptions& options) -> Work {
        const uint32_t address = ParseHexAddress(r.address, "ADDR");
        const uint64_t length = ParseCount(r.length, "LEN");
        if (length == 0 || length > uint64_t(CScanner::kMaxTransferLength))
            throw UsageError("LEN must be 1 to 16777215 bytes: one memory read carries at most that");
        auto file = std::make_shared<OutputFile>();
        if (!r.file.empty()) {
            *file = OutputFile::Prepare(r.file, "--out", options.json);
        }
        return [address, length, file](Context& c) {
            ByteBuffer data(static_cast<int32_t>(length));
            c.session.Scanner().ReadMemory(address, data);
            const std::vector<uint8_t>& bytes = data.Bytes();
            c.out.Object()["address"] = HexAddress(address);
            c.out.Object()["length"] = length;
            if (file->Prepared()) {
                file->Write(bytes);
                file->Commit();
                if (file->ToStandardOutput())
                    c.out.UseStandardError();
                c.out.Line("Read " + std::to_string(length) + " bytes at " + HexAddress(address) + " into " +
                           (file->ToStandardOutput() ? std::string("standard output") : file->Path()));
                c.out.Object()["file"] = file->Path();
            } else {
                for (size_t off = 0; off < bytes.size(); off += 16) {
                    const size_t n = std::min<size_t>(16, bytes.size() - off);
                    c.out.Line(HexAddress(address + off) + ": " + Hex(bytes.data() + off, n));
                }
                c.out.Object()["data"] = Hex(bytes);
            }
        };
    });
    readMemory->add_option("ADDR", r.address, "Address, hexadecimal")->required()->type_name("");
    readMemory->add_option("LEN", r.length, "Length in bytes (decimal, or hexadecimal with 0x)")
        ->required()
        ->type_name("");
    readMemory->add_option("--out", r.file, "Write the bytes to FILE instead of printing them (- for standard output)")
        ->type_name("FILE");

    struct WriteArgs {
        std::string address, dataHex;
    };
    auto& w = set.Keep<WriteArgs>();
    auto* writeMemory = set.Add("write-memory", "Write bytes into scanner memory", [&w](const GlobalOptions&) -> Work {
        const uint32_t address = ParseHexAddress(w.address, "ADDR");
        const std::vector<uint8_t> data = ParseHexBytes(w.dataHex, "DATA_HEX");
        if (data.empty() || data.size() > size_t(CScanner::kMaxTransferLength))
            throw UsageError("DATA_HEX must hold 1 to 16777215 bytes");
        return [address, data](Context& c) {
            c.session.Scanner().WriteMemory(address, ByteBuffer(data.data(), int32_t(data.size())));
            c.out.Line("Wrote " + std::to_string(data.size()) + " bytes at " + HexAddress(address));
            c.out.Object()["address"] = HexAddress(address);
            c.out.Object()["length"] = data.size();
        };
    });
    writeMemory->add_option("ADDR", w.address, "Address, hexadecimal")->required()->type_name("");
    writeMemory->add_option("DATA_HEX", w.dataHex, "The bytes, hexadecimal")->required()->type_name("");
}

} // namespace

const CommandGroup kMemoryCommands{20, AddMemoryCommands};

} // namespace cli
