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

void Output::Line(const std::string& text)
{
    if (m_json)
        return;
    try {
        m_lines.push_back(text);
    } catch (...) {
    }
}

void Output::Flush() noexcept
{
    // stdio rather than iostreams: nothing here can throw.
    FILE* stream = m_toStandardError ? stderr : stdout;
    if (m_json) {
        const std::string text = JsonText(m_object);
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fputc('\n', stream);
    } else {
        for (const std::string& line : m_lines) {
            std::fwrite(line.data(), 1, line.size(), stream);
            std::fputc('\n', stream);
        }
    }
    std::fflush(stream);
    m_lines.clear();
}

} // namespace cli
