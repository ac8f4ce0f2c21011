#include "Imaging/ImageFiles.h"

#include "Base/SafeFile.h"

#include <array>
#include <utility>
#include <cstring>
#include <new>
#include <vector>

namespace {

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

constexpr int32_t kBmpHeaderSize = 54;
constexpr int32_t kPaletteSize = 1024;

struct BmpFields {
    uint32_t imageSize = 0;
    uint32_t pixelsPerMetre = 0;
    uint32_t importantColours = 0;
};

int WriteBmpFile(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                 int32_t bitsPerPixel, int32_t stride, const BmpFields& fields)
{
    if (width < 0 || height < 0 || (bitsPerPixel != 8 && bitsPerPixel != 24))
        return -1;
    FileWriter file;
    if (!file.Open(path))
        return -1;
    const bool gray = bitsPerPixel == 8;
    const uint32_t lineBytes = uint32_t(width) * (gray ? 1u : 3u);
    const uint32_t rowLength = (lineBytes + 3) / 4 * 4;
    const uint32_t pixelOffset = uint32_t(kBmpHeaderSize) + (gray ? uint32_t(kPaletteSize) : 0u);

    std::array<uint8_t, kBmpHeaderSize + kPaletteSize> header{};
    uint8_t* h = header.data();
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, pixelOffset + uint32_t(height) * rowLength);
    Put32(h + 10, pixelOffset);
    Put32(h + 14, 40);
    Put32(h + 18, uint32_t(width));
    Put32(h + 22, uint32_t(height));
    Put16(h + 26, 1);
    Put16(h + 28, uint32_t(bitsPerPixel));
    Put32(h + 34, fields.imageSize);
    Put32(h + 38, fields.pixelsPerMetre);
    Put32(h + 42, fields.pixelsPerMetre);
    Put32(h + 46, gray ? 256 : 0);
    Put32(h + 50, fields.importantColours);
    if (gray) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t* entry = h + kBmpHeaderSize + 4 * i;
            entry[0] = entry[1] = entry[2] = uint8_t(i);
        }
    }
    if (!file.Write(header.data(), pixelOffset))
        return -1;
    // Rows go bottom-up; the padding comes from a zeroed tail after each line's bytes.
    std::vector<uint8_t> row(rowLength, 0);
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* line = pixels + int64_t(y) * stride;
        if (rowLength == lineBytes) {
            if (!file.Write(line, lineBytes))
                return -1;
            continue;
        }
        std::memcpy(row.data(), line, lineBytes);
        if (!file.Write(row.data(), rowLength))
            return -1;
    }
    return file.Close() ? 0 : -1;
}

} // namespace

int WriteBmp(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height, int32_t resolution,
             int32_t bitsPerPixel, int32_t stride)
{
    BmpFields fields;
    fields.pixelsPerMetre = uint32_t(int64_t(resolution) * 10000 / 254);
    return WriteBmpFile(path, pixels, width, height, bitsPerPixel, stride, fields);
}

bool WritePageBmp(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height, int32_t stride)
{
    BmpFields fields;
    fields.imageSize = uint32_t(height) * ((uint32_t(width) + 3) / 4 * 4);
    fields.importantColours = 256;
    return WriteBmpFile(path, pixels, width, height, 8, stride, fields) == 0;
}

namespace {

constexpr int32_t kTiffHeaderSize = 256;

struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

// The header every TIFF starts from; the per-file fields are filled in a copy.
std::array<uint8_t, kTiffHeaderSize> TiffTemplate()
{
    std::array<uint8_t, kTiffHeaderSize> t{};
    t[0] = 'I';
    t[1] = 'I';
    Put16(&t[2], 42);
    Put32(&t[4], 8);
    Put16(&t[8], 12);
    const TiffEntry entries[12] = {
        {254, 4, 1, 0},   {256, 4, 1, 0}, {257, 4, 1, 0},   {258, 3, 1, 16},  {259, 3, 1, 1},   {262, 3, 1, 1},
        {273, 4, 1, 256}, {277, 3, 1, 1}, {279, 4, 1, 0},   {282, 5, 1, 160}, {283, 5, 1, 168}, {296, 3, 1, 2},
    };
    for (int i = 0; i < 12; ++i) {
        uint8_t* e = &t[size_t(10 + 12 * i)];
        Put16(e, entries[i].tag);
        Put16(e + 2, entries[i].type);
        Put32(e + 4, entries[i].count);
        Put32(e + 8, entries[i].value);
    }
    Put32(&t[154], 0);
    Put32(&t[164], 1);
    Put32(&t[172], 1);
    Put16(&t[224], 16);
    Put16(&t[226], 16);
    Put16(&t[228], 16);
    return t;
}

// Position of the value field of directory entry i.
constexpr size_t EntryValue(int i)
{
    return size_t(10 + 12 * i + 8);
}

} // namespace

int WriteTiff(const std::string& path, const uint16_t* samples, int32_t width, int32_t height, int32_t stride,
              int32_t resolution, int32_t bitsPerPixel)
{
    if (width < 0 || height < 0 || (bitsPerPixel != 16 && bitsPerPixel != 48))
        return -1;
    FileWriter file;
    if (!file.Open(path))
        return -1;
    const bool colour = bitsPerPixel == 48;
    const uint32_t rowLength = uint32_t(width) * (colour ? 6u : 2u);

    std::array<uint8_t, kTiffHeaderSize> h = TiffTemplate();
    Put32(&h[EntryValue(1)], uint32_t(width));
    Put32(&h[EntryValue(2)], uint32_t(height));
    if (colour) {
        Put32(&h[EntryValue(3) - 4], 3);
        Put32(&h[EntryValue(3)], 224);
        Put32(&h[EntryValue(5)], 2);
        Put32(&h[EntryValue(7)], 3);
    }
    Put32(&h[EntryValue(8)], uint32_t(height) * rowLength);
    // The resolution goes into the low 16 bits of each numerator.
    Put16(&h[160], uint32_t(resolution) & 0xFFFF);
    Put16(&h[168], uint32_t(resolution) & 0xFFFF);
    if (!file.Write(h.data(), h.size()))
        return -1;

    std::vector<uint8_t> row;
    try {
        row.resize(rowLength);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    const auto* base = reinterpret_cast<const uint8_t*>(samples);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* line = base + int64_t(y) * stride;
        std::memcpy(row.data(), line, rowLength);
        if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
            for (size_t i = 0; i + 1 < rowLength; i += 2)
                std::swap(row[i], row[i + 1]);
        }
        if (!file.Write(row.data(), rowLength))
            return -1;
    }
    return file.Close() ? 0 : -1;
}
