/*
 * Carries out a flash write on the scanner in separate passes: erase the listed regions, write the
 * runs chunk by chunk, then read the same chunks back and compare. WriteProgress is brought up to
 * date after an erase or write has returned, and the safe points before the commands turn it into
 * the message of a stop. A difference found by the compare ends the command with the scanner still
 * in its boot program. The switch back to the main firmware therefore comes last, and only if this
 * command made the switch.
 */
#include "cli/FlashWrite.h"

#include "cli/Interrupt.h"

#include "Calibration/Scanner.h"
#include "Scanner/MemoryBlock.h"

#include <algorithm>

namespace cli {

namespace {

// How far a flash write has come, for the message of a stop.
struct WriteProgress {
    bool booted = false;          // the command switched the scanner to its boot program
    std::vector<uint32_t> erased; // regions erased, by start
    uint64_t written = 0;         // bytes written
    uint64_t total = 0;
    uint32_t start = 0;

    // Tells a stop before the first erase from a later one. Since erasing precedes writing, an
    // empty list of erased regions also means that no byte was written.
    std::string State() const
    {
        if (erased.empty())
            return std::string("nothing in the flash was changed") +
                   (booted ? "; the scanner runs its boot program (download mode): run \"reset\" to leave it"
                           : "");
        std::string regions;
        for (uint32_t r : erased)
            regions += (regions.empty() ? "" : ", ") + HexAddress(r);
        std::string text = "the flash region" + std::string(erased.size() == 1 ? " at " : "s at ") + regions +
                           (erased.size() == 1 ? " is" : " are") + " erased and " + std::to_string(written) +
                           " of " + std::to_string(total) + " bytes are written from " + HexAddress(start) +
                           " on";
        // All bytes written and still a stop means that it came before or during the compare pass.
        if (written == total)
            text += " (not all of them compared yet)";
        return text + "; the scanner runs its boot program (download mode): write the file again to finish";
    }
};

// The address at which the erase of the entry is sent: the first one the file writes
// there (any address of a region erases all of it).
uint32_t EraseAddress(const CFlashMap& map, int32_t entry, const FlashFile& file)
{
    // The runs are in address order, so the first overlap found is the lowest one. A run that
    // began in an earlier region yields this region's start, which is what the maximum is for.
    const uint64_t start = map.Start(entry);
    const uint64_t end = start + map.Size(entry);
    for (const FlashRun& run : file.runs)
        if (run.End() > start && run.address < end)
            return uint32_t(std::max<uint64_t>(run.address, start));
    // Not reached for entries that come from the same file's Entries, as each of those overlaps a
    // run.
    return uint32_t(start);
}

} // namespace

// The entries have to cover all that the runs touch: the write pass does not check whether a
// region was erased.
void WriteFlashFile(Context& c, const FlashFile& file, const std::vector<int32_t>& entries, int waitMs,
                    int timeoutMs)
{
    CScanner& scanner = c.session.Scanner();
    WriteProgress state;
    state.total = file.Bytes();
    state.start = file.Start();
    // Holds state by reference and builds the text at the moment of the stop, so the message shows
    // the progress made by then.
    auto safePoint = [&state] { StopIfInterrupted([&state] { return state.State(); }); };
    // A Ctrl-C seen here leaves the scanner in the mode it was found in.
    safePoint();
    if (!scanner.DownloadMode()) {
        // Flash is written by the boot program, as the adjustment write-back does.
        scanner.BootCommand();
        state.booted = true;
        c.session.Reconnect(3, waitMs, timeoutMs, c.progress);
    }
    const CFlashMap& map = scanner.FlashMap();
    nlohmann::json erased = nlohmann::json::array();
    {
        // The scanner's own progress line of every chunk is not shown: the counts are.
        StatusQueueFeed feed(scanner, c.progress, false);
        c.progress.Step("Erasing " + std::to_string(entries.size()) + " flash region" +
                        (entries.size() == 1 ? "" : "s"));
        // All regions are erased before the first write. Two runs can share a region, and an erase
        // between them would wipe the run already written.
        for (int32_t entry : entries) {
            safePoint();
            scanner.EraseFlash(EraseAddress(map, entry, file));
            // Noted after the erase has returned, under the region's start, even when the erase
            // was sent to a later address in it.
            state.erased.push_back(map.Start(entry));
            erased.push_back(HexAddress(map.Start(entry)));
        }
        // Chunks start anew with each run, so none spans the gap between two runs. The last chunk
        // of a run takes what remains.
        for (const FlashRun& run : file.runs)
            for (size_t off = 0; off < run.bytes.size(); off += CScanner::kFlashChunk) {
                safePoint();
                const uint32_t n = uint32_t(std::min<size_t>(CScanner::kFlashChunk, run.bytes.size() - off));
                scanner.WriteFlash(CMemoryBlock(run.address + uint32_t(off), run.bytes.data() + off, n));
                state.written += n;
                c.progress.Count("Writing flash", state.written, state.total);
            }
        uint64_t compared = 0;
        for (const FlashRun& run : file.runs)
            for (size_t off = 0; off < run.bytes.size(); off += CScanner::kFlashChunk) {
                safePoint();
                const uint32_t n = uint32_t(std::min<size_t>(CScanner::kFlashChunk, run.bytes.size() - off));
                // Made without data: ReadFlash fills it, and the comparison below reads it through
                // Data().
                CMemoryBlock back(run.address + uint32_t(off), nullptr, n);
                scanner.ReadFlash(back);
                const uint8_t* want = run.bytes.data() + off;
                // The offset of the first difference is added to the chunk's address: byte 5 of a
                // chunk at 0x60000 is reported as 0x60005.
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
    // A scanner that was already in download mode at the start stays in it.
    if (state.booted) {
        scanner.ResetCommand();
        c.session.Reconnect(0, waitMs, timeoutMs, c.progress);
    }
    c.out.Line("Wrote and verified " + std::to_string(state.total) + " bytes" +
               (file.srecords ? " of S-record data" : "") + " at " + HexAddress(file.Start()) + " (erased " +
               std::to_string(entries.size()) + " whole region" + (entries.size() == 1 ? "" : "s") + ")");
    c.out.Object()["address"] = HexAddress(file.Start());
    c.out.Object()["length"] = state.total;
    c.out.Object()["format"] = file.srecords ? "s-record" : "binary";
    c.out.Object()["erased_regions"] = erased;
    c.out.Object()["verified"] = true;
    // Asked after the reset, so it names the mode the scanner is left in.
    c.out.Object()["mode"] = ModeName(scanner);
}

} // namespace cli
