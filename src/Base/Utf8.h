#pragma once

// UTF-8 as the tools check it in text that comes from a device, a file or a user.

#include <cstddef>
#include <string_view>

// The length of the well-formed UTF-8 sequence that starts at text[at] (1 for ASCII), or 0
// when the bytes there are none: a stray continuation byte, an overlong form, a surrogate,
// a code point above U+10FFFF or a sequence cut short by the end of the text.
inline size_t Utf8SequenceLength(std::string_view text, size_t at)
{
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80)
        return 1;
    const size_t n = (c >= 0xC2 && c <= 0xDF)   ? 2
                     : (c >= 0xE0 && c <= 0xEF) ? 3
                     : (c >= 0xF0 && c <= 0xF4) ? 4
                                                : 0;
    if (n == 0 || at + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((byte(at + k) & 0xC0) != 0x80)
            return 0;
    const unsigned char c1 = byte(at + 1);
    if (n == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)))
        return 0;
    if (n == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)))
        return 0;
    return n;
}
