#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The adjustment data file as read back: header, one record per scan mode, terminator
// (the layout that AdjustmentFileWriter writes).
struct AdjustmentFile {
    struct Record {
        uint32_t key = 0;    // (samples per pixel x bits) << 16 | resolution
        uint32_t offset = 0; // where the record starts in the file
        uint32_t next = 0;
        std::vector<uint8_t> values; // the 32-byte front-end block
        std::vector<uint8_t> frontBlack, frontWhite, backBlack, backWhite; // packed 12-bit lines
    };
    uint32_t creationTime = 0;
    uint32_t format = 0;
    std::vector<Record> records;

    // False with a text naming the first thing that does not fit (truncated header,
    // record or line, a "next" that does not point past its record, no terminator).
    static bool Parse(const std::vector<uint8_t>& bytes, AdjustmentFile& out, std::string& error);
};
