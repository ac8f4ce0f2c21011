#pragma once

// The exit statuses of toviktool-cli, the failure that carries one, and the parsers of
// the arguments that many commands share.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// The exit statuses. 2 always means that nothing was sent to the scanner.
enum ExitCode {
    kExitOk = 0,
    kExitFailed = 1,        // the scanner reported an error, or the work failed after it began
    kExitScannerError = 1,  // (the same)
    kExitUsage = 2,         // bad input: nothing was sent
    kExitNoScanner = 3,     // no scanner found, or the device directory cannot be used
    kExitNotRecorded = 4,   // done, but its station record could not be stored
    kExitInterrupted = 130, // stopped by Ctrl-C at a safe point
};

// A failure that ends the command with its own exit status and message.
class CliFailure : public std::runtime_error {
public:
    CliFailure(int exitCode, const std::string& message) : std::runtime_error(message), m_exitCode(exitCode)
    {
    }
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
// "NAME=VALUE" -> {NAME, VALUE}; throws UsageError naming what.
std::pair<std::string, std::string> SplitAssignment(const std::string& text, const std::string& what);
// --seconds of a watch (text, empty when not given): 1 to 86400, only with --watch.
std::optional<uint64_t> WatchSeconds(const std::string& text, bool watch);
// The words with separator between each two.
std::string Joined(const std::vector<std::string>& words, const char* separator = " ");

std::string Hex(const uint8_t* data, size_t length);
inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    return Hex(bytes.data(), bytes.size());
}
// "0x%x" / "0x%0<width>X"
std::string HexNumber(uint64_t value, int width = 0);
// An address as every command prints it, in text and in JSON: "0x%08X".
inline std::string HexAddress(uint64_t address)
{
    return HexNumber(address, 8);
}

// A text as it stands in a message: in double quotes, with control characters and bytes
// that are not UTF-8 shown as \xNN, so that a file name or a device's text can neither
// break the line nor the terminal.
std::string Quoted(const std::string& text);

} // namespace cli
