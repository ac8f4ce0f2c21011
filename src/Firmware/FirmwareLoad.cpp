#include "Firmware/FirmwareLoad.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "Bytes/Hex.h"
#include "Firmware/FirmwareImage.h"
#include "Firmware/MotFile.h"
#include "Scanner/ScannerCommands.h"

#include <algorithm>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
using namespace FirmwareLoadCode;

constexpr int32_t kChunk = CScannerCommands::kFlashChunk;

void PushText(MessageQueue& queue, int32_t target, const char* english)
{
    queue.Push(std::make_unique<TextItem>(target, Translate(english)));
}

void PushPair(MessageQueue& queue, int32_t id, int64_t value)
{
    // A pair item is given 32 bits, so a larger value is capped at INT32_MAX instead of turning
    // negative.
    queue.Push(std::make_unique<PairItem>(id, int32_t(std::min<int64_t>(value, INT32_MAX))));
}

// The writer's stop on request: handled like a command error, without one.
struct CancelledByRequest {};

// A file that could not be read (or its reading ran out of memory): detail says why.
FirmwareLoadReport NotLoadedReport(const std::string& detail)
{
    FirmwareLoadReport r;
    r.outcome = FirmwareLoadOutcome::FileNotOpened;
    r.message = "Failure Loading\n\n" + detail;
    r.caption = "HostTool";
    return r;
}

FirmwareLoadReport BadLineReport(const std::string& path, const MotBadLine& e)
{
    FirmwareLoadReport r;
    r.outcome = FirmwareLoadOutcome::BadLine;
    r.badLine = e.line;
    r.message = Translate("The file cannot be loaded:") + " " + path + ", " + e.message + ".\n" +
                Translate("Nothing was written.");
    return r;
}

} // namespace

std::optional<FirmwareLoadReport> CheckFirmwareFile(const std::string& path, const CFlashMap& map)
{
    try {
        const FirmwareImage image = AssembleFirmware(path, map);
        if (image.regions.empty()) {
            FirmwareLoadReport r;
            r.outcome = FirmwareLoadOutcome::NoFlashData;
            r.lines = image.lines;
            r.dataBytes = image.dataBytes;
            r.outsideBytes = image.outsideBytes;
            const std::string why = image.outsideBytes != 0
                                        ? Translate("none of its data bytes lies in the scanner's flash") +
                                              " (" + std::to_string(image.outsideBytes) + ")"
                                        : Translate("it holds no S-record data (no S1, S2 or S3 line)");
            r.message = Translate("The file cannot be loaded:") + " " + path + ": " + why + ".\n" +
                        Translate("Nothing was written.");
            return r;
        }
    } catch (const MotFileOpenError& e) {
        return NotLoadedReport(e.message);
    } catch (const MotBadLine& e) {
        return BadLineReport(path, e);
    } catch (const std::exception& e) {
        // Out of memory, most likely: as the load reports it.
        return NotLoadedReport(e.what());
    }
    return std::nullopt;
}

bool FirmwareLoadReport::FlashChanged() const
{
    return guardedErase.has_value() || std::any_of(regions.begin(), regions.end(),
                                                   [](const auto& r) { return r.erased || r.written != 0; });
}

uint64_t FirmwareLoadReport::Written() const
{
    uint64_t n = 0;
    for (const FirmwareRegionReport& r : regions)
        n += r.written;
    return n;
}

uint64_t FirmwareLoadReport::Compared() const
{
    uint64_t n = 0;
    for (const FirmwareRegionReport& r : regions)
        n += r.compared;
    return n;
}

