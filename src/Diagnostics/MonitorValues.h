#pragma once

// The eighteen current values that the sensor line monitor moves by hand: the front
// end's gain and offset of each channel and the LED on-times of both sides, in the order
// of the LED adjustment file.

#include "Scanner/AdjustmentData.h"

#include <array>
#include <cstdint>

enum class MonitorValue : int {
    Gain1,
    Offset1,
    Gain2,
    Offset2,
    Gain3,
    Offset3,
    FrontRed,
    FrontGreen,
    FrontBlue,
    BackRed,
    BackGreen,
    BackBlue,
    FrontOppositeRed,
    FrontOppositeGreen,
    FrontOppositeBlue,
    BackOppositeRed,
    BackOppositeGreen,
    BackOppositeBlue,
};
inline constexpr int kMonitorValueCount = 18;

struct MonitorValueInfo {
    MonitorValue value;
    const char* fileName; // its name line in "ledAdjustment.txt"
    bool byte;            // a gain or offset (8 bits); else an LED on-time (16 bits)
};
// In file order.
const std::array<MonitorValueInfo, kMonitorValueCount>& MonitorValueTable();

uint16_t GetMonitorValue(const AdjustmentData& data, MonitorValue value);
// Keeps the low 8 bits of a gain or offset, the low 16 of an LED value.
void SetMonitorValue(AdjustmentData& data, MonitorValue value, uint32_t v);
