#pragma once

#include "Bytes/ByteBuffer.h"
#include "Bytes/Hex.h"

#include <array>
#include <cstdint>
#include <string>

// A 6- or 10-byte command descriptor block, always made from a constant template
// and then patched field by field with the Set... operations of ByteBuffer.
class CommandBlock : public ByteBuffer {
public:
    static constexpr int32_t kMaxLength = 10;

    template <size_t N>
    explicit CommandBlock(const std::array<uint8_t, N>& tmpl) : ByteBuffer(tmpl.data(), int32_t(N))
    {
        static_assert(N == 6 || N == 10, "command blocks are 6 or 10 bytes long");
    }
    CommandBlock(const uint8_t* bytes, int32_t length) : ByteBuffer(bytes, length) {}

    uint8_t OperationCode() const { return GetByte(0); }
};

using Cdb6 = std::array<uint8_t, 6>;
using Cdb10 = std::array<uint8_t, 10>;

inline std::string HexBytes(const ByteBuffer& buffer)
{
    return HexBytes(buffer.Data(), static_cast<size_t>(buffer.Size()));
}
