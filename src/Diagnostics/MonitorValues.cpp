/*
 * Finds the field of AdjustmentData behind a MonitorValue by arithmetic on the enumerator's
 * number. Values before FrontRed go through Byte to the gain and offset channels, the others
 * through Led to the LED times; both return references, so reading and writing share one mapping.
 * The order of the enumerators must not change unless Byte and Led change with it.
 */
#include "Diagnostics/MonitorValues.h"

namespace {

// The LED on-time behind a value of the LED rows (FrontRed and on).
uint16_t& Led(AdjustmentData& data, MonitorValue value)
{
    // The LED values run in threes: front, back, front opposite, back opposite. BackOppositeGreen
    // has i = 10: 10 / 3 = 3 is odd, so Back; 10 >= 6, so opposite; 10 % 3 = 1, so green.
    const int i = int(value) - int(MonitorValue::FrontRed);
    auto& side = (i / 3) % 2 == 0 ? data.m_currentLeds.Front : data.m_currentLeds.Back;
    const bool opposite = i >= 6;
    switch (i % 3) {
    case 0:
        return opposite ? side.OppositeRed : side.Red;
    case 1:
        return opposite ? side.OppositeGreen : side.Green;
    default:
        return opposite ? side.OppositeBlue : side.Blue;
    }
}

uint8_t& Byte(AdjustmentData& data, MonitorValue value)
{
    // Even numbers are gains, odd ones offsets: Offset2 is number 3, so channel 2 of the offset.
    const int i = int(value);
    const int channel = i / 2 + 1; // Gain1, Offset1 -> 1; Gain2, Offset2 -> 2; Gain3, Offset3 -> 3
    return i % 2 == 0 ? data.m_currentGain.Channel(channel) : data.m_currentOffset.Channel(channel);
}

} // namespace

const std::array<MonitorValueInfo, kMonitorValueCount>& MonitorValueTable()
{
    using V = MonitorValue;
    // LedAdjustmentFile matches these names exactly, so after a change to one, the value under its
    // old name in an existing file is ignored.
    static const std::array<MonitorValueInfo, kMonitorValueCount> table = {{
        {V::Gain1, "Gain Front and Red", true},
        {V::Offset1, "Offset Front and Red", true},
        {V::Gain2, "Gain Back and Blue", true},
        {V::Offset2, "Offset Back and Blue", true},
        {V::Gain3, "Gain Green", true},
        {V::Offset3, "Offset Green", true},
        {V::FrontRed, "LED Front Red", false},
        {V::FrontGreen, "LED Front Green", false},
        {V::FrontBlue, "LED Front Blue", false},
        {V::BackRed, "LED Back Red", false},
        {V::BackGreen, "LED Back Green", false},
        {V::BackBlue, "LED Back Blue", false},
        {V::FrontOppositeRed, "LED Front Opposite Red", false},
        {V::FrontOppositeGreen, "LED Front Opposite Green", false},
        {V::FrontOppositeBlue, "LED Front Opposite Blue", false},
        {V::BackOppositeRed, "LED Back Opposite Red", false},
        {V::BackOppositeGreen, "LED Back Opposite Green", false},
        {V::BackOppositeBlue, "LED Back Opposite Blue", false},
    }};
    return table;
}

uint16_t GetMonitorValue(const AdjustmentData& data, MonitorValue value)
{
    // Only read through the references.
    auto& d = const_cast<AdjustmentData&>(data);
    if (value < MonitorValue::FrontRed)
        return Byte(d, value);
    return Led(d, value);
}

void SetMonitorValue(AdjustmentData& data, MonitorValue value, uint32_t v)
{
    // The value is cut, not limited: 256 for a gain stores 0, and 0xFFFFFFFF stores 255.
    if (value < MonitorValue::FrontRed)
        Byte(data, value) = uint8_t(v & 0xFF);
    else
        Led(data, value) = uint16_t(v & 0xFFFF);
}
