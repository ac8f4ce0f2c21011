#pragma once

// Hexadecimal text of bytes, as the tools print and read it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// "12 00 00 00 24 00": upper-case hexadecimal bytes separated by blanks.
std::string HexBytes(const uint8_t* data, size_t length);

// "0x0007F000": a 32-bit address or word as the tools print it, eight upper-case digits.
inline std::string Hex32(uint32_t value)
{
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The value of one hexadecimal digit of either case, or -1.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
