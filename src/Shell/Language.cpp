/*
 * Keeps the process-wide language id, atomic for use across threads, and routes text, length and
 * copy through Translate so that they agree.
 */
#include "Shell/Language.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<uint16_t> g_languageId{1033};
}

std::string Translate(const std::string& english)
{
    return english;
}

int32_t TranslateLength(const std::string& english)
{
    return static_cast<int32_t>(Translate(english).size());
}

char* TranslateCopy(char* buffer, const std::string& english)
{
    const std::string text = Translate(english);
    // The NUL is copied too, so the buffer needs TranslateLength + 1 bytes.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

void SetLanguageId(uint16_t id)
{
    g_languageId = id;
}

uint16_t LanguageId()
{
    return g_languageId;
}
