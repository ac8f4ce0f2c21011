// Write-back of the adjustment data file into the scanner's flash at 0x80000, with the
// scanner in its boot program, and its verification.
#include "Calibration/Scanner.h"

#include "Scanner/ScannerRestart.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "Base/SafeFile.h"
#include "Calibration/AdjustmentFile.h"
#include "DeviceLink/CmdError.h"
#include "Scanner/MemoryBlock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kAdjustDataAddress = AdjustmentTable::kAddress;
constexpr std::chrono::milliseconds kBootWait(2000);
constexpr std::chrono::milliseconds kReadBackWait(4000);

std::string SystemText(int error)
{
    std::string text = std::strerror(error);
    if (text.size() > 255)
        text.resize(255);
    return text;
}

// The whole file, or an error naming what went wrong.
std::vector<uint8_t> ReadAdjustDataFile(const std::string& path)
{
    // A fixed name in the temporary folder: only a file of the user's own, never a link.
    OwnFile file;
    struct stat st {};
    if (!file.Open(path, OwnFile::Use::ReadOwn) || !file.Stat(st))
        throw CCmdError(SystemText(file.Error()));
    const int fd = file.Fd();
    LogPrintf("AdjDataFile read OK\r\n");
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
        buffer.clear();
    }
    if (buffer.empty())
        throw CCmdError("no memory");
    LogPrintf("make AdjData OK\r\n");
    size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    if (done < buffer.size())
        throw CCmdError("adjust data file is not be read");
    LogPrintf("read AdjDataFile OK\r\n");
    return buffer;
}

} // namespace

void CScanner::EraseFlashRegions(const CMemoryBlock& block)
{
    // Every region the block touches is erased once, from its start: the file is longer
    // than one region, and a region left programmed would keep the old bits.
    uint64_t at = block.Address();
    const uint64_t end = block.End();
    while (at < end) {
        const int32_t entry = m_flashMap->EntryContaining(uint32_t(at));
        if (entry < 0) {
            char text[96];
            std::snprintf(text, sizeof text, "Address 0x%08llX is outside the flash map.",
                          (unsigned long long)at);
            throw CCmdError(text);
        }
        const uint32_t start = m_flashMap->Start(entry);
        EraseFlash(start);
        at = uint64_t(start) + m_flashMap->Size(entry);
    }
}

void CScanner::WriteAdjustDataToScanner(const std::string& path, const std::vector<uint8_t>* expected)
{
    LogPrintf("CScanner::WriteAdjustDataToScanner Start\r\n");
    if (!DownloadMode()) {
        LogPrintf("change boot mode\r\n");
        PostStatus("Change Boot Mode...");
        // The wait for the boot program is not stopped halfway: a stop asked for meanwhile
        // ends the run once the scanner is connected again, before anything is written.
        RestartWaits waits;
        waits.settle = kBootWait;
        waits.checkAnswer = true;
        RestartScanner(*this, RestartInto::BootProgram, waits);
        LogPrintf("change boot mode OK\r\n");
        if (m_calibrationState.m_observer)
            m_calibrationState.m_observer->SafePoint();
    }
    PostStatus("Touch Scanner...");
    TestUnitReadyQuiet();
    LogPrintf("touch scanner OK\r\n");

    const std::vector<uint8_t> data = ReadAdjustDataFile(path);
    if (expected && data != *expected) {
        LogPrintf("AdjDataFile differs from the data of this run (%zu / %zu bytes)\r\n", data.size(),
                  expected->size());
        throw CCmdError(Translate("The adjustment data file was changed after it was written:") + " " + path);
    }

    PostStatus("Write Flash ...");
    const CMemoryBlock written(kAdjustDataAddress, data.data(), uint32_t(data.size()));
    EraseFlashRegions(written);
    WriteFlash(written);
    LogPrintf("write flash OK\r\n");

    PostStatus("Read Flash ...");
    CMemoryBlock readBack(kAdjustDataAddress, nullptr, uint32_t(data.size()));
    Clock().SleepFor(kReadBackWait);
    ReadFlash(readBack);
    LogPrintf("read flash OK\r\n");

    PostStatus("Compare data...");
    if (!written.SameContents(readBack))
        throw CCmdError("adjust data file doesn't correspond with read data");
    LogPrintf("CScanner::WriteAdjustDataToScanner End\r\n");
}
