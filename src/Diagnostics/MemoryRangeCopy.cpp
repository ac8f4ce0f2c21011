#include "Diagnostics/MemoryRangeCopy.h"

#include "Calibration/Scanner.h"

#include <algorithm>

uint32_t MemoryRangeCopy::ReadLength(uint64_t remaining)
{
    if (remaining >= kReadSize)
        return kReadSize;
    // Rounds up to a multiple of 32: 1 gives 32, 44 gives 64, 250 gives 256.
    return uint32_t((remaining + kAlignment - 1) / kAlignment * kAlignment);
}

MemoryRangeCopyResult MemoryRangeCopy::Run(CScanner& scanner, uint32_t start, uint32_t end, const Sink& sink,
                                           const StopCheck& stop, const Progress& progress)
{
    MemoryRangeCopyResult result;
    const uint64_t total = end > start ? uint64_t(end) - start : 0;
    uint64_t address = start;
    ByteBuffer buffer;
    while (result.copied < total) {
        if (stop && stop()) {
            result.stopped = true;
            break;
        }
        const uint64_t remaining = total - result.copied;
        const uint32_t length = ReadLength(remaining);
        buffer.Resize(int32_t(length));
        try {
            scanner.ReadMemory(uint32_t(address), buffer);
        } catch (const CCmdError& error) {
            result.error = error;
            break;
        }
        // A range of 300 bytes takes two reads: 256 bytes, then 64 for the 44 left, of which 44
        // are kept.
        const size_t keep = size_t(std::min<uint64_t>(remaining, length));
        if (!sink(buffer.Data(), keep)) {
            result.sinkFailed = true;
            break;
        }
        result.copied += keep;
        address += length;
        if (progress)
            progress(result.copied, total);
    }
    return result;
}
