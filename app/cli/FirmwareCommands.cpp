// Firmware: an S-record file loaded into the scanner's flash, whole regions erased,
// written and read back, by the same load engine as the Firm Load dialog.

#include "cli/CommandSet.h"
#include "cli/InputFile.h"
#include "cli/Interrupt.h"

#include "Calibration/Scanner.h"
#include "Firmware/FirmwareImage.h"
#include "Firmware/FirmwareLoad.h"
#include "Firmware/FirmwareLoadJson.h"
#include "Firmware/MotFile.h"
#include "Scanner/MessageQueue.h"

#include <chrono>
#include <cstdio>
#include <iostream>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

struct FirmwareLoadArgs {
    std::string file;
    bool autoReset = false;
    bool dryRun = false;
    int waitMs = 4000;
    int timeoutMs = -1; // the "Reconnect Timeout" setting
};

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

std::string Duration(double seconds)
{
    // Rounds to the nearest second: 125.6 gives "2:06". Minutes are not carried into hours, so
    // 3700 gives "61:40".
    const long s = long(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// "65536 bytes", "1.3 MiB"
std::string Bytes(double bytes)
{
    char text[32];
    // Below 1 MiB the figure is in whole KiB, so 65536 gives "64 KiB"; from there on it is in MiB
    // with one decimal, so 1572864 gives "1.5 MiB".
    if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.0f KiB", bytes / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1024 / 1024);
    return text;
}

// Reads the file whole before anything is sent: a line that cannot be loaded is bad input.
FirmwareImage CheckFile(const std::string& path)
{
    // The size limit is applied first, so that an oversized file is refused before it is
    // assembled.
    CheckInputFile(path, MaxSrecordFileSize(), "FILE");
    try {
        // No scanner is connected during the preflight, so the standard flash map stands in for
        // the scanner's own. The work assembles the file again later. The two file errors below
        // become usage errors with exit 2; other exceptions pass through.
        return AssembleFirmware(path, CFlashMap::Standard());
    } catch (const MotBadLine& e) {
        throw UsageError(Quoted(path) + " line " + std::to_string(e.line) + ": " + e.reason +
                         "; nothing was sent");
    } catch (const MotFileOpenError& e) {
        throw UsageError("FILE: " + Quoted(path) + ": " + e.what());
    }
}

// A file with no data for the flash is refused as write-flash refuses it: the load would
// restart the scanner for nothing.
void RefuseWhenNothingToWrite(const FirmwareImage& image, const std::string& path)
{
    if (!image.regions.empty())
        return;
    if (image.outsideBytes != 0)
        throw UsageError("none of the " + std::to_string(image.outsideBytes) + " data bytes of " +
                         Quoted(path) + " lies in the scanner's flash: nothing to write; nothing was sent");
    throw UsageError(Quoted(path) +
                     " holds no S-record data (no S1, S2 or S3 line): nothing to write; nothing was sent");
}

// The plan: what a load of the file would erase, write and compare, from the scanner's
// own flash map. Sends nothing but the identification.
void DryRun(Context& c, const std::string& path)
{
    CScanner& scanner = c.session.Scanner();
    const CFlashMap& map = scanner.FlashMap();
    // Assembled anew from the file, this time against the connected scanner's map, so the regions
    // can differ from those that the preflight found.
    const FirmwareImage image = AssembleFirmware(path, map);
    // Address of the first region that lies in the guarded area. It is looked for only under the
    // main firmware and stands for a single extra erase, however many regions lie there.
    std::optional<uint32_t> guarded;
    if (scanner.MainFirmware())
        for (const FirmwareRegion& region : image.regions)
            if (!guarded && map.InGuardedArea(region.block->Address()))
                guarded = region.block->Address();

    Output& out = c.out;
    nlohmann::json& o = out.Object();
    o["dry_run"] = true;
    o["file"] = path;
    o["lines"] = image.lines;
    o["data_bytes"] = image.dataBytes;
    o["outside_bytes"] = image.outsideBytes;
    o["mode"] = ModeName(scanner);
    out.Line("Dry run of " + path + " (" + std::to_string(image.lines) + " lines, " +
             std::to_string(image.dataBytes) + " data bytes); nothing is erased or written.");
    if (!scanner.DownloadMode())
        out.Line(
            "The scanner runs its main firmware: the load would first restart it into its boot program.");
    if (guarded)
        out.Line("Extra erase of the guarded area at " + HexAddress(*guarded) + " before writing.");
    nlohmann::json regions = nlohmann::json::array();
    // Regions are handled whole: a 65536-byte block to which the file gives 100 bytes still counts
    // as 65536 bytes written and compared. The file's own share is shown separately.
    for (const FirmwareRegion& region : image.regions) {
        const CMemoryBlock& block = *region.block;
        out.Line("Entry " + std::to_string(region.entry) + " at " + HexAddress(block.Address()) +
                 ": erase, write " + std::to_string(block.Size()) + " bytes and compare " +
                 std::to_string(block.Size()) + " bytes (" + std::to_string(region.fileBytes) +
                 " from the file)");
        regions.push_back({{"entry", region.entry},
                           {"start", HexAddress(block.Address())},
                           {"size", block.Size()},
                           {"file_bytes", region.fileBytes}});
    }
    const uint64_t total = image.RegionBytes();
    // Each region is erased once, plus once more for the guarded area: two regions with one of
    // them guarded make "Erase 3 times".
    out.Line("Erase " + std::to_string(image.regions.size() + (guarded ? 1 : 0)) + " times, write " +
             std::to_string(total) + " bytes, compare " + std::to_string(total) + " bytes.");
    if (image.outsideBytes != 0)
        out.Line(std::to_string(image.outsideBytes) +
                 " bytes of the file lie outside the flash and are left out.");
    o["regions"] = regions;
    // Lists the erases in order. The guarded address comes first and appears again as its region's
    // own erase, so the array's length equals the count printed above.
    o["erase"] = nlohmann::json::array();
    if (guarded)
        o["erase"].push_back(HexAddress(*guarded));
    for (const FirmwareRegion& region : image.regions)
        o["erase"].push_back(HexAddress(region.block->Address()));
    o["write_bytes"] = total;
    o["compare_bytes"] = total;
    c.session.Finish();
}

// Draws the load's display queue on the progress line: the phase, bytes done of the
// total, the rate and the time left. A terminal gets the line of the phase under way,
// redrawn every tick; plain lines come at every tenth of each phase and at its end.
class LoadProgress {
public:
    explicit LoadProgress(Progress& progress) : m_progress(progress) {}

    // Takes what the load reported; false once its end item came.
    bool Drain(CFirmwareLoad& load)
    {
        using namespace FirmwareLoadCode;
        // The queue is emptied before anything is drawn, so a burst of chunk reports costs at most
        // one redraw of each phase per tick. The result speaks for this call alone: a later call
        // that finds no end item returns true again.
        bool ended = false;
        bool texts = false;
        while (auto item = load.DisplayQueue().Pop()) {
            if (item->Kind() == MessageKind::End) {
                ended = true;
            } else if (auto text = ItemCast<TextItem>(item)) {
                m_status = text->Text();
                texts = true;
            } else if (auto pair = ItemCast<PairItem>(item)) {
                // The total replaces the previous value, while the written and compared counts are
                // increments to add up. Negative values count as zero, which keeps the unsigned
                // sums from wrapping.
                if (pair->Id() == kSetTotal)
                    m_total = uint64_t(std::max(pair->Value(), 0));
                else if (pair->Id() == kWrittenBytes)
                    m_write.Add(pair->Value());
                else if (pair->Id() == kComparedBytes)
                    m_compare.Add(pair->Value());
            }
        }
        const bool lines = m_progress.GetStyle() == Progress::Style::Lines;
        // Plain lines show both phases on every tick, so the last line of writing is not lost when
        // comparing starts within the same tick. A terminal has a single line, which goes to
        // comparing as soon as that has any bytes.
        if (lines) {
            Show(m_write, "Writing", true);
            Show(m_compare, "Comparing", true);
        } else if (m_compare.done != 0) {
            Show(m_compare, "Comparing", false);
        } else if (m_write.done != 0) {
            Show(m_write, "Writing", false);
        }
        // Before the first chunk the status line says what happens ("Reading file...").
        if (texts && m_write.done == 0 && m_status != m_shownStatus) {
            m_progress.Status(m_status);
            m_shownStatus = m_status;
        }
        return !ended;
    }

private:
    // Progress of writing or comparing: the bytes done, the times of the first and latest chunk
    // for the rate, and what was shown last, to avoid repeats.
    struct Phase {
        uint64_t done = 0;
        Clock::time_point first{}, last{};
        // Starts at -1 so that the very first report, in tenth 0, is shown too.
        int shownTenth = -1;
        uint64_t shownDone = 0;
        void Add(int32_t bytes)
        {
            const Clock::time_point now = Clock::now();
            if (done == 0)
                first = now;
            last = now;
            done += uint64_t(std::max(bytes, 0));
        }
    };

    void Show(Phase& phase, const char* name, bool onlyAtTenths)
    {
        // Nothing has started, or nothing came in since the last drawing.
        if (phase.done == 0 || phase.done == phase.shownDone)
            return;
        // Tenths run from 0 to 10. With 20480 of 65536 bytes done, 204800 / 65536 gives 3. An
        // unknown total counts as 10, which avoids a division by zero, and the cap covers counts
        // beyond the total.
        const int tenth = m_total == 0 ? 10 : int(std::min<uint64_t>(phase.done * 10 / m_total, 10));
        // In plain lines a tenth is printed once, when it is first reached. The completed phase
        // gets through even if its tenth was already shown, so the final count appears.
        if (onlyAtTenths && tenth == phase.shownTenth && phase.done < m_total)
            return;
        phase.shownTenth = tenth;
        phase.shownDone = phase.done;
        std::string text =
            std::string(name) + " " + std::to_string(phase.done) + " / " + std::to_string(m_total) + " bytes";
        // The rate from the chunks seen so far; none while they all came in one tick.
        const double seconds = std::chrono::duration<double>(phase.last - phase.first).count();
        // Shorter spans would give a wild rate or a division by zero. For example, 40960 of 65536
        // bytes in 4 seconds make 10240 bytes a second, shown as "10 KiB/s, 0:02 left".
        if (seconds > 0.2) {
            const double rate = double(phase.done) / seconds;
            text += ", " + Bytes(rate) + "/s";
            // Also keeps the unsigned subtraction below from wrapping when more bytes were
            // reported than the total.
            if (phase.done < m_total)
                text += ", " + Duration(double(m_total - phase.done) / rate) + " left";
        }
        m_progress.Status(text);
    }

    Progress& m_progress;
    std::string m_status, m_shownStatus;
    uint64_t m_total = 0;
    Phase m_write, m_compare;
};

// Runs the load engine to its end, its progress on the progress line; Ctrl-C cancels it.
FirmwareLoadReport RunFirmwareLoad(Context& c, CScanner& scanner, const FirmwareLoadArgs& a)
{
    const std::chrono::milliseconds wait(a.waitMs);
    // The load's own reconnect before writing keeps trying as long as ours do.
    FirmwareLoadTimes times{wait, wait, wait / 2};
    times.reconnectBound = a.timeoutMs < 0 ? ReconnectTimeout() : std::chrono::milliseconds(a.timeoutMs);
    CFirmwareLoad load(scanner, a.file, times);
    load.Start();
    LoadProgress progress(c.progress);
    bool cancelled = false;
    while (progress.Drain(load) || !load.Ended()) {
        if (!cancelled && InterruptRequested()) {
            load.Cancel();
            cancelled = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (load.Ended() && load.DisplayQueue().Empty())
            break;
    }
    load.Join();
    progress.Drain(load);
    c.progress.Done();
    return load.Report();
}

void ReportFirmwareLoad(nlohmann::json& o, const FirmwareLoadReport& report)
{
    o.update(FirmwareLoadJson(report));
}

// Ends a load that failed or was stopped with the message of what happened and where
// the flash is left.
[[noreturn]] void ThrowFirmwareLoadFailure(nlohmann::json& o, const FirmwareLoadReport& report)
{
    o["result"] = report.outcome == FirmwareLoadOutcome::Cancelled ? "stopped" : "failed";
    // A load that could not reconnect does not know what the scanner runs.
    const std::string state =
        "Flash: " + FlashStateText(report) + "." +
        (report.outcome == FirmwareLoadOutcome::NotReconnected
             ? std::string()
             : std::string(" The scanner runs its boot program (download mode)") +
                   (report.FlashChanged() ? ": load the firmware again before restarting it." : "."));
    if (report.outcome == FirmwareLoadOutcome::Cancelled)
        throw InterruptedError(state);
    // The engine's message is laid out for a message box.
    std::string message;
    for (char ch : report.message)
        if (ch != '\n')
            message += ch;
        else if (!message.empty() && message.back() != ' ')
            message += ' ';
    while (!message.empty() && (message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    // Where it failed: the command under way, or the first byte that differs.
    if (report.mismatchAddress)
        message += " at flash address " + HexAddress(*report.mismatchAddress);
    else if (report.failedAddress)
        message = std::string(report.failedStep == "erase"   ? "Erasing the flash region at "
                              : report.failedStep == "write" ? "Writing flash at "
                                                             : "Reading flash back at ") +
                  HexAddress(*report.failedAddress) + " failed: " + message;
    // The message of a file found bad by the load (changed since the check) names its
    // line already.
    throw CliFailure(kExitFailed, message + ". " + state);
}

// --auto-reset: the restart into the new firmware after a good load.
void RestartIntoLoadedFirmware(Context& c, CScanner& scanner, const FirmwareLoadArgs& a)
{
    // The load is done whatever the restart does: its failure says so.
    const auto failed = [](std::string reason) {
        while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
            reason.pop_back();
        return "The firmware is loaded and verified, but the restart into it failed: " + reason +
               "; run \"reset\" to start it";
    };
    try {
        c.progress.Step("Restarting the scanner into its main firmware");
        scanner.ResetCommand();
        c.session.Reconnect(0, a.waitMs, a.timeoutMs, c.progress);
    } catch (const InterruptedError&) {
        throw;
    } catch (const CliFailure& failure) {
        throw CliFailure(failure.ExitCode(), failed(failure.what()));
    } catch (const CCmdError& error) {
        throw CliFailure(kExitFailed, failed(error.ErrorText()));
    }
}

void Load(Context& c, const FirmwareLoadArgs& a, const FirmwareImage& checked)
{
    CScanner& scanner = c.session.Scanner();
    const Clock::time_point start = Clock::now();
    nlohmann::json& o = c.out.Object();
    o["file"] = a.file;
    o["dry_run"] = false;
    StopIfInterrupted([] { return std::string("nothing was sent but the identification"); });
    if (!scanner.DownloadMode()) {
        c.progress.Step("Restarting the scanner into its boot program");
        scanner.BootCommand();
        // A scanner that does not come back is reported as every failed load is: with the
        // state of its flash.
        const auto withState = [](std::string message) {
            while (!message.empty() && (message.back() == ' ' || message.back() == '.'))
                message.pop_back();
            return message + ". Flash: the flash is untouched.";
        };
        try {
            c.session.Reconnect(3, a.waitMs, a.timeoutMs, c.progress);
        } catch (const CliFailure& failure) { // Ctrl-C as well
            throw CliFailure(failure.ExitCode(), withState(failure.what()));
        } catch (const CCmdError& error) {
            throw CliFailure(kExitFailed, withState(error.ErrorText()));
        }
    }
    // The scanner's own line of every flash read is not shown: the load's counts are.
    StatusQueueFeed feed(scanner, c.progress, false);
    const FirmwareLoadReport report = RunFirmwareLoad(c, scanner, a);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ReportFirmwareLoad(o, report);
    o["seconds"] = seconds;
    if (!report.Succeeded())
        ThrowFirmwareLoadFailure(o, report);
    if (a.autoReset)
        RestartIntoLoadedFirmware(c, scanner, a);
    o["mode"] = ModeName(scanner);
    // The identification after the reset tells whether the new firmware started.
    if (a.autoReset && scanner.DownloadMode())
        throw CliFailure(kExitFailed,
                         "The firmware is loaded and verified, but after the restart the scanner is "
                         "still in download mode (revision " +
                             Quoted(scanner.RevisionText()) + "): the new firmware did not start");
    c.out.Line("Loaded " + a.file + ": " + std::to_string(report.regions.size()) + " region" +
               (report.regions.size() == 1 ? "" : "s") + ", " + std::to_string(report.Written()) +
               " bytes written and compared in " + Seconds(seconds) + ".");
    if (checked.outsideBytes != 0)
        c.out.Line(std::to_string(report.outsideBytes) +
                   " bytes of the file lie outside the flash and were left out.");
    c.out.Line(a.autoReset
                   ? "The scanner runs its main firmware again."
                   : "The scanner runs its boot program (download mode); run \"reset\" or use --auto-reset "
                     "to start the new firmware.");
    c.session.Finish();
}

Work PreflightFirmwareLoad(const Arguments& arguments, const GlobalOptions&)
{
    FirmwareLoadArgs a;
    a.file = arguments.Text("FILE");
    a.autoReset = arguments.Flag("--auto-reset");
    a.dryRun = arguments.Flag("--dry-run");
    a.waitMs = int(arguments.Number("--wait"));
    a.timeoutMs = arguments.Given("--timeout") ? int(arguments.Number("--timeout")) : -1;
    const FirmwareImage image = CheckFile(a.file);
    RefuseWhenNothingToWrite(image, a.file);
    auto checked = std::make_shared<FirmwareImage>();
    checked->lines = image.lines;
    checked->dataBytes = image.dataBytes;
    checked->outsideBytes = image.outsideBytes;
    if (a.dryRun)
        return [a](Context& c) { DryRun(c, a.file); };
    return [a, checked](Context& c) { Load(c, a, *checked); };
}

void AddFirmwareCommands(CommandSet& set)
{
    set.Add(
        {"firmware-load",
         "Load an S-record file into the flash as the Firm Load dialog does: whole regions erased, written "
         "in "
         "1024-byte commands and read back",
         {Positional("FILE", "The S-record file (.mot)").Reads().Required(),
          Flag("--auto-reset", "Restart the scanner into its new firmware after a good load"),
          Flag("--dry-run",
               "Read and assemble the file and print what would be erased, written and compared; "
               "send nothing but the identification"),
          RestartWaitOption(
              "Milliseconds the scanner gets after each restart (the load's settle time; its final pause is "
              "half of it)"),
          ReconnectTimeoutOption()},
         PreflightFirmwareLoad});
}

} // namespace

const CommandGroup kFirmwareCommands{35, AddFirmwareCommands};

} // namespace cli
