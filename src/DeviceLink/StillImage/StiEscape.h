#pragma once

// The escape records between the still-image binding and the scanner's driver, in
// the 64-bit layout (no pointers, so the same bytes cross a socket unchanged).
//
// Escape 1, one command block with its data. Request block (in-data):
//   0  u32  direction: 0 no data, 1 data in (read), 2 data out (write)
//   4  10   command block bytes (6 or 10 used, rest 0)
//   14 u16  command block length
//   16 u32  0
//   20 u32  data length in bytes
//   24 n    the data to send (writes only)
// 28 bytes long, or 24 + n for a write of more than 4 bytes.
// Out-data: a 68-byte status block (first u32 = 1 when the command completed without
// error) followed by the data area: 68 + n bytes for a read of 4 bytes or more, else 72.
// Escape 2: get the USB command sequence: out-data = u32, out-size 4.
// Escape 3: set the USB command sequence: in-data = u32, in-size 4.
// The u32 and u16 fields are little-endian (the byte order of the hosts we build for).

#include <cstdint>

namespace StiEscape {

inline constexpr uint32_t kCommand = 1;
inline constexpr uint32_t kGetUsbCommandSequence = 2;
inline constexpr uint32_t kSetUsbCommandSequence = 3;

inline constexpr uint32_t kDirectionNone = 0;
inline constexpr uint32_t kDirectionIn = 1;
inline constexpr uint32_t kDirectionOut = 2;

inline constexpr uint32_t kOffsetDirection = 0;
inline constexpr uint32_t kOffsetCdb = 4;
inline constexpr uint32_t kOffsetCdbLength = 14;
inline constexpr uint32_t kOffsetDataLength = 20;
inline constexpr uint32_t kOffsetWriteData = 24;
inline constexpr uint32_t kMaxCdbLength = 10;

inline constexpr uint32_t kStatusBlockSize = 68;
inline constexpr uint32_t kStatusCompleted = 1;

inline constexpr uint32_t kPresetByte = 0x62;
// reads of at least this many bytes get the preset pattern in their data area
inline constexpr uint32_t kPresetMinimum = 512;
// the smallest request block of escape 1 (a read, a no-data command, a write of up to 4 bytes)
inline constexpr uint32_t kMinRequestSize = 28;
// the out area of everything but a read of 4 bytes or more
inline constexpr uint32_t kMinOutSize = 72;
inline constexpr uint32_t kSequenceValueSize = 4;

// Little-endian field access for the records above (the same bytes on every host we
// build for, and on the socket).
inline void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t GetU16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Bytes from..n-1 of an n-byte data area as the binding hands it to the driver before a
// read: 0, and for a read of kPresetMinimum bytes or more kPresetByte at offset 0, at n - 1
// and at every offset 256 + 512 k below n - 256.
inline void PresetDataArea(uint8_t* area, uint32_t from, uint32_t n)
{
    if (from >= n)
        return;
    for (uint32_t i = from; i < n; ++i)
        area[i] = 0;
    if (n < kPresetMinimum)
        return;
    if (from == 0)
        area[0] = kPresetByte;
    area[n - 1] = kPresetByte;
    for (uint32_t offset = from <= 256 ? 256 : 256 + (from - 256 + 511) / 512 * 512; offset + 256 < n;
         offset += 512)
        area[offset] = kPresetByte;
}

inline constexpr uint32_t RequestSize(uint32_t direction, uint32_t length)
{
    return (direction == kDirectionOut && length > 4) ? kOffsetWriteData + length : 28;
}

inline constexpr uint32_t OutSize(uint32_t direction, uint32_t length)
{
    return (direction == kDirectionIn && length >= 4) ? kStatusBlockSize + length : 72;
}

} // namespace StiEscape
