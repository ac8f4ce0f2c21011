#include "cli/CliSupport.h"

#include "Base/Utf8.h"

#include "Bytes/Hex.h"

#include <cstdio>

namespace cli {

namespace {

std::string StripHexPrefix(const std::string& text)
{
    // A bare "0x" is too short to be stripped, so its x is later refused as a digit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return text.substr(2);
    return text;
}

} // namespace

uint32_t ParseHexAddress(const std::string& text, const std::string& what)
{
    const std::string digits = StripHexPrefix(text);
    // The prefix is gone before counting, so "0x" plus eight digits passes. Eight digits fill
    // exactly 32 bits, which means the shift below never loses any.
    if (digits.empty() || digits.size() > 8)
        throw UsageError(what + " must be a hexadecimal number of at most 8 digits: \"" + text + "\"");
    uint32_t value = 0;
    for (char c : digits) {
        const int d = HexDigitValue(c);
        if (d < 0)
            throw UsageError(what + " is not hexadecimal: \"" + text + "\"");
        value = (value << 4) | uint32_t(d);
    }
    return value;
}

// Reads decimal unless a 0x prefix is present; a leading zero does not mean octal, so "010" is
// ten. Signs and spaces are refused.
uint64_t ParseCount(const std::string& text, const std::string& what)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string digits = text.substr(2);
        // Twelve hexadecimal digits are 48 bits and fifteen decimal digits stay below 10^15, so
        // neither loop can overflow. Leading zeros count towards these limits.
        if (digits.size() > 12)
            throw UsageError(what + " is too large: \"" + text + "\"");
        uint64_t value = 0;
        for (char c : digits) {
            const int d = HexDigitValue(c);
            if (d < 0)
                throw UsageError(what + " is not a number: \"" + text + "\"");
            value = (value << 4) | uint64_t(d);
        }
        return value;
    }
    if (text.empty() || text.size() > 15)
        throw UsageError(what + " is not a number: \"" + text + "\"");
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            throw UsageError(what + " is not a decimal number: \"" + text + "\"");
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

std::vector<uint8_t> ParseHexBytes(const std::string& text, const std::string& what)
{
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == ':' || c == '\t' || c == ',')
            continue;
        if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            (digits.size() % 2 == 0)) {
            ++i; // a 0x prefix before a byte
            continue;
        }
        if (HexDigitValue(c) < 0)
            throw UsageError(what + " holds a character that is not hexadecimal: '" + std::string(1, c) +
                             "'");
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0)
        throw UsageError(what + " has an odd number of hexadecimal digits");
    std::vector<uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(uint8_t(HexDigitValue(digits[i]) * 16 + HexDigitValue(digits[i + 1])));
    return bytes;
}

std::pair<std::string, std::string> SplitAssignment(const std::string& text, const std::string& what)
{
    // Splits at the first equals sign, so "A=B=C" gives "A" and "B=C". Neither side may be empty,
    // and spaces are kept.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw UsageError(what + " must be NAME=VALUE: " + Quoted(text));
    return {text.substr(0, eq), text.substr(eq + 1)};
}

std::string Hex(const uint8_t* data, size_t length)
{
    return HexBytes(data, length);
}

// The width counts digits without the 0x and is a minimum: 255 gives "0x00FF" with width 4 and
// lower-case "0xff" with width 0. Widths above 29 would be cut by the buffer.
std::string HexNumber(uint64_t value, int width)
{
    char text[32];
    if (width > 0)
        std::snprintf(text, sizeof text, "0x%0*llX", width, static_cast<unsigned long long>(value));
    else
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    size_t i = 0;
    auto escape = [&](unsigned char c) {
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", c);
        quoted += code;
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            if (c == '"' || c == '\\')
                quoted += '\\';
            if (c < 0x20 || c == 0x7F)
                escape(c);
            else
                quoted += char(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            quoted += char(c);
            ++i;
            continue;
        }
        // A UTF-8 sequence is kept whole when it is well formed, else its bytes are shown.
        const size_t n = Utf8SequenceLength(text, i);
        if (n != 0) {
            quoted.append(text, i, n);
            i += n;
        } else {
            escape(c);
            ++i;
        }
    }
    return quoted + "\"";
}

std::optional<uint64_t> WatchSeconds(const std::string& text, bool watch)
{
    if (text.empty())
        return std::nullopt;
    if (!watch)
        throw UsageError("--seconds goes with --watch");
    const uint64_t seconds = ParseCount(text, "--seconds");
    if (seconds == 0 || seconds > 86400)
        throw UsageError("--seconds must be 1 to 86400");
    return seconds;
}

std::string Joined(const std::vector<std::string>& words, const char* separator)
{
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "" : separator) + w;
    return text;
}

} // namespace cli
