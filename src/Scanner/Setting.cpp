/*
 * Turns the scan settings record into the byte lists that the scanner commands send, and derives
 * line sizes and maximum dimensions from it. Pixel dimensions depend on the resolution, and the
 * maxima also on the geometry fields, so those have to be filled in first. The list builders only
 * read the record or their arguments; ResetForConnection and ApplyParameter are what change it
 * here.
 */
#include "Scanner/Setting.h"

// This clears the geometry as well, so MaxWidthAt and MaxLengthAt return 0 until it is filled in
// again.
void CSetting::ResetForConnection()
{
    *this = CSetting{};
    m_size = kRecordSize;
}

int32_t CSetting::BytesPerLineFor(int32_t width) const
{
    const int32_t sides = m_duplex ? 2 : 1;
    const int32_t bits = sides * int32_t(m_bitsPerSample) * width;
    // Each sample plane is rounded up to whole 16-bit words before the planes are added. One side,
    // 8 bits, 3 samples and width 101 give 808 bits, rounded to 816, so 102 bytes per plane and
    // 306 per line.
    return int32_t(m_samplesPerPixel) * (((bits + 15) & ~15) / 8);
}

int32_t CSetting::MaxWidthAt(uint16_t xResolution) const
{
    // Without a geometry (download mode, before the first connection) there is no
    // maximum to speak of.
    if (m_baseXResolution == 0)
        return 0;
    // The product is formed in 64 bits before dividing. With a base of 600 and a base width of
    // 10200, a resolution of 300 gives 5100.
    return int32_t(int64_t(xResolution) * m_maxWidthBase / m_baseXResolution);
}

int32_t CSetting::MaxLengthAt(uint16_t yResolution) const
{
    if (m_baseYResolution == 0)
        return 0;
    return int32_t(int64_t(yResolution) * m_maxLengthBase / m_baseYResolution);
}

// The order of calls matters: negative sizes and centred positions are worked out at once from the
// current resolution, width and length. Apply 2 and 3 first, then 4 and 5, then 6 and 7. Setting
// the width here does not update m_bytesPerLine, which is parameter 10.
bool CSetting::ApplyParameter(int32_t id, int32_t v)
{
    const auto u16 = uint16_t(v & 0xFFFF);
    // clang-format off
    switch (id) {
    case 1: m_duplex = v; break;
    case 2: m_xResolution = u16; break;
    case 3: m_yResolution = u16; break;
    case 4: m_width = v < 0 ? MaxWidth() : v; break;
    case 5: m_length = v < 0 ? MaxLength() : v; break;
    // Only -1 centres the window: a maximum of 2550 and a width of 1700 give a left edge of 425.
    // Other negative values are stored as they are.
    case 6: m_left = v == -1 ? (MaxWidth() - m_width) / 2 : v; break;
    case 7: m_top = v == -1 ? (MaxLength() - m_length) / 2 : v; break;
    case 8: m_bitsPerSample = u16; break;
    case 9: m_samplesPerPixel = u16; break;
    case 10: m_bytesPerLine = v; break;
    case 11: m_CaptureKind = v; break;
    case 12: m_windowFlag = u16; break;
    default: return false;
    }
    // clang-format on
    return true;
}

int32_t CSetting::ScanModeNumber() const
{
    // The first flag wins when both are set.
    if (m_scanModeFlag1)
        return 2;
    if (m_scanModeFlag2)
        return 3;
    return 1;
}

namespace {
// Positions travel in 1/1200 inch; a resolution of 0 would divide by zero, so such a
// field is sent as 0. The product is formed in 64 bits so that it cannot overflow.
int32_t ToUnits(int32_t pixels, int32_t resolution)
{
    if (resolution == 0)
        return 0;
    // For example, 300 pixels at 200 per inch become 1800 units.
    return int32_t(int64_t(pixels) * 1200 / resolution);
}
} // namespace

