#pragma once

// The imprinter's registration pair in millimetres: the scanner keeps each distance as a
// signed 16-bit count of dots of 1/1200 inch.

#include <cstdint>
#include <optional>
#include <string>

namespace ImprinterRegistration {

inline constexpr double kMillimetresPerDot = 0.021166666666666667; // 25.4 / 1200
inline constexpr double kDotsPerMillimetre = 47.24409448818898;    // 1200 / 25.4

// The distance with one decimal, rounded half up on the magnitude: 118 dots "2.5",
// 2 dots "0.0", -118 dots "-2.5".
std::string MillimetreText(int16_t dots);

// The number at the start of the text (of its first 127 characters): the longest
// leading part that reads as a decimal number, after blanks; 0 when there is none.
double ParseMillimetres(const std::string& text);

// The distance in dots, rounded half up on the magnitude; nothing when it does not fit
// the 16 bits the scanner keeps.
std::optional<int16_t> DotsFromMillimetres(double millimetres);

} // namespace ImprinterRegistration
