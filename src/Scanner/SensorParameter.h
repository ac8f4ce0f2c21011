#pragma once

#include "Bytes/ByteBuffer.h"

#include <cstdint>
#include <string>

// One named sensor parameter of the scanner: read and written with the generic vendor
// transfer, a sub-code and a parameter number each way, and a value of 1 or 2 bytes.
struct SensorParameter {
    std::string name;        // display name, translated
    std::string englishName; // the name as the program writes it (command line, settings)
    uint8_t readSubCode = 0x80;
    uint32_t readNumber = 0;
    uint8_t writeSubCode = 0x80;
    uint32_t writeNumber = 0;
    ByteBuffer value; // as wide as the parameter

    int32_t Width() const { return value.Size(); }
    // The value bytes as a big-endian number.
    uint32_t Value() const;
    void SetValue(uint32_t v);
};
