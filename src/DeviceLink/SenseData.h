#pragma once

// Sense data as the tool reads it: the fixed form (response code 0x70 current, 0x71
// deferred), with the sense key in byte 2, the information field in bytes 3 to 6, the
// additional length in byte 7, the command-specific information in bytes 8 to 11 and
// ASC / ASCQ in bytes 12 and 13. Devices may answer in the descriptor form (0x72 / 0x73)
// instead, where key, ASC and ASCQ are bytes 1 to 3 and the rest travels in descriptors.

#include <cstddef>
#include <cstdint>

namespace SenseData {

inline constexpr size_t kFixedLength = 18;

// The sense data in the fixed form, into out (outLength bytes, zero-filled first).
// Fixed-form data and data of an unknown form are copied as they are; descriptor-form
// data are converted: key, ASC and ASCQ, the information descriptor (its value when it
// fits in 32 bits, with the valid bit), the command-specific information, the
// filemark / end-of-medium / incorrect-length bits and the sense-key-specific bytes.
// Returns the bytes that hold data (at most outLength).
size_t ToFixed(const uint8_t* sense, size_t length, uint8_t* out, size_t outLength);

} // namespace SenseData
