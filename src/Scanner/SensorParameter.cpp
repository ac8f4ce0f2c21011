/*
 * Converts a parameter between its big-endian bytes and a number, the buffer's size setting the
 * width.
 */
#include "Scanner/SensorParameter.h"

uint32_t SensorParameter::Value() const
{
    uint32_t v = 0;
    for (int32_t i = 0; i < value.Size(); ++i)
        v = (v << 8) | value.GetByte(i);
    return v;
}

void SensorParameter::SetValue(uint32_t v)
{
    // The lowest byte goes last; one byte keeps 0x34 of 0x1234.
    for (int32_t i = value.Size() - 1; i >= 0; --i) {
        value.SetByte(i, v & 0xFF);
        v >>= 8;
    }
}