ByteBuffer CSetting::WindowDescriptor(uint8_t windowId) const
{
    ByteBuffer list(kWindowDescriptorSize);
    // The length counts what follows the 8-byte header: 52 - 8 = 44.
    list.SetWord(6, 44);
    list.SetByte(8, windowId);
    const int32_t xRes = m_xResolution;
    const int32_t yRes = m_samplesPerPixel == 3 ? 100 : m_yResolution;
    list.SetWord(10, uint32_t(xRes));
    list.SetWord(12, uint32_t(yRes));
    list.SetLong(14, uint32_t(ToUnits(m_left, xRes)));
    list.SetLong(18, uint32_t(ToUnits(m_top, yRes)));
    list.SetLong(22, uint32_t(ToUnits(m_width, xRes)));
    list.SetLong(26, uint32_t(ToUnits(m_length, yRes)));
    list.SetByte(33, m_samplesPerPixel == 1 ? 2 : 5);
    list.SetByte(34, m_bitsPerSample & 0xFF);
    list.SetByte(37, m_SensorPath);
    list.SetByte(50, m_windowFlag ? 8 : 0);
    return list;
}

ByteBuffer CSetting::ModePage32() const
{
    ByteBuffer list(kModePageSize);
    list.SetByte(4, 0x32);
    // The page length leaves out the 4-byte header and the two bytes of page code and length: 20 -
    // 6 = 14.
    list.SetByte(5, 0x0E);
    list.SetByte(7, 0x01);
    if (m_duplex)
        list.SetByte(6, 2);
    uint8_t b10 = 0;
    if (m_fullLength)
        b10 |= 0x20;
    if (m_SensorPath == 32)
        b10 |= 0x10;
    list.SetByte(10, b10);
    return list;
}

ByteBuffer CSetting::ModePage36() const
{
    ByteBuffer list(kModePageSize);
    list.SetByte(4, 0x36);
    list.SetByte(5, 0x0E);
    list.SetByte(7, uint32_t(m_page36Byte7));
    list.SetByte(11, m_dropOutFront);
    list.SetByte(12, m_dropOutBack);
    list.SetByte(13, m_redEmphasisFront);
    list.SetByte(14, m_redEmphasisBack);
    // Emboss takes the place of the red emphasis value in bytes 17 and 18, while bytes 13 and 14
    // carry red emphasis either way.
    list.SetByte(17, m_embossFront ? 64 : m_redEmphasisFront);
    list.SetByte(18, m_embossBack ? 64 : m_redEmphasisBack);
    return list;
}

ByteBuffer CSetting::ModePage30()
{
    ByteBuffer list(kModePageSize);
    list.SetByte(4, 0x30);
    list.SetByte(5, 0x0E);
    return list;
}

ByteBuffer CSetting::MeasurementUnitsPage(uint16_t unitsPerInch)
{
    ByteBuffer list(kMeasurementUnitsPageSize);
    list.SetByte(4, 0x03);
    // Counted as in the mode pages: 12 - 6 = 6.
    list.SetByte(5, 0x06);
    list.SetWord(8, unitsPerInch);
    return list;
}

uint8_t CSetting::WindowIdentifierFor(int32_t captureKind)
{
    switch (captureKind) {
    case 253:
    case 511:
        // Both need their own case, since the low byte alone would give 253 and 255.
        return 254;
    case 255:
        return 255;
    default:
        return uint8_t(captureKind & 0xFF); // 510 gives 254
    }
}

ByteBuffer CSetting::WindowIdentifierList(bool duplex, int32_t captureKind)
{
    ByteBuffer list(duplex ? 2 : 1);
    if (captureKind == 0) {
        list.SetByte(0, 0);
        if (duplex)
            list.SetByte(1, 1);
    } else {
        // Both sides get the same identifier, so kind 511 in duplex sends 254, 254.
        list.Fill(WindowIdentifierFor(captureKind));
    }
    return list;
}
