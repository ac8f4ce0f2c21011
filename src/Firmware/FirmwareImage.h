#pragma once

#include "Scanner/FlashMap.h"
#include "Scanner/MemoryBlock.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Lines longer than this are not S-records of any tool and are refused as such.
inline constexpr size_t kMotMaxLineLength = 1 << 20;

// The first line of an S-record file that cannot be used: a reader error of the line
// (MotReaderErrorCode), a line longer than kMotMaxLineLength (code kMotLineTooLong), or a
// data record that the reader would pass over as carrying nothing: one too short to hold
// its count, address and checksum (kMotTruncatedRecord), or one whose type letter is a
// lower-case "s" (kMotLowerCaseType).
inline constexpr int32_t kMotLineTooLong = 100;
inline constexpr int32_t kMotTruncatedRecord = 101;
inline constexpr int32_t kMotLowerCaseType = 102;
struct MotBadLine : std::exception {
    MotBadLine(int64_t lineNumber, int32_t readerCode);
    const char* what() const noexcept override { return message.c_str(); }
    int64_t line;
    int32_t code;
    std::string reason;  // "checksum mismatch"
    std::string message; // "line 12: checksum mismatch"
};

// kMotTruncatedRecord or kMotLowerCaseType for an S1, S2 or S3 line that the reader would
// pass over as carrying nothing; 0 for every other line.
int32_t MotDataRecordProblem(std::string_view line);

// One flash region touched by the file: the whole region as it is to be written, 0xFF
// where the file has no data.
struct FirmwareRegion {
    int32_t entry = 0;      // flash map entry
    uint32_t fileBytes = 0; // bytes of the file copied into it (bytes given twice count twice)
    std::unique_ptr<CMemoryBlock> block;
};

struct FirmwareImage {
    int64_t lines = 0;
    int64_t dataBytes = 0;               // sum of the data lengths of all lines
    uint64_t outsideBytes = 0;           // bytes of the file outside every region
    std::vector<FirmwareRegion> regions; // in flash map order
    uint64_t RegionBytes() const;
};

// Sum of the data lengths of the file's lines, without converting any data. Throws
// MotFileOpenError, and MotBadLine for a line that is too long.
int64_t CountMotData(const std::string& path);

// Reads the file line by line and builds the regions of the map that it touches: each
// region starts as all 0xFF, every line is decoded once and copied into every region it
// overlaps, a line spanning two regions into both, and a later line overwrites an earlier
// one at the same address. Every line is checked; the first that fails to decode, and the
// first S1, S2 or S3 record cut too short or typed "s1", "s2", "s3", throws MotBadLine, so
// a bad file yields no region at all. Also throws MotFileOpenError.
FirmwareImage AssembleFirmware(const std::string& path, const CFlashMap& map);
