#include "cli/CliSupport.h"

#include "DeviceLink/CommandBlock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace cli {

namespace {

std::string StripHexPrefix(const std::string& text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return text.substr(2);
    return text;
}

} // namespace

uint32_t ParseHexAddress(const std::string& text, const std::string& what)
{
    const std::string digits = StripHexPrefix(text);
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

uint64_t ParseCount(const std::string& text, const std::string& what)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string digits = text.substr(2);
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
            throw UsageError(what + " holds a character that is not hexadecimal: '" + std::string(1, c) + "'");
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

std::string Hex(const uint8_t* data, size_t length)
{
    return HexBytes(data, length);
}

std::string HexNumber(uint64_t value, int width)
{
    char text[32];
    if (width > 0)
        std::snprintf(text, sizeof text, "0x%0*llX", width, static_cast<unsigned long long>(value));
    else
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::vector<uint8_t> ReadBinaryFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError("cannot open \"" + path + "\": " + std::strerror(errno));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw CliFailure(kExitUsage, "cannot write \"" + path + "\": " + std::strerror(errno));
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.flush();
        if (!out)
            throw CliFailure(kExitUsage, "cannot write \"" + path + "\": " + std::strerror(errno));
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temp.c_str());
        throw CliFailure(kExitUsage, "cannot write \"" + path + "\": " + reason);
    }
}

void Output::Line(const std::string& text)
{
    if (!m_json)
        m_lines.push_back(text);
}

void Output::Flush()
{
    if (m_json) {
        std::cout << m_object.dump() << std::endl;
    } else {
        for (const std::string& line : m_lines)
            std::cout << line << '\n';
        std::cout.flush();
    }
    m_lines.clear();
}

} // namespace cli
