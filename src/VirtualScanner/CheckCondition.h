#pragma once

// A check condition raised while the firmware decodes or carries out a command. The
// command decoder catches it and answers with fixed-format sense data; the device
// subsystems (paper path, imprinter) raise it the same way.

#include <cstdint>

struct CheckCondition {
    uint8_t key, asc, ascq;
};

[[noreturn]] inline void Fail(uint8_t key, uint8_t asc, uint8_t ascq = 0)
{
    throw CheckCondition{key, asc, ascq};
}

[[noreturn]] inline void InvalidCdb()
{
    Fail(5, 0x24);
}

[[noreturn]] inline void ParameterListLength()
{
    Fail(5, 0x1A);
}

[[noreturn]] inline void InvalidParameter()
{
    Fail(5, 0x26);
}

[[noreturn]] inline void SequenceError()
{
    Fail(5, 0x2C);
}

// Paper and cover faults of the paper path.
[[noreturn]] inline void CoverOpenError()
{
    Fail(3, 0x80, 0x01);
}

[[noreturn]] inline void NoPaperError()
{
    Fail(3, 0x3A, 0x00);
}
