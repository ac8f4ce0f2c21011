#pragma once

// What a command prints: text lines, or with --json one JSON object at the end.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace cli {

// The object as one line of JSON. Text that is not UTF-8 (a file name, a device's
// answer) is written with U+FFFD in place of each bad byte. Never throws.
std::string JsonText(const nlohmann::json& object) noexcept;

// The text with every control character but tab and line feed (and the C1 controls of
// UTF-8) shown as '?', so that a device's or a file's text cannot move the cursor or
// recolour the terminal it is printed on. Never throws; the text as it is when memory
// runs out.
std::string TerminalText(const std::string& text) noexcept;

// A text that a device gives (its identification, serial number, unit and device names),
// kept within the line it is printed on: its CR and LF shown as '?' like the other control
// characters (TerminalText keeps LF, which ends the lines of a report). Never throws.
std::string OneLine(std::string text) noexcept;

class Output {
public:
    explicit Output(bool json) : m_json(json) {}
    bool Json() const { return m_json; }
    // A line of the text report, printed through TerminalText; dropped with --json.
    void Line(const std::string& text);
    // The JSON object; filled in both modes, printed only with --json.
    nlohmann::json& Object() { return m_object; }
    // The report goes to standard error: standard output carries the command's data
    // (--out -).
    void UseStandardError() { m_toStandardError = true; }
    // The calibration certificate of the run (HTML), kept for its station record; never
    // printed.
    void SetCertificate(std::string html) { m_certificate = std::move(html); }
    const std::string& Certificate() const { return m_certificate; }
    // Prints the lines, or the object, and forgets the lines. Never throws. False when
    // they could not all be written (a full disk behind the stream; errno tells why).
    bool Flush() noexcept;

private:
    bool m_json;
    bool m_toStandardError = false;
    std::vector<std::string> m_lines;
    nlohmann::json m_object = nlohmann::json::object();
    std::string m_certificate;
};

} // namespace cli