std::string FlashStateText(const FirmwareLoadReport& report)
{
    if (!report.FlashChanged())
        return "the flash is untouched";
    if (std::all_of(report.regions.begin(), report.regions.end(),
                    [](const FirmwareRegionReport& r) { return r.compared == r.size; }))
        return std::to_string(report.regions.size()) + " region" + (report.regions.size() == 1 ? "" : "s") +
               " written and verified";
    std::string text;
    for (const FirmwareRegionReport& r : report.regions) {
        std::string state;
        if (r.compared == r.size)
            state = "written and verified";
        else if (r.written == r.size)
            state = r.compared != 0
                        ? "written, " + std::to_string(r.compared) + " bytes verified before the failure"
                        : "written, not verified";
        else if (r.written != 0)
            state =
                "erased, " + std::to_string(r.written) + " of " + std::to_string(r.size) + " bytes written";
        else if (r.erased)
            state = "erased";
        else
            continue;
        text += (text.empty() ? "" : "; ") + std::string("entry ") + std::to_string(r.entry) + " at " +
                Hex32(r.start) + ": " + state;
    }
    size_t untouched = 0;
    for (const FirmwareRegionReport& r : report.regions)
        untouched += !r.erased && r.written == 0 ? 1 : 0;
    if (untouched != 0)
        text += "; " + std::to_string(untouched) + " more region" + (untouched == 1 ? " is" : "s are") +
                " untouched";
    return text;
}

CFirmwareLoad::CFirmwareLoad(CScannerCommands& scanner, std::string path, FirmwareLoadTimes times)
    : m_scanner(scanner), m_path(std::move(path)), m_times(times)
{
}

CFirmwareLoad::~CFirmwareLoad()
{
    // The cancel comes first, or the join could last until the load had run its full course. Both
    // threads use this object and must end before it goes away.
    Cancel();
    Join();
}

void CFirmwareLoad::Start()
{
    if (Started())
        return;
    m_startTime = Clock::now();
    m_worker = std::thread([this] { RunWorker(); });
}

void CFirmwareLoad::Join()
{
    if (m_worker.joinable())
        m_worker.join();
}

void CFirmwareLoad::Cancel()
{
    m_cancel.store(true);
}

std::optional<CCmdError> CFirmwareLoad::WriterError() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_writerError;
}

FirmwareLoadReport CFirmwareLoad::Report() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    FirmwareLoadReport report = m_report;
    if (report.outcome == FirmwareLoadOutcome::Running && m_worker.joinable())
        report.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_startTime);
    return report;
}

bool CFirmwareLoad::SleepUntil(Clock::time_point deadline)
{
    return m_scanner.Clock().SleepUntil(deadline, [this] { return m_cancel.load(); });
}

FirmwareRegionReport* CFirmwareLoad::RegionAt(uint32_t address)
{
    for (FirmwareRegionReport& r : m_report.regions) {
        // The sum is made in 64 bits: a region at 0xFFFF0000 of size 0x10000 ends at 0x100000000,
        // which would be 0 in 32 bits and match no address.
        if (address >= r.start && uint64_t{address} < uint64_t{r.start} + r.size)
            return &r;
    }
    return nullptr;
}

// The change runs with m_lock held, so it must not call anything that takes the lock again, such
// as Report. An address outside every region changes nothing.
void CFirmwareLoad::Note(uint32_t address, const std::function<void(FirmwareRegionReport&)>& change)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (FirmwareRegionReport* region = RegionAt(address))
        change(*region);
}

void CFirmwareLoad::RunWorker()
{
    int result = 0;
    try {
        result = Work();
    } catch (const std::exception& e) {
        // Out of memory, most likely. A writer already started gets its end item, so it
        // stops at the latest when it reaches it.
        if (m_writer.joinable()) {
            Cancel();
            m_writerQueue.Push(std::make_unique<EndMarkerItem>());
            m_writer.join();
        }
        result = Fail(FirmwareLoadOutcome::FileNotOpened, std::string("Failure Loading\n\n") + e.what(),
                      "HostTool");
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_report.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_startTime);
    }
    // The result is stored before the ended flag, so whoever sees Ended() true also reads the
    // final result.
    m_result.store(result);
    m_ended.store(true);
}

