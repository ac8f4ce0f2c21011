#include "Diagnostics/NumberText.h"

#include "Bytes/Hex.h"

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
    // "1G2" gives 0x102. With nine digits the first is shifted out: "123456789" gives 0x23456789.
    for (char c : text) {
        const int digit = HexDigitValue(char(std::toupper(static_cast<unsigned char>(c))));
        value = (value << 4) | uint32_t(digit < 0 ? 0 : digit);
    }
    return value;
}

int32_t ParseSigned(const std::string& text)
{
    // strtoll itself stops at the 64-bit limits, so a text too long even for those still ends at
    // the right 32-bit limit below.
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
    // The test after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit sum cannot overflow however long the text is.
    uint64_t v = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        v = v * 10 + uint64_t(text[at] - '0');
        if (v > UINT32_MAX)
            return UINT32_MAX;
    }
    // "-1" gives 4294967295. A number beyond 32 bits has already returned the limit above,
    // whatever its sign.
    return negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
}

Reading ReadInRange(const std::string& text, bool hex, int64_t minimum, int64_t maximum)
{
    Reading r;
    const auto rangeText = [&] {
        const auto show = [&](int64_t v) { return hex ? Hex(uint32_t(v)) : std::to_string(v); };
        return " is out of range (" + show(minimum) + " to " + show(maximum) + ")";
    };
    if (hex) {
        // Digits after the leading zeros (a character that is no digit counts as 0).
        size_t significant = 0;
        for (char c : text) {
            const int digit = HexDigitValue(char(std::toupper(static_cast<unsigned char>(c))));
            if (significant > 0 || digit > 0)
                ++significant;
        }
        const uint32_t value = ParseHex(text);
        if (minimum < 0) {
            // A field that holds negative numbers takes eight digits as 32-bit two's complement.
            if (significant > 8) {
                r.problem = text + " has more than eight digits";
                return r;
            }
            r.ok = true;
            r.value = int64_t(int32_t(value));
            return r;
        }
        if (significant > 8 || int64_t(value) < minimum || int64_t(value) > maximum) {
            r.problem = text + rangeText();
            return r;
        }
        r.ok = true;
        r.value = int64_t(value);
        return r;
    }
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    const std::string trimmed =
        begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    size_t at = 0;
    bool negative = false;
    if (at < trimmed.size() && (trimmed[at] == '-' || trimmed[at] == '+'))
        negative = trimmed[at++] == '-';
    if (at == trimmed.size()) {
        r.problem = "\"" + text + "\" is not a decimal number";
        return r;
    }
    int64_t value = 0;
    bool tooLarge = false;
    for (; at < trimmed.size(); ++at) {
        if (!std::isdigit(static_cast<unsigned char>(trimmed[at]))) {
            r.problem = "\"" + text + "\" is not a decimal number";
            return r;
        }
        if (value > (int64_t(1) << 40))
            tooLarge = true; // far beyond every field; the digits are still checked
        else
            value = value * 10 + (trimmed[at] - '0');
    }
    if (negative)
        value = -value;
    if (tooLarge || value < minimum || value > maximum) {
        r.problem = trimmed + rangeText();
        return r;
    }
    r.ok = true;
    r.value = value;
    return r;
}

} // namespace NumberText
