#pragma once

// The copy of a range of scanner memory, as the Restore dialog and the command line's
// dump make it: from start up to, not including, end, in reads of 256 bytes; a last
// piece of 256 bytes or less is read rounded up to a multiple of 32, and only the bytes
// of the range are kept.

#include "DeviceLink/CmdError.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class CScanner;

struct MemoryRangeCopyResult {
    uint64_t copied = 0;            // bytes handed to the sink
    std::optional<CCmdError> error; // the read that failed, if one did
    bool sinkFailed = false;        // the sink refused bytes (a failed write)
    bool stopped = false;           // the caller asked to stop
};

class MemoryRangeCopy {
public:
    static constexpr uint32_t kReadSize = 256;
    static constexpr uint32_t kAlignment = 32;

    // Takes the bytes of the range in order; false stops the copy.
    using Sink = std::function<bool(const uint8_t* data, size_t length)>;
    // Asked before each read: true stops at that safe point.
    using StopCheck = std::function<bool()>;
    // After each read: bytes copied so far and the length of the range.
    using Progress = std::function<void(uint64_t copied, uint64_t total)>;

    // The bytes each read asks for when remaining bytes are left.
    static uint32_t ReadLength(uint64_t remaining);

    static MemoryRangeCopyResult Run(CScanner& scanner, uint32_t start, uint32_t end, const Sink& sink,
                                     const StopCheck& stop = {}, const Progress& progress = {});
};