// Returns 0, the failed result, so that Work can end with it in one statement. The report is
// filled before the end item is pushed, so a display that pops the item finds the outcome in
// place.
int CFirmwareLoad::Fail(FirmwareLoadOutcome outcome, std::string message, std::string caption)
{
    LogPrintf("Firmware load failed: %s\n", message.c_str());
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_report.outcome = outcome;
        m_report.message = std::move(message);
        m_report.caption = std::move(caption);
        if (outcome == FirmwareLoadOutcome::NotReconnected)
            m_report.failedStep = "reconnect";
    }
    // The display learns that the load is over.
    m_displayQueue.Push(std::make_unique<EndMarkerItem>());
    return 0;
}

int CFirmwareLoad::Work()
{
    PushText(m_displayQueue, kWriteStatus, "Reading file...");

    // The file is read twice: once for the bars' first range, which the display shows
    // while the regions are assembled, and once to assemble them. Neither pass keeps the
    // file in memory.
    const auto notLoaded = [this](const MotFileOpenError& e) {
        const FirmwareLoadReport r = NotLoadedReport(e.message);
        return Fail(r.outcome, r.message, r.caption);
    };
    const auto badLine = [this](const MotBadLine& e) {
        const FirmwareLoadReport r = BadLineReport(m_path, e);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_report.badLine = r.badLine;
        }
        return Fail(r.outcome, r.message);
    };
    int64_t total = 0;
    try {
        total = CountMotData(m_path);
    } catch (const MotFileOpenError& e) {
        return notLoaded(e);
    } catch (const MotBadLine& e) {
        return badLine(e);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_report.dataBytes = total;
    }
    PushPair(m_displayQueue, kSetTotal, (total + 8191) / 8192 * 8192);

    // The scanner needs its time after the restart into the boot program; the regions
    // are assembled meanwhile.
    const Clock::time_point settled = m_scanner.Clock().Now() + m_times.settle;

    const CFlashMap map = m_scanner.FlashMap();
    if (map.IsEmpty())
        return Fail(FirmwareLoadOutcome::NoFlashMap,
                    Translate("The scanner has no flash map: it has not been identified.") + "\n" +
                        Translate("Nothing was written."));
    FirmwareImage image;
    try {
        image = AssembleFirmware(m_path, map);
    } catch (const MotFileOpenError& e) {
        return notLoaded(e);
    } catch (const MotBadLine& e) {
        return badLine(e);
    }

    uint64_t writeTotal = 0;
    std::vector<std::unique_ptr<CMemoryBlock>> compareList;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_report.lines = image.lines;
        m_report.dataBytes = image.dataBytes;
        m_report.outsideBytes = image.outsideBytes;
        for (FirmwareRegion& region : image.regions) {
            const CMemoryBlock& block = *region.block;
            m_report.regions.push_back({region.entry, block.Address(), block.Size(), region.fileBytes});
            writeTotal += block.Size();
        }
        m_report.writeTotal = writeTotal;
    }
    for (FirmwareRegion& region : image.regions) {
        compareList.push_back(std::make_unique<CMemoryBlock>(*region.block));
        PushText(m_writerQueue, kWriteStatus, "Writing data...");
        m_writerQueue.Push(std::move(region.block));
    }

    if (!SleepUntil(settled) || m_cancel.load())
        return Fail(FirmwareLoadOutcome::Cancelled,
                    Translate("The firmware load was stopped.") + "\n" + Translate("Nothing was written."));

    // A fresh connection: a handle from before the restart, or from before the device
    // dropped off the bus, would fail every command.
    try {
        // A cancel ends the wait for the scanner; nothing has been sent to it yet.
        RestartWaits waits;
        waits.settle = std::chrono::milliseconds(0);
        waits.bound = m_times.reconnectBound;
        waits.checkAnswer = true;
        ScannerRestart reconnect(m_scanner, RestartInto::BootProgram, waits);
        reconnect.SetStop([this] { return m_cancel.load(); });
        reconnect.Reconnect();
        reconnect.ThrowUnlessConnected();
    } catch (const CWaitStopped&) {
        return Fail(FirmwareLoadOutcome::Cancelled,
                    Translate("The firmware load was stopped.") + "\n" + Translate("Nothing was written."));
    } catch (const CCmdError& error) {
        return Fail(FirmwareLoadOutcome::NotReconnected,
                    error.ErrorText() + "\n" + Translate("Nothing was written."));
    }

    // From here on the writer alone uses the scanner.
    m_writer = std::thread([this] { RunWriter(); });
    PushPair(m_displayQueue, kSetTotal, int64_t(writeTotal));
    PushText(m_writerQueue, kWriteStatus, "Write data completed.");
    m_writerQueue.Push(std::make_unique<PhaseMarkerItem>());
    PushText(m_writerQueue, kCompareStatus, "Compare data...");
    for (auto& block : compareList)
        m_writerQueue.Push(std::move(block));
    PushText(m_writerQueue, kCompareStatus, "Compare data completed.");
    m_writerQueue.Push(std::make_unique<EndMarkerItem>());
    m_writer.join();

    std::lock_guard<std::mutex> guard(m_lock);
    return m_writerResult;
}

