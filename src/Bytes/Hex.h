#pragma once

// Hexadecimal text of bytes, as the tools print and read it.

#include <cstddef>
#include <cstdint>
#include <string>

// "12 00 00 00 24 00": upper-case hexadecimal bytes separated by blanks.
std::string HexBytes(const uint8_t* data, size_t length);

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
