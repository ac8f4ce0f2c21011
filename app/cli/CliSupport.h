#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

enum ExitCode { kExitOk = 0, kExitScannerError = 1, kExitUsage = 2, kExitNoScanner = 3 };

// A failure that ends the command with its own exit status and message.
class CliFailure : public std::runtime_error {
public:
    CliFailure(int exitCode, const std::string& message) : std::runtime_error(message), m_exitCode(exitCode) {}
    int ExitCode() const { return m_exitCode; }

private:
    int m_exitCode;
};

inline CliFailure UsageError(const std::string& message)
{
    return CliFailure(kExitUsage, message);
}

// "80000", "0x80000" -> 0x80000; throws UsageError naming what was expected.
uint32_t ParseHexAddress(const std::string& text, const std::string& what);
// Decimal, or hexadecimal with a 0x prefix.
uint64_t ParseCount(const std::string& text, const std::string& what);
// "12 00 00 00 24 00", "120000002400", "12:00:..." -> bytes.
std::vector<uint8_t> ParseHexBytes(const std::string& text, const std::string& what);
std::string Hex(const uint8_t* data, size_t length);
inline std::string Hex(const std::vector<uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }
// "0x%x" / "0x%08X"
std::string HexNumber(uint64_t value, int width = 0);

std::vector<uint8_t> ReadBinaryFile(const std::string& path);
void WriteBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes);

// What a command prints: text lines, or with --json one object at the end.
class Output {
public:
    explicit Output(bool json) : m_json(json) {}
    bool Json() const { return m_json; }
    void Line(const std::string& text);
    nlohmann::json& Object() { return m_object; }
    void Flush();

private:
    bool m_json;
    std::vector<std::string> m_lines;
    nlohmann::json m_object = nlohmann::json::object();
};

} // namespace cli
