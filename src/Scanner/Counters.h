#pragma once

// The usage counters of parameter page 0: big-endian 32-bit values at fixed offsets of the
// page, by the names the command line's "counters" and the station records give them.

#include <cstdint>

struct CounterField {
    const char* name;
    int32_t offset;
};

inline constexpr CounterField kCounterFields[7] = {
    {"total", 4},         {"p01-jam", 32},      {"p02-jam", 36},      {"p03-jam", 40},
    {"replacement1", 68}, {"replacement2", 76}, {"replacement3", 84},
};
