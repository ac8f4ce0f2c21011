#pragma once

// The paper-path sensors of the 32-bit sensor word (the status word, first byte most
// significant), by name, as the Dcon check shows them and the command line prints them.

#include <cstdint>

struct SensorBit {
    const char* name; // English; shown translated
    uint32_t bit;
};

inline constexpr SensorBit kSensorBits[] = {
    {"Door", 0x04000000},
    {"Regist", 0x02000000},
    {"Feed", 0x01000000},
    {"Loop", 0x00000100},
    {"Sensor Cover", 0x00000004},
};
