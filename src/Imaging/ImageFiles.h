#pragma once

#include <cstdint>
#include <string>

// The image file writers: uncompressed BMP (8-bit gray with a gray-ramp palette, 24-bit
// colour) and TIFF (16-bit gray, 48-bit colour), each written in one pass, one write per
// line. Line 0 of a buffer is the top line of the image; stride is the distance in bytes
// from one buffer line to the next. Both return 0 when the whole file was written and -1
// when it could not be created or a write failed part-way; the file is replaced whole
// (FileWriter), so a failure leaves what the name held.

// bitsPerPixel 8 or 24; a 24-bit pixel is blue, green, red as the caller holds it.
int WriteBmp(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height, int32_t resolution,
             int32_t bitsPerPixel, int32_t stride);

// bitsPerPixel 16 (gray) or 48 (three samples per pixel, in the caller's order).
// Samples are 16-bit and written little-endian.
int WriteTiff(const std::string& path, const uint16_t* samples, int32_t width, int32_t height, int32_t stride,
              int32_t resolution, int32_t bitsPerPixel);

// An 8-bit gray page image of the page-scan pipeline, as the 8-bit BMP with the image
// size filled in, no resolution and all 256 colours important. True when written.
bool WritePageBmp(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height, int32_t stride);
