#pragma once

#include "Scanner/FlashMap.h"

#include <cstdint>
#include <string>
#include <vector>

// What an S-record file holds, measured against a flash map.
struct MotEntryUse {
    int32_t index = 0;  // flash map entry
    uint32_t start = 0; // its start address
    uint32_t size = 0;  // its size
    uint64_t bytes = 0; // data bytes of the file that fall into it
};

struct MotLineError {
    int32_t line = 0; // 1-based line number
    int32_t code = 0; // MotReaderErrorCode, or kMotLineTooLong and the like
    std::string text; // MotBadLine(line, code).reason
};

struct MotSummary {
    int32_t lines = 0;                // lines in the file
    int64_t dataBytes = 0;            // sum of DataLength() over all lines, good or bad
    std::vector<MotEntryUse> entries; // entries touched by good lines, in table order
    uint64_t outsideBytes = 0;        // addresses of good lines outside every entry
    uint64_t repeatedBytes = 0;       // bytes of good lines at an address an earlier line gave
    std::vector<MotLineError> errors; // lines the firmware load refuses, in file order
};

// Loads and decodes the file. Its bad lines are the ones AssembleFirmware refuses: a line
// too long, an S1, S2 or S3 record cut too short or typed in lower case, and a line that
// fails to decode. Bytes of a line that fails to decode count only in dataBytes. Per entry
// and outside the map every address counts once, however many lines give it; the bytes
// given again count in repeatedBytes.
// Throws MotFileOpenError when the file cannot be read.
MotSummary SummarizeMotFile(const std::string& path, const CFlashMap& map = CFlashMap::Standard());
