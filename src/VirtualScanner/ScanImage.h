#pragma once

// The image data of one scan, made line by line on demand so that a full page at 600 dpi
// never has to exist in memory. Samples are computed as 12-bit values and sent either
// as their high 8 bits (8 bits per sample) or packed two samples into three bytes,
// least significant first (12 bits per sample).

#include "VirtualScanner/Optics.h"
#include "VirtualScanner/PageGenerator.h"
#include "VirtualScanner/SheetRows.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ScanImage {
public:
    enum class Kind { Page, White, Black };

    struct Setup {
        Kind kind = Kind::Page;
        uint32_t width = 0; // pixels per line
        uint32_t lines = 0;
        int bitsPerSample = 8; // 8 or 12
        int components = 1;    // 1 gray, 3 colour
        int sides = 1;         // 2 for a duplex scan
        bool flatbed = false;
        uint32_t xResolution = 600;
        uint32_t lineResolution = 600; // lines per inch down the sheet
        // What the sheet of a page shows; none: plain paper.
        std::shared_ptr<const PageGenerator> sheet;
        uint32_t leftSensorPixel = 0;     // first pixel of the line on the 600 dpi sensor
        uint32_t topDarkLines = 0;        // lines before the leading edge of the sheet
        uint32_t bottomDarkLines = 0;     // lines after its trailing edge
        std::array<uint8_t, 32> anapro{}; // front-end values in force for the capture
        std::vector<uint32_t> deadPixels;
        OpticsFaults optics;
        uint32_t seed = 1;
        uint64_t scanNumber = 0;
        // The sheet drawn row by row for the layout of a feeder page; when set, a page line
        // is its row plus the table noise (the flatbed and the captures draw every sample).
        std::shared_ptr<SheetRows> rows;
    };

    explicit ScanImage(Setup setup);

    // Bytes of one line: components x ((sides x bits x width + 15) rounded down to 16) / 8.
    uint64_t BytesPerLine() const { return m_bytesPerLine; }
    uint64_t TotalBytes() const { return m_bytesPerLine * m_setup.lines; }
    Kind ImageKind() const { return m_setup.kind; }
    void Read(uint64_t offset, size_t length, uint8_t* out);

private:
    uint16_t Sample(int side, int component, int channel, uint32_t x, uint32_t line) const;
    // Builds all BytesPerLine() bytes of a line into dst.
    void BuildLine(uint32_t line, uint8_t* dst);
    void BuildPageLine(uint32_t line, uint8_t* dst);
    uint32_t SensorPixel(uint32_t x) const;

    Setup m_setup;
    OpticsModel m_optics;
    uint64_t m_bytesPerLine = 0;
    uint64_t m_componentBytes = 0;
    std::vector<uint8_t> m_line;
    int64_t m_lineIndex = -1;
    uint64_t m_lineKey = 0; // noise seed of the line being built
    std::vector<uint16_t> m_samples;
};
