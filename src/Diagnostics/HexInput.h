#pragma once

// The hexadecimal input and the listing of the register and memory dialogs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Register addresses and values: hexadecimal digits of either case, nothing else; an
// empty text is 0. Nothing for any other character or a value beyond 32 bits.
std::optional<uint32_t> ParseRegisterHex(const std::string& text);

// Memory addresses: as above, but a leading "0x" and then one trailing "h" (either
// case) are dropped first, and an empty text is no address.
std::optional<uint32_t> ParseMemoryAddress(const std::string& text);

// The value as exactly digits upper-case hexadecimal digits, zero-padded ("%0*X").
std::string HexDigits(uint32_t value, int digits);

// The memory listing: every byte as two upper-case digits and a blank, 16 to a line;
// after the 8th byte of a line a '-' takes the blank's place, and "\r\n" ends a full
// line instead of the blank. A last short line keeps its trailing blank.
std::string MemoryListing(const uint8_t* data, size_t length);
