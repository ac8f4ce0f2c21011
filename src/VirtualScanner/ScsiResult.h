#pragma once

// What one command block gets from the virtual scanner: the data direction the host
// gives it, the result with its sense data, and the escape record it travelled in (for
// the trace). Shared by the firmware model, the trace and the device's public side.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

enum class DataDirection { None, In, Out };

struct ScsiResult {
    bool checkCondition = false;
    // fixed-format sense data (18 bytes) of a check condition; the device keeps it for
    // the next REQUEST SENSE
    std::array<uint8_t, 18> sense{};
    // data sent to the host; shorter than asked for on a short transfer
    std::vector<uint8_t> dataIn;
    // Bytes of image data written straight into the host's buffer, when it gave one to
    // Execute; dataIn then holds none of them.
    size_t dataInPlaced = 0;
    // The device is off the bus (after boot or reset): the command never reached it.
    // checkCondition is set with sense 2/0x04/0x00, and the trace has no line for it.
    bool offBus = false;

    // The bytes sent to the host, in dataIn or in its buffer.
    size_t DataInSize() const { return dataIn.size() + dataInPlaced; }
    uint8_t SenseKey() const { return sense[2] & 0x0F; }
    uint8_t Asc() const { return sense[12]; }
    uint8_t Ascq() const { return sense[13]; }
};

// The still-image escape record a command block travelled in, for the trace.
struct EscapeRecordNote {
    uint32_t code = 0;
    uint32_t requestSize = 0;    // bytes of the request block
    uint32_t outSize = 0;        // bytes of the out area offered for the answer
    std::vector<uint8_t> header; // the first 24 bytes of the request block
};
