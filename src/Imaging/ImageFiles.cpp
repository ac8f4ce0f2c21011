#include "Imaging/ImageFiles.h"

#include "Base/SafeFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// Stores the low 16 bits, low byte first; higher bits are dropped, so Put32 can pass its whole
// value for the lower half.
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
// The rows held before they are written: about 1 MiB.
constexpr size_t kWindowBytes = 1u << 20;

} // namespace

bool BmpLineWriter::Open(const std::string& path, int32_t width, int32_t height, int32_t resolution,
                         int32_t bitsPerPixel)
{
    return Open(path, width, height, resolution, bitsPerPixel, Fields());
}

bool BmpLineWriter::Fail(int error)
{
    if (!m_failed)
        m_error = error;
    m_failed = true;
    return false;
}

bool BmpLineWriter::Open(const std::string& path, int32_t width, int32_t height, int32_t resolution,
                         int32_t bitsPerPixel, Fields fields)
{
    Discard();
    m_failed = false;
    m_error = 0;
    m_given = m_windowFirst = m_windowLines = 0;
    m_extra.clear();
    if (width < 0 || height < 0 || (bitsPerPixel != 8 && bitsPerPixel != 24))
        return Fail(EINVAL);
    m_width = width;
    m_height = height;
    m_bits = bitsPerPixel;
    m_pixelsPerMetre = uint32_t(int64_t(resolution) * 10000 / 254);
    m_fields = fields;
    m_lineBytes = size_t(width) * (bitsPerPixel == 8 ? 1 : 3);
    m_rowBytes = (m_lineBytes + 3) / 4 * 4;
    m_pixelOffset = size_t(kBmpHeaderSize) + (bitsPerPixel == 8 ? size_t(kPaletteSize) : 0);
    m_windowCapacity = int32_t(std::clamp<size_t>(kWindowBytes / std::max<size_t>(m_rowBytes, 1), 1,
                                                  std::max<size_t>(size_t(height), 1)));
    try {
        m_window.assign(size_t(m_windowCapacity) * m_rowBytes, 0);
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
    return m_file.Open(path) || Fail(m_file.Error());
}

uint8_t* BmpLineWriter::NextLine()
{
    if (m_failed || !m_file.IsOpen())
        return nullptr;
    const int32_t y = m_given++;
    if (y >= m_height) {
        // Below the height: held until Close knows how many there are.
        try {
            m_extra.resize(m_extra.size() + m_rowBytes, 0);
        } catch (const std::bad_alloc&) {
            Fail(ENOMEM);
            return nullptr;
        }
        return m_extra.data() + m_extra.size() - m_rowBytes;
    }
    if (m_windowLines == m_windowCapacity && !Flush())
        return nullptr;
    if (m_windowLines == 0)
        m_windowFirst = y;
    // The window holds its rows in the file's order: its last line first.
    ++m_windowLines;
    const size_t slot = size_t(m_windowCapacity - m_windowLines);
    return m_window.data() + slot * m_rowBytes;
}

// The window's lines go to the file in one write: lines first .. first + n - 1 of the
// image are rows height - first - n .. height - first - 1 of the file, which the window
// holds in that order at its end.
bool BmpLineWriter::Flush()
{
    if (m_windowLines == 0)
        return !m_failed;
    const size_t slot = size_t(m_windowCapacity - m_windowLines);
    const size_t row = size_t(m_height - m_windowFirst - m_windowLines);
    const bool written = m_file.WriteAt(m_pixelOffset + row * m_rowBytes, m_window.data() + slot * m_rowBytes,
                                        size_t(m_windowLines) * m_rowBytes);
    // The rows' padding stays zero: only the line bytes are ever given out.
    m_windowLines = 0;
    return written || Fail(m_file.Error());
}

// Moves the rows written so far `rows` rows towards the end of the file, the last first,
// in pieces of the window's size.
bool BmpLineWriter::MoveRowsDown(size_t rows)
{
    const uint64_t begin = m_pixelOffset;
    const uint64_t shift = uint64_t(rows) * m_rowBytes;
    uint64_t end = begin + uint64_t(m_height) * m_rowBytes;
    while (end > begin) {
        const size_t n = size_t(std::min<uint64_t>(end - begin, m_window.size()));
        end -= n;
        if (!m_file.ReadAt(end, m_window.data(), n) || !m_file.WriteAt(end + shift, m_window.data(), n))
            return Fail(m_file.Error());
    }
    return true;
}

bool BmpLineWriter::Close()
{
    if (!m_file.IsOpen())
        return Fail(EBADF);
    if (!m_failed && m_given < m_height)
        Fail(EINVAL);
    if (m_failed || !Flush()) {
        m_file.Discard();
        return false;
    }
    const size_t extra = m_extra.size() / std::max<size_t>(m_rowBytes, 1);
    if (extra > 0) {
        if (!MoveRowsDown(extra)) {
            m_file.Discard();
            return false;
        }
        // The lowest line is the file's first row.
        for (size_t k = 0; k < extra; ++k) {
            const uint8_t* line = m_extra.data() + (extra - 1 - k) * m_rowBytes;
            if (!m_file.WriteAt(m_pixelOffset + k * m_rowBytes, line, m_rowBytes)) {
                Fail(m_file.Error());
                m_file.Discard();
                return false;
            }
        }
        m_height += int32_t(extra);
        m_extra.clear();
    }
    const bool gray = m_bits == 8;
    std::array<uint8_t, kBmpHeaderSize + kPaletteSize> header{};
    uint8_t* h = header.data();
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, uint32_t(m_pixelOffset) + uint32_t(m_height) * uint32_t(m_rowBytes));
    Put32(h + 10, uint32_t(m_pixelOffset));
    Put32(h + 14, 40);
    Put32(h + 18, uint32_t(m_width));
    Put32(h + 22, uint32_t(m_height));
    Put16(h + 26, 1);
    Put16(h + 28, uint32_t(m_bits));
    Put32(h + 34, m_fields.imageSize);
    Put32(h + 38, m_pixelsPerMetre);
    Put32(h + 42, m_pixelsPerMetre);
    Put32(h + 46, gray ? 256 : 0);
    Put32(h + 50, m_fields.importantColours);
    if (gray) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t* entry = h + kBmpHeaderSize + 4 * i;
            entry[0] = entry[1] = entry[2] = uint8_t(i);
        }
    }
    if (!m_file.WriteAt(0, header.data(), m_pixelOffset) || !m_file.Close()) {
        Fail(m_file.Error());
        m_file.Discard();
        return false;
    }
    return true;
}

