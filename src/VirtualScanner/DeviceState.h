#pragma once

// What the virtual scanner keeps across power cycles: its flash and the data blocks that
// the real device holds in non-volatile memory, plus the program it runs.

#include "VirtualScanner/FlashMemory.h"

#include <array>
#include <cstdint>

struct DeviceState {
    static constexpr int kNamedParameterCount = 10; // read numbers 158..167, write 168..177

    bool bootProgram = false;
    FlashMemory flash;
    std::array<uint8_t, 128> parameterPage{};
    std::array<uint8_t, 176> adjustmentData{};
    std::array<uint8_t, 32> anapro{};
    // [qualifier][0 first, 1 second]: 0 the scanner's pair, 1 the imprinter's pair
    std::array<std::array<int16_t, 2>, 2> registration{};
    std::array<uint8_t, 64> dfdData{};
    uint8_t dfdRegister = 0;
    std::array<uint16_t, kNamedParameterCount> namedParameters{};

    // The state of a new device of the given model.
    static DeviceState Factory();
};
