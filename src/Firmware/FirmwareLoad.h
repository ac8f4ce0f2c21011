#pragma once

// The firmware load: an S-record file into the scanner's flash, region by region, every
// region read back and compared. Three threads share the job: the caller's (which drains
// the display queue), a load worker that reads the file, assembles the regions and
// sequences the job, and a writer that sends every erase, write and read command. The
// Firm Load dialog and the command line both run it and only draw what it reports.

#include "DeviceLink/CmdError.h"
#include "Scanner/MessageQueue.h"
#include "Scanner/ScannerRestart.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CFlashMap;
class CMemoryBlock;
class CScannerCommands;

// Codes of the items on the display queue: progress pairs (id, value) and text targets.
namespace FirmwareLoadCode {
inline constexpr int32_t kWrittenBytes = 49;  // value: bytes of one chunk written
inline constexpr int32_t kComparedBytes = 51; // value: bytes of one chunk read back and found equal
inline constexpr int32_t kSetTotal = 52;      // value: the maximum of both bars
inline constexpr int32_t kWriteStatus = 56;   // text of the write phase's status line
inline constexpr int32_t kCompareStatus = 57; // text of the compare phase's status line
} // namespace FirmwareLoadCode

// The fixed waits of a load, on the scanner's clock. The scanner needs them.
struct FirmwareLoadTimes {
    // After a boot or reset command, before the reconnect.
    std::chrono::milliseconds restart{4000};
    // From the start of the block assembly to the reconnect in the boot program.
    std::chrono::milliseconds settle{4000};
    // After the last region compared, before the load counts as done.
    std::chrono::milliseconds writerPause{2000};
    // How long the reconnects keep trying, from the restart command ("Reconnect Timeout").
    std::chrono::milliseconds reconnectBound = ReconnectTimeout();
};

enum class FirmwareLoadOutcome {
    Running,
    Succeeded,
    FileNotOpened,  // the file cannot be opened or read
    BadLine,        // a line fails to decode (or is far too long)
    NoFlashMap,     // the scanner has no flash map: it was never identified
    NotReconnected, // the reconnect before writing failed
    WriterFailed,   // an erase, write or read failed, or a region read back differs
    Cancelled,      // stopped on request at a safe point
};

// What became of one flash region that the file touches.
struct FirmwareRegionReport {
    int32_t entry = 0;      // flash map entry
    uint32_t start = 0;     // its address
    uint32_t size = 0;      // its size: the bytes written and compared
    uint32_t fileBytes = 0; // bytes of the file that fall into it
    bool erased = false;    // an erase of the region was sent (it may have been done even if it failed)
    uint32_t written = 0;   // bytes written since
    uint32_t compared = 0;  // bytes read back and found equal
};

struct FirmwareLoadReport {
    FirmwareLoadOutcome outcome = FirmwareLoadOutcome::Running;
    // The failure as the user is told it, with its message-box caption (empty: the
    // program's); empty while running and on success.
    std::string message;
    std::string caption;
    int64_t lines = 0;         // lines of the file (once assembled)
    int64_t dataBytes = 0;     // sum of the data lengths of the file's lines
    uint64_t writeTotal = 0;   // bytes of all regions to be written
    uint64_t outsideBytes = 0; // bytes of the file outside every region
    int64_t badLine = 0;       // BadLine: 1-based number of the first bad line
    // The extra erase of the guarded area before writing, when one was sent.
    std::optional<uint32_t> guardedErase;
    // WriterFailed by a compare: the first address whose byte differs.
    std::optional<uint32_t> mismatchAddress;
    // WriterFailed: the step under way ("erase", "write" or "compare") and the address of
    // its command (for a mismatch, the first differing byte); NotReconnected: "reconnect".
    std::string failedStep;
    std::optional<uint32_t> failedAddress;
    std::vector<FirmwareRegionReport> regions; // in flash map order
    std::chrono::milliseconds elapsed{0};

    bool Succeeded() const { return outcome == FirmwareLoadOutcome::Succeeded; }
    // Some region was erased or written: the flash no longer holds what it held.
    bool FlashChanged() const;
    uint64_t Written() const;
    uint64_t Compared() const;
};

