#pragma once

#include <cstdint>
#include <string>

// Every text the program shows passes through the language table: the English text
// is the key, the translation for the user's language is the result, and the English
// text stands when there is none.
int32_t TranslateLength(const std::string& english);
char* TranslateCopy(char* buffer, const std::string& english);
std::string Translate(const std::string& english);

// The user's language id (a Windows language identifier), recorded at start-up.
void SetLanguageId(uint16_t id);
uint16_t LanguageId();
