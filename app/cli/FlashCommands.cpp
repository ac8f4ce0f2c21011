// Flash: reading it into a file, and writing a file into it with erase and read-back.

#include "cli/CommandSet.h"
#include "cli/FlashFile.h"
#include "cli/Interrupt.h"
#include "cli/OutputFile.h"

#include "Firmware/MemoryBlock.h"
#include "Scanner/Scanner.h"

#include <algorithm>

namespace cli {

namespace {

// Checks that [address, address + length) lies in the flash map.
void CheckFlashRange(uint32_t address, uint64_t length)
{
    const CFlashMap map = CFlashMap::Standard();
    uint64_t cursor = address;
    const uint64_t end = uint64_t(address) + length;
    while (cursor < end) {
        const int32_t entry = cursor > 0xFFFFFFFFull ? -1 : map.EntryContaining(uint32_t(cursor));
        if (entry < 0)
            throw UsageError("flash range " + HexAddress(address) + " + " + std::to_string(length) +
                             " bytes leaves the flash map at " + HexAddress(cursor));
        cursor = uint64_t(map.Start(entry)) + map.Size(entry);
    }
}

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
        auto file = std::make_shared<OutputFile>(OutputFile::Prepare(a.file, "--out"));
        if (file->ToStandardOutput() && options.json)
            throw UsageError("--out - writes the bytes to standard output, where --json writes its object: use one "
                             "of them");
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

// How far a flash write has come, for the message of a stop or a failure.
struct WriteProgress {
    bool booted = false;               // the command switched the scanner to its boot program
    std::vector<uint32_t> erased;      // regions erased, by start
    uint64_t written = 0;              // bytes written
    uint64_t total = 0;
    uint32_t start = 0;

    std::string State() const
    {
        if (erased.empty())
            return std::string("nothing in the flash was changed") +
                   (booted ? "; the scanner runs its boot program (download mode): run \"reset\"" : "");
        std::string regions;
        for (uint32_t r : erased)
            regions += (regions.empty() ? "" : ", ") + HexAddress(r);
        std::string text = "the flash region" + std::string(erased.size() == 1 ? " at " : "s at ") + regions +
                           (erased.size() == 1 ? " is" : " are") + " erased and " + std::to_string(written) +
                           " of " + std::to_string(total) + " bytes are written from " + HexAddress(start) + " on";
        if (written == total)
            text += " (not all of them compared yet)";
        return text + "; the scanner runs its boot program (download mode): write the file again to finish";
    }
};

void AddWriteFlash(CommandSet& set)
{
    struct Args {
        std::string first, second; // [ADDR] FILE
        bool binary = false, force = false;
        int waitMs = 4000, timeoutMs = 15000;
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
                CScanner& scanner = c.session.Scanner();
                WriteProgress state;
                state.total = image->Bytes();
                state.start = image->Start();
                StopIfInterrupted([&] { return state.State(); });
                if (!scanner.DownloadMode()) {
                    // Flash is written by the boot program, as the adjustment write-back does.
                    scanner.BootCommand();
                    state.booted = true;
                    c.session.Reconnect(3, waitMs, timeoutMs, c.progress);
                }
                const CFlashMap& map = scanner.FlashMap();
                nlohmann::json erased = nlohmann::json::array();
                {
                    StatusQueueFeed feed(scanner, c.progress, false);
                    c.progress.Step("Erasing " + std::to_string(entries.size()) + " flash region" +
                                    (entries.size() == 1 ? "" : "s"));
                    for (int32_t entry : entries) {
                        StopIfInterrupted([&] { return state.State(); });
                        // Any address of a region erases all of it; the first one the file writes.
                        uint32_t at = map.Start(entry);
                        for (const FlashRun& run : image->runs)
                            if (run.End() > map.Start(entry) && run.address < uint64_t(map.Start(entry)) + map.Size(entry)) {
                                at = std::max(run.address, map.Start(entry));
                                break;
                            }
                        scanner.EraseFlash(at);
                        state.erased.push_back(map.Start(entry));
                        erased.push_back(HexAddress(map.Start(entry)));
                    }
                    for (const FlashRun& run : image->runs)
                        for (size_t off = 0; off < run.bytes.size(); off += CScanner::kFlashChunk) {
                            StopIfInterrupted([&] { return state.State(); });
                            const uint32_t n = uint32_t(std::min<size_t>(CScanner::kFlashChunk, run.bytes.size() - off));
                            scanner.WriteFlash(CMemoryBlock(run.address + uint32_t(off), run.bytes.data() + off, n));
                            state.written += n;
                            c.progress.Count("Writing flash", state.written, state.total);
                        }
                    uint64_t compared = 0;
                    for (const FlashRun& run : image->runs)
                        for (size_t off = 0; off < run.bytes.size(); off += CScanner::kFlashChunk) {
                            StopIfInterrupted([&] { return state.State(); });
                            const uint32_t n = uint32_t(std::min<size_t>(CScanner::kFlashChunk, run.bytes.size() - off));
                            CMemoryBlock back(run.address + uint32_t(off), nullptr, n);
                            scanner.ReadFlash(back);
                            const auto* want = run.bytes.data() + off;
                            const auto diff = std::mismatch(back.Data(), back.Data() + n, want);
                            if (diff.first != back.Data() + n)
                                throw CliFailure(kExitFailed,
                                                 "read-back differs from the file at flash address " +
                                                     HexAddress(back.Address() + uint32_t(diff.first - back.Data())) +
                                                     "; the scanner runs its boot program (download mode)");
                            compared += n;
                            c.progress.Count("Comparing", compared, state.total);
                        }
                }
                if (state.booted) {
                    scanner.ResetCommand();
                    c.session.Reconnect(0, waitMs, timeoutMs, c.progress);
                }
                const uint64_t bytes = state.total;
                c.out.Line("Wrote and verified " + std::to_string(bytes) + " bytes" +
                           (image->srecords ? " of S-record data" : "") + " at " + HexAddress(image->Start()) +
                           " (erased " + std::to_string(entries.size()) + " whole region" +
                           (entries.size() == 1 ? "" : "s") + ")");
                c.out.Object()["address"] = HexAddress(image->Start());
                c.out.Object()["length"] = bytes;
                c.out.Object()["format"] = image->srecords ? "s-record" : "binary";
                c.out.Object()["erased_regions"] = erased;
                c.out.Object()["verified"] = true;
                c.out.Object()["mode"] = ModeName(scanner);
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
    cmd->add_option("--timeout", a.timeoutMs, "Milliseconds to keep trying to reconnect after the wait")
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
