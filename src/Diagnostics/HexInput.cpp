/*
 * Turns typed hex into 32-bit values and formats values and memory blocks as hex text. Both
 * parsers end in ParseDigits, which refuses any character that is not a hex digit; only the
 * address parser strips a prefix or suffix first.
 */
#include "Diagnostics/HexInput.h"

#include "Bytes/Hex.h"

#include <cstdio>

namespace {

// Text without digits gives 0, so ParseMemoryAddress tests for that itself.
std::optional<uint32_t> ParseDigits(const std::string& digits)
{
    uint64_t value = 0;
    for (char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) | uint64_t(digit);
        if (value > 0xFFFFFFFFu) // leading zeros are fine, a 33rd bit is not
            return std::nullopt;
    }
    return uint32_t(value);
}

bool EqualsUpper(char c, char upper)
{
    return c == upper || c == char(upper - 'A' + 'a');
}

} // namespace

std::optional<uint32_t> ParseRegisterHex(const std::string& text)
{
    return ParseDigits(text);
}

std::optional<uint32_t> ParseMemoryAddress(const std::string& text)
{
    std::string digits = text;
    if (digits.size() >= 2 && digits[0] == '0' && EqualsUpper(digits[1], 'X'))
        digits.erase(0, 2);
    // "0x1F0h" has lost its prefix by now and becomes "1F0"; a lone "0x" or "h" leaves nothing and
    // is refused.
    if (!digits.empty() && EqualsUpper(digits.back(), 'H'))
        digits.pop_back();
    if (digits.empty())
        return std::nullopt;
    return ParseDigits(digits);
}

std::string HexDigits(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string MemoryListing(const uint8_t* data, size_t length)
{
    std::string listing;
    listing.reserve(length * 3 + length / 8);
    for (size_t i = 0; i < length; ++i) {
        listing += HexDigits(data[i], 2);
        listing += ' ';
        const size_t count = i + 1;
        // The separator replaces the blank just written: a dash after the 8th byte, a line end
        // after the 16th. A shorter last row keeps its blank.
        if (count % 16 == 0) {
            listing.pop_back();
            listing += "\r\n";
        } else if (count % 8 == 0) {
            listing.pop_back();
            listing += '-';
        }
    }
    return listing;
}
