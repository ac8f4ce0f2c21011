#pragma once

// The number edits of the double feed detection and scanner configuration dialogs, which
// show and take every value in decimal or hexadecimal. They read what is typed the
// forgiving way the service tool always has: a character that is no hexadecimal digit
// counts as the digit 0, and a decimal text is read up to its first non-digit.

#include <cstdint>
#include <string>

namespace NumberText {

// Upper-case hexadecimal digits without leading zeros; "0" for zero.
std::string Hex(uint32_t value);
// Digit by digit, each shifting the value 4 bits up (the last eight digits survive);
// letters of either case; any other character is the digit 0; an empty text is 0.
uint32_t ParseHex(const std::string& text);
// Leading blanks, an optional sign, digits up to the first other character; 0 when there
// are none. A value beyond the type's range gives its limit.
int32_t ParseSigned(const std::string& text);
uint32_t ParseUnsigned(const std::string& text);

// A number typed for a field that holds minimum..maximum, read for sending: hexadecimal
// the forgiving way above (with no more digits than 32 bits hold), decimal only as a
// whole number with an optional sign and blanks around it. A value outside the range, or
// a decimal text that is no number, gives no value and the reason ("\"x\" is not a decimal
// number", "70000 is out of range (0 to 65535)"), in the base typed.
struct Reading {
    bool ok = false;
    int64_t value = 0;
    std::string problem;
};
Reading ReadInRange(const std::string& text, bool hex, int64_t minimum, int64_t maximum);

} // namespace NumberText