// Looks through the waiting blocks for one that starts in the guarded area and erases there before
// any write. The block stays in the queue, and WriteBlock erases its region again in its turn.
void CFirmwareLoad::GuardedAreaErase()
{
    const CFlashMap& map = m_scanner.FlashMap();
    std::optional<uint32_t> address;
    m_writerQueue.Inspect([&](const MessageItem& item) {
        if (item.Kind() != MessageKind::MemoryBlock)
            return true;
        const auto& block = static_cast<const CMemoryBlock&>(item);
        if (!map.InGuardedArea(block.Address()))
            return true;
        address = block.Address();
        return false;
    });
    if (!address)
        return;
    // Noted before it is sent: an erase whose answer is lost may still have been done.
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_report.guardedErase = address;
    }
    Note(*address, [](FirmwareRegionReport& r) { r.erased = true; });
    // Step and address are set before the command, so that if it throws, RunWriter can report
    // which one failed.
    m_step = "erase";
    m_stepAddress = *address;
    m_scanner.EraseFlash(*address);
}

void CFirmwareLoad::WriteBlock(const CMemoryBlock& block)
{
    Note(block.Address(), [](FirmwareRegionReport& r) { r.erased = true; });
    m_step = "erase";
    m_stepAddress = block.Address();
    m_scanner.EraseFlash(block.Address());
    m_step = "write";
    const int32_t size = int32_t(block.Size());
    for (int32_t offset = 0; offset < size; offset += kChunk) {
        // The last chunk may be shorter: with a chunk of 4096, a block of 10000 bytes would go out
        // as 4096, 4096 and 1808.
        const int32_t length = std::min(size - offset, kChunk);
        const uint32_t address = block.Address() + uint32_t(offset);
        m_stepAddress = address;
        m_scanner.WriteFlashQuiet(address, block.Data() + offset, length);
        // Counted only after the command has returned, so after a failure the report holds just
        // the chunks whose write succeeded.
        Note(address, [length](FirmwareRegionReport& r) { r.written += uint32_t(length); });
        LogPrintf("Address : %Xh\n", address);
        PushPair(m_displayQueue, kWrittenBytes, length);
    }
}