void BmpLineWriter::Discard()
{
    m_file.Discard();
    m_extra.clear();
    m_windowLines = 0;
}

std::string BmpLineWriter::ErrorText() const
{
    return m_file.Error() != 0 ? m_file.ErrorText() : std::string(std::strerror(m_error));
}

namespace {

// The whole image at once through the line writer.
int WriteBmpLines(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                  int32_t resolution, int32_t bitsPerPixel, int32_t stride, BmpLineWriter::Fields fields)
{
    BmpLineWriter file;
    if (!file.Open(path, width, height, resolution, bitsPerPixel, fields))
        return -1;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = file.NextLine();
        if (!row)
            return -1;
        std::memcpy(row, pixels + int64_t(y) * stride, file.LineBytes());
    }
    return file.Close() ? 0 : -1;
}

} // namespace

int WriteBmp(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
             int32_t resolution, int32_t bitsPerPixel, int32_t stride)
{
    return WriteBmpLines(path, pixels, width, height, resolution, bitsPerPixel, stride, {});
}

bool WritePageBmp(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                  int32_t stride)
{
    // No resolution, the image size filled in, all 256 colours important.
    BmpLineWriter::Fields fields;
    fields.imageSize = uint32_t(height) * ((uint32_t(width) + 3) / 4 * 4);
    fields.importantColours = 256;
    return WriteBmpLines(path, pixels, width, height, 0, 8, stride, fields) == 0;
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
        {254, 4, 1, 0},   {256, 4, 1, 0}, {257, 4, 1, 0}, {258, 3, 1, 16},  {259, 3, 1, 1},   {262, 3, 1, 1},
        {273, 4, 1, 256}, {277, 3, 1, 1}, {279, 4, 1, 0}, {282, 5, 1, 160}, {283, 5, 1, 168}, {296, 3, 1, 2},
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
    // Three 16-bit depths need 6 bytes and do not fit the 4-byte value field, so entry 3 gets
    // count 3 and the offset 224, where the template keeps them. Entry 5 becomes 2 for RGB.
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
        // Copied so that the byte swap on a big-endian machine leaves the caller's samples
        // untouched.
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
