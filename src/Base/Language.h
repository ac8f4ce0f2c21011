#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Every text the program shows passes through the language table: the English text
// is the key, the translation for the user's language is the result, and the English
// text stands when there is none.
// TranslateLength loads the file when none is loaded yet; TranslateCopy uses what is
// loaded, so a buffer of TranslateLength() + 1 bytes taken just before always holds
// the copy on the same thread. The sized TranslateCopy cuts the text to fit.
// While no file is loaded, the places are searched again at most once per
// kLanguageFileSearchInterval: a file that appears later is found by the first lookup
// after that, and the lookups in between (a progress line per flash chunk) do not look at
// the disk.
int32_t TranslateLength(const std::string& english);
char* TranslateCopy(char* buffer, const std::string& english);
char* TranslateCopy(char* buffer, size_t size, const std::string& english);
std::string Translate(const std::string& english);

// The user's language id (a Windows language identifier), recorded at start-up.
void SetLanguageId(uint16_t id);
uint16_t LanguageId();

// The places searched for the language file, in order. The default list is
// ./<program>.LOC, ./ServiceTool.LOC and <share>/Lumarc/ServiceTool.LOC; an empty list
// given here returns to it.
void SetLanguageFileCandidates(const std::vector<std::string>& paths);
std::vector<std::string> LanguageFileCandidates();
// Forgets the loaded file, so that the next lookup searches again at once (tests).
void ResetLanguageFile();
inline constexpr std::chrono::milliseconds kLanguageFileSearchInterval{1000};
// The clock of the search interval; empty: the steady clock (tests step their own).
void SetLanguageFileClock(std::function<std::chrono::steady_clock::time_point()> clock);
// The path of the file in use; empty while none has been loaded.
std::string LoadedLanguageFile();

// The text of a language file: UTF-16 little-endian, with or without byte-order mark,
// turned into UTF-8 lines after the line rules (comments dropped, backslash sequences
// replaced). Exposed for tests.
std::vector<std::string> ParseLanguageFileLines(const std::string& bytes);