// What the flash holds after a load, in English, for a report: "untouched", or region by
// region what was erased, written and compared ("entry 5 at 0x00050000: erased, 20480 of
// 65536 bytes written").
std::string FlashStateText(const FirmwareLoadReport& report);

// Reads and assembles the whole file for the map before the scanner is touched: nothing
// when it can be loaded; otherwise the report of the load that would fail on it (outcome
// FileNotOpened or BadLine, with the message and caption the load gives).
std::optional<FirmwareLoadReport> CheckFirmwareFile(const std::string& path, const CFlashMap& map);

class CFirmwareLoad {
public:
    // The scanner must be connected; the load switches nothing itself before it starts
    // (SwitchToDownloadMode does that).
    CFirmwareLoad(CScannerCommands& scanner, std::string path, FirmwareLoadTimes times = {});
    // Asks for a stop and waits for the threads.
    ~CFirmwareLoad();
    CFirmwareLoad(const CFirmwareLoad&) = delete;
    CFirmwareLoad& operator=(const CFirmwareLoad&) = delete;

    // Starts the load worker. From now until Ended() the scanner belongs to the load.
    void Start();
    bool Started() const { return m_worker.joinable() || m_ended.load(); }
    // The worker has ended: Result, WriterError and the report are final. The display
    // queue then holds, at its end, an end item.
    bool Ended() const { return m_ended.load(); }
    void Join();
    // 1 when every region was written and read back equal, 0 otherwise (once ended).
    int Result() const { return m_result.load(); }

    // Progress, texts and the end item, in the order they happen; whoever drains it owns
    // what it pops.
    MessageQueue& DisplayQueue() { return m_displayQueue; }
    // The command error (or compare mismatch) that stopped the writer.
    std::optional<CCmdError> WriterError() const;
    FirmwareLoadReport Report() const;

    // Stops at the next safe point: before the writer starts nothing is written; once it
    // writes, it stops between two regions, leaving the regions done so far as they are.
    void Cancel();
    bool CancelRequested() const { return m_cancel.load(); }

private:
    void RunWorker();
    int Work();
    void RunWriter();
    void WriteBlock(const CMemoryBlock& block);
    void CompareBlock(const CMemoryBlock& block);
    void GuardedAreaErase();
    // Ends the worker as failed before anything was written.
    int Fail(FirmwareLoadOutcome outcome, std::string message, std::string caption = {});
    // Sleeps on the scanner's clock until the deadline or a cancel; false when cancelled.
    bool SleepUntil(std::chrono::steady_clock::time_point deadline);
    // The report of the region holding the address (under the lock), or null.
    FirmwareRegionReport* RegionAt(uint32_t address);
    // Changes that region's report under the lock.
    void Note(uint32_t address, const std::function<void(FirmwareRegionReport&)>& change);

    CScannerCommands& m_scanner;
    std::string m_path;
    FirmwareLoadTimes m_times;

    MessageQueue m_writerQueue;
    MessageQueue m_displayQueue;
    std::thread m_worker;
    std::thread m_writer;
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_result{0};
    std::atomic<bool> m_cancel{false};
    std::chrono::steady_clock::time_point m_startTime;

    mutable std::mutex m_lock; // the report and the writer's error
    FirmwareLoadReport m_report;
    std::optional<CCmdError> m_writerError;
    // The writer's command under way (writer thread only), for the report of a failure.
    const char* m_step = "";
    uint32_t m_stepAddress = 0;
    int m_writerResult = 0;
};

// Restarts the scanner into its boot program as the load needs it: the boot command, the
// wait of times.restart and the reconnect assuming download mode, until the boot program
// answers or the bound has passed (ScannerRestart). Throws CCmdError, and CWaitStopped
// when stop said so.
void SwitchToDownloadMode(CScannerCommands& scanner, const FirmwareLoadTimes& times = {},
                          std::function<bool()> stop = {});
// Restarts the scanner into its main firmware after a load: the reset command, the wait and
// the reconnect with full identification. Throws CCmdError (CWaitStopped when stopped).
void RestartIntoMainFirmware(CScannerCommands& scanner, const FirmwareLoadTimes& times = {},
                             std::function<bool()> stop = {});
