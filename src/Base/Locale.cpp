#include "Base/Locale.h"

#include <unicode/uloc.h>

#include <cstdlib>

namespace Locale {

uint16_t LanguageIdOf(const std::string& posixLocale)
{
    constexpr uint16_t kEnglishUS = 1033;
    std::string name = posixLocale;
    // drop the code set and modifier: "de_CH.UTF-8@euro" -> "de_CH"
    const size_t cut = name.find_first_of(".@");
    if (cut != std::string::npos)
        name.erase(cut);
    if (name.empty() || name == "C" || name == "POSIX")
        return kEnglishUS;
    char canonical[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // one byte kept back: a name that fills the buffer exactly comes without its zero
    uloc_canonicalize(name.c_str(), canonical, sizeof canonical - 1, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return kEnglishUS;
    const uint32_t lcid = uloc_getLCID(canonical);
    return lcid == 0 ? kEnglishUS : static_cast<uint16_t>(lcid);
}

uint16_t UserDefaultLanguageId()
{
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value)
            return LanguageIdOf(value);
    }
    return LanguageIdOf("");
}

} // namespace Locale
