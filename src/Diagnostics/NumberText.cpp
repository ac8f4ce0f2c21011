#include "Diagnostics/NumberText.h"

#include "DeviceLink/Hex.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace NumberText {

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

uint32_t ParseHex(const std::string& text)
{
    uint32_t value = 0;
    for (char c : text) {
        const int digit = HexDigitValue(char(std::toupper(static_cast<unsigned char>(c))));
        value = (value << 4) | uint32_t(digit < 0 ? 0 : digit);
    }
    return value;
}

int32_t ParseSigned(const std::string& text)
{
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return int32_t(v);
}

uint32_t ParseUnsigned(const std::string& text)
{
    // A minus sign wraps, as the C library's conversion does; beyond 32 bits is the limit.
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    uint64_t v = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        v = v * 10 + uint64_t(text[at] - '0');
        if (v > UINT32_MAX)
            return UINT32_MAX;
    }
    return negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
}

} // namespace NumberText
