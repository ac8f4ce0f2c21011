/*
 * Gathers a command's report and prints it in one go, as text lines or as a single JSON object.
 * Flush passes each stored line through TerminalText, or serialises the object with JsonText; both
 * helpers catch exceptions and return a fallback text.
 */
#include "cli/Output.h"

#include <cstdio>

namespace cli {

std::string JsonText(const nlohmann::json& object) noexcept
{
    try {
        return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        // Only a failed allocation gets here.
        return "{\"ok\":false,\"error\":\"the report could not be written\"}";
    }
}

std::string TerminalText(const std::string& text) noexcept
{
    try {
        std::string shown;
        shown.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
                shown += '?';
            } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                       static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                // A C1 control takes two bytes in UTF-8, so C2 9B becomes one '?' and the index
                // skips the second byte; C2 A9 is copied unchanged.
                shown += '?';
                ++i;
            } else {
                shown += char(c);
            }
        }
        return shown;
    } catch (...) {
        return text;
    }
}

std::string OneLine(std::string text) noexcept
{
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = '?';
    return text;
}

void Output::Line(const std::string& text)
{
    if (m_json)
        return;
    try {
        m_lines.push_back(text);
    } catch (...) {
    }
}

bool Output::Flush() noexcept
{
    // stdio rather than iostreams: nothing here can throw.
    FILE* stream = m_toStandardError ? stderr : stdout;
    bool written = true;
    auto put = [&](const std::string& text) {
        // The old value is tested last, so later lines are still tried after a failure, yet the
        // result stays false.
        written = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
                  std::fputc('\n', stream) != EOF && written;
    };
    if (m_json) {
        put(JsonText(m_object));
    } else {
        for (const std::string& line : m_lines)
            put(TerminalText(line));
    }
    // Buffered bytes may fail only here, so the flush runs even after a failed line.
    written = std::fflush(stream) == 0 && written;
    m_lines.clear();
    return written;
}

} // namespace cli
