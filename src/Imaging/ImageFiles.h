#pragma once

#include "Base/SafeFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The image file writers: uncompressed BMP (8-bit gray with a gray-ramp palette, 24-bit
// colour) and TIFF (16-bit gray, 48-bit colour), each written in one pass, one write per
// line. Line 0 of a buffer is the top line of the image; stride is the distance in bytes
// from one buffer line to the next. Both return 0 when the whole file was written and -1
// when it could not be created or a write failed part-way; the file is replaced whole
// (FileWriter), so a failure leaves what the name held.

// bitsPerPixel 8 or 24; a 24-bit pixel is blue, green, red as the caller holds it.
int WriteBmp(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
             int32_t resolution, int32_t bitsPerPixel, int32_t stride);

// bitsPerPixel 16 (gray) or 48 (three samples per pixel, in the caller's order).
// Samples are 16-bit and written little-endian.
int WriteTiff(const std::string& path, const uint16_t* samples, int32_t width, int32_t height, int32_t stride,
              int32_t resolution, int32_t bitsPerPixel);

// An 8-bit gray page image of the page-scan pipeline, as the 8-bit BMP with the image
// size filled in, no resolution and all 256 colours important. True when written.
bool WritePageBmp(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                  int32_t stride);

// A BMP written while its lines arrive, top line first, each into its place in the file
// (a BMP's rows run bottom-up), without the whole image in memory. The file is replaced
// whole through the safe-file module: Close puts it in place once every line of the
// height it was opened with is there. Lines beyond that height make the image taller: the
// rows written move down in the file at Close, and the extra lines, held until then, go
// below them. The bytes are those of WriteBmp.
class BmpLineWriter {
public:
    // Header fields that most files leave 0.
    struct Fields {
        uint32_t imageSize = 0;
        uint32_t importantColours = 0;
    };
    // bitsPerPixel 8 (gray, with the gray-ramp palette) or 24 (blue, green, red).
    bool Open(const std::string& path, int32_t width, int32_t height, int32_t resolution,
              int32_t bitsPerPixel, Fields fields);
    bool Open(const std::string& path, int32_t width, int32_t height, int32_t resolution,
              int32_t bitsPerPixel);
    // The bytes of a line's pixels (width x 1 or 3), without the row's padding.
    size_t LineBytes() const { return m_lineBytes; }
    // Where the next line's LineBytes() bytes go; null after a failure (Close then says so).
    uint8_t* NextLine();
    // Writes what is held and the header, and puts the file in place. False (the name
    // keeps what it held) after a failure or with fewer lines than the height.
    bool Close();
    // Drops the file: the name keeps what it held.
    void Discard();
    // errno's value of the first failure (ENOMEM: no memory for the lines held).
    int Error() const { return m_error; }
    std::string ErrorText() const;

private:
    bool Flush();
    bool MoveRowsDown(size_t rows);
    bool Fail(int error);

    FileWriter m_file;
    int32_t m_width = 0, m_height = 0, m_bits = 8;
    uint32_t m_pixelsPerMetre = 0;
    Fields m_fields;
    size_t m_lineBytes = 0, m_rowBytes = 0, m_pixelOffset = 0;
    int32_t m_given = 0;
    // Lines given and not yet written, top line first: at most a window of rows.
    std::vector<uint8_t> m_window;
    int32_t m_windowFirst = 0, m_windowLines = 0, m_windowCapacity = 0;
    // The lines beyond the height, top line first, each a whole row.
    std::vector<uint8_t> m_extra;
    bool m_failed = false;
    int m_error = 0;
};
