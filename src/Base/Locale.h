#pragma once

#include <cstdint>
#include <string>

namespace Locale {

// The Windows language id of a POSIX locale name ("de_CH.UTF-8" gives 2055);
// "C", "POSIX", empty and unknown names give 1033.
uint16_t LanguageIdOf(const std::string& posixLocale);

// The user's language id from LC_ALL, LC_MESSAGES or LANG, in that order.
uint16_t UserDefaultLanguageId();

} // namespace Locale
