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
    int32_t code = 0; // MotReaderErrorCode
    std::string text; // MotReaderErrorText(code)
};

struct MotSummary {
    int32_t lines = 0;                // lines in the file
    int64_t dataBytes = 0;            // sum of DataLength() over all lines, good or bad
    std::vector<MotEntryUse> entries; // entries touched by good lines, in table order
    uint64_t outsideBytes = 0;        // addresses of good lines outside every entry
    uint64_t repeatedBytes = 0;       // bytes of good lines at an address an earlier line gave
    std::vector<MotLineError> errors; // lines that fail to decode, in file order
};

// Loads and decodes the file. Bytes of a line that fails to decode count only in
// dataBytes. Per entry and outside the map every address counts once, however many
// lines give it; the bytes given again count in repeatedBytes.
// Throws MotFileOpenError when the file cannot be read.
MotSummary SummarizeMotFile(const std::string& path, const CFlashMap& map = CFlashMap::Standard());