void CFirmwareLoad::CompareBlock(const CMemoryBlock& block)
{
    // Every chunk is a flash read with its own progress line; their label is translated
    // once for the region.
    const std::string label = CScannerCommands::FlashLabel(false);
    const int32_t size = int32_t(block.Size());
    for (int32_t offset = 0; offset < size; offset += kChunk) {
        const int32_t length = std::min(size - offset, kChunk);
        const uint32_t address = block.Address() + uint32_t(offset);
        CMemoryBlock chunk(address, nullptr, uint32_t(length));
        m_step = "compare";
        m_stepAddress = address;
        m_scanner.ReadFlash(chunk, label);
        if (std::memcmp(chunk.Data(), block.Data() + offset, size_t(length)) != 0) {
            int32_t at = 0;
            while (chunk.Data()[at] == block.Data()[offset + at])
                ++at;
            m_stepAddress = address + uint32_t(at);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_report.mismatchAddress = address + uint32_t(at);
            }
            throw CCmdError(Translate("Data Compare Error"));
        }
        Note(address, [length](FirmwareRegionReport& r) { r.compared += uint32_t(length); });
        PushPair(m_displayQueue, kComparedBytes, length);
    }
}

void CFirmwareLoad::RunWriter()
{
    std::unique_ptr<MessageItem> item;
    bool failed = false;
    try {
        if (m_scanner.MainFirmware())
            GuardedAreaErase();
        bool comparing = false;
        for (;;) {
            item = m_writerQueue.PopWait();
            const MessageKind kind = item->Kind();
            if (kind == MessageKind::MemoryBlock) {
                // A safe point: the regions before this one are done.
                if (m_cancel.load())
                    throw CancelledByRequest{};
                const auto& block = static_cast<const CMemoryBlock&>(*item);
                if (comparing)
                    CompareBlock(block);
                else
                    WriteBlock(block);
            } else if (kind == MessageKind::Phase) {
                comparing = true;
            } else if (kind == MessageKind::End) {
                m_displayQueue.Push(std::move(item));
                break;
            } else {
                m_displayQueue.Push(std::move(item));
            }
            item.reset();
        }
    } catch (const CCmdError& error) {
        failed = true;
        std::lock_guard<std::mutex> guard(m_lock);
        m_writerError = error;
        m_report.outcome = FirmwareLoadOutcome::WriterFailed;
        m_report.message = error.ErrorText();
        if (*m_step != '\0') {
            m_report.failedStep = m_step;
            m_report.failedAddress = m_stepAddress;
        }
    } catch (const CancelledByRequest&) {
        failed = true;
        std::lock_guard<std::mutex> guard(m_lock);
        m_report.outcome = FirmwareLoadOutcome::Cancelled;
        m_report.message = Translate("The firmware load was stopped.");
    } catch (const std::exception& e) {
        failed = true;
        std::lock_guard<std::mutex> guard(m_lock);
        m_writerError = CCmdError(e.what());
        m_report.outcome = FirmwareLoadOutcome::WriterFailed;
        m_report.message = e.what();
    }
    if (failed) {
        item.reset();
        LogPrintf("Firmware load failed: %s\n", Report().message.c_str());
        m_writerQueue.DrainUntil(MessageKind::End);
        m_displayQueue.Push(std::make_unique<EndMarkerItem>());
        std::lock_guard<std::mutex> guard(m_lock);
        m_writerResult = 0;
        return;
    }
    // The scanner finishes storing the last region.
    m_scanner.Clock().SleepFor(m_times.writerPause);
    std::lock_guard<std::mutex> guard(m_lock);
    m_report.outcome = FirmwareLoadOutcome::Succeeded;
    m_writerResult = 1;
}

namespace {

RestartWaits LoadRestartWaits(const FirmwareLoadTimes& times)
{
    RestartWaits waits;
    waits.settle = times.restart;
    waits.bound = times.reconnectBound;
    return waits;
}

} // namespace

void SwitchToDownloadMode(CScannerCommands& scanner, const FirmwareLoadTimes& times,
                          std::function<bool()> stop)
{
    RestartWaits waits = LoadRestartWaits(times);
    waits.checkAnswer = true;
    RestartScanner(scanner, RestartInto::BootProgram, waits, std::move(stop));
}

void RestartIntoMainFirmware(CScannerCommands& scanner, const FirmwareLoadTimes& times,
                             std::function<bool()> stop)
{
    RestartScanner(scanner, RestartInto::MainFirmware, LoadRestartWaits(times), std::move(stop));
}
