/*
 * Converts registration distances between signed 16-bit dots and millimetre text. Both directions
 * round the magnitude and then restore the sign, so positive and negative distances round alike.
 */
#include "Diagnostics/ImprinterRegistration.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace ImprinterRegistration {

std::string MillimetreText(int16_t dots)
{
    const double millimetres = dots * kMillimetresPerDot;
    const int sign = millimetres < 0 ? -1 : 1;
    // Rounds to tenths, halves upwards: 1.25 gives 125 + 5 = 130 and so 13 tenths, while 1.24
    // gives 129 and so 12.
    const int64_t tenths = int64_t(std::fabs(millimetres) * 100 + 5) / 10;
    char text[32];
    // A magnitude that rounds to 0.0 is shown without a sign.
    std::snprintf(text, sizeof text, "%0.1f", tenths == 0 ? 0.0 : sign * tenths * 0.1);
    return text;
}

double ParseMillimetres(const std::string& text)
{
    const std::string head = text.substr(0, 127);
    const char* p = head.c_str();
    const char* end = p + head.size();
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    bool negative = false;
    // from_chars accepts no '+', so the sign is taken here. The second check is needed because
    // from_chars would accept the rest of "+-5" as -5.
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            return 0; // one sign only
    }
    double value = 0;
    // from_chars takes the longest number it can read and, unlike strtod, ignores the
    // locale's decimal separator.
    const std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec != std::errc())
        return 0;
    return negative ? -value : value;
}

std::optional<int16_t> DotsFromMillimetres(double millimetres)
{
    if (!std::isfinite(millimetres))
        return std::nullopt;
    const double magnitude = std::floor(std::fabs(millimetres) * kDotsPerMillimetre + 0.5);
    const double dots = millimetres < 0 ? -magnitude : magnitude;
    // Compared as double before the cast, since converting an out-of-range double to int16_t is
    // undefined.
    if (dots < std::numeric_limits<int16_t>::min() || dots > std::numeric_limits<int16_t>::max())
        return std::nullopt;
    return int16_t(dots);
}

} // namespace ImprinterRegistration
