#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A scanned page as the page scan delivers it: lines top to bottom, each bytesPerLine
// bytes, in one block.
struct PageImage {
    int32_t width = 0; // pixels per line
    int32_t lines = 0;
    int32_t bytesPerLine = 0;
    int32_t bitsPerSample = 0;
    int32_t samplesPerPixel = 0;
    std::vector<uint8_t> pixels;

    const uint8_t* Line(int32_t y) const { return pixels.data() + size_t(y) * size_t(bytesPerLine); }
    bool Empty() const { return lines == 0; }
};
