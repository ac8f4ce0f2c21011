#pragma once

#include "Calibration/AdjustmentFileWriter.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where the scanner keeps the adjustment data file: in flash from 0x80000, inside the two
// 64 KiB regions up to 0xA0000 that the write-back erases and rewrites.
namespace AdjustmentTable {
inline constexpr uint32_t kAddress = 0x80000;
inline constexpr uint32_t kAreaSize = 0x20000;

// The modes of the full sensor adjustment, in the order they run and are recorded.
struct Mode {
    int samplesPerPixel;
    int bitsPerSample;
    int resolution;
    constexpr uint32_t Key() const
    {
        return AdjustmentFileWriter::ModeKey(samplesPerPixel, bitsPerSample, resolution);
    }
};
inline constexpr Mode kModes[5] = {{1, 12, 100}, {1, 12, 200}, {1, 12, 300}, {3, 12, 100}, {3, 12, 200}};
// "gray100", "color200"; the key in hexadecimal for a key that is no mode of the table.
std::string ModeName(uint32_t key);
// "gray100", "color200": a mode by its samples per pixel and resolution.
std::string ModeName(int samplesPerPixel, int resolution);
} // namespace AdjustmentTable

// The structure of an adjustment data file (header, records, terminator), followed from
// field to field without reading the lines' contents, as far as it holds. The one walk
// behind the file reader below and the check of the table stored in the scanner.
struct AdjustmentLayout {
    enum class State {
        Complete, // every record ends where its "next" points, then the terminator
        Erased,   // the header reads 0xFF throughout: nothing is stored
        CutShort, // the structure holds up to where erased bytes (0xFF) begin: a write that stopped
        Damaged,  // a field that does not fit, and no erased flash there
    };
    struct Record {
        uint32_t key = 0;
        uint32_t offset = 0; // where the record starts
        uint32_t next = 0;
        // Front black, front white, back black, back white: byte counts and where the
        // bytes start.
        std::array<uint32_t, 4> lineBytes{};
        std::array<uint32_t, 4> lineOffset{};
    };
    State state = State::Damaged;
    uint32_t creationTime = 0;
    uint32_t format = 0;
    std::vector<Record> records; // the records that hold, in file order
    // Complete: the length of the table with its terminator. CutShort: the offset from
    // which the bytes read 0xFF. Damaged: the offset of the field that does not fit.
    uint32_t end = 0;
    // What does not hold, naming the record and the offset; empty when complete.
    std::string problem;

    // Reads length bytes at offset into `into`; the walk asks only for bytes below the
    // size it is given (the end of a file, the end of the flash area). May throw.
    using Reader = std::function<void(uint32_t offset, uint32_t length, uint8_t* into)>;
    static AdjustmentLayout Walk(uint32_t size, const Reader& read);

    // What the scanner keeps must also be a table of the full sensor adjustment: its five
    // modes in run order, the four lines of each record of one length. A complete layout
    // that is not becomes Damaged.
    void RequireFullAdjustment();
};

// The adjustment data file as read back: header, one record per scan mode, terminator
// (the layout that AdjustmentFileWriter writes).
struct AdjustmentFile {
    struct Record {
        uint32_t key = 0;    // (samples per pixel x bits) << 16 | resolution
        uint32_t offset = 0; // where the record starts in the file
        uint32_t next = 0;
        std::vector<uint8_t> values;                                       // the 32-byte front-end block
        std::vector<uint8_t> frontBlack, frontWhite, backBlack, backWhite; // packed 12-bit lines
    };
    uint32_t creationTime = 0;
    uint32_t format = 0;
    std::vector<Record> records;

    // False with a text naming the first thing that does not fit (truncated header,
    // record or line, a "next" that does not point past its record, no terminator, bytes
    // after it).
    static bool Parse(const std::vector<uint8_t>& bytes, AdjustmentFile& out, std::string& error);
};
