#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An owning byte array with big-endian field access. It holds command blocks,
// parameter data, data read from the scanner and the status image of a command
// error. Field positions are not checked: callers size the buffer first.
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(int32_t size) { Resize(size); }
    ByteBuffer(const uint8_t* data, int32_t length) { Assign(data, length); }

    int32_t Size() const { return static_cast<int32_t>(m_bytes.size()); }
    bool Empty() const { return m_bytes.empty(); }
    // Keeps the existing bytes; new bytes are 0. A negative size counts as 0.
    void Resize(int32_t size);

    uint8_t* Data() { return m_bytes.data(); }
    const uint8_t* Data() const { return m_bytes.data(); }
    uint8_t& operator[](int32_t pos) { return m_bytes[static_cast<size_t>(pos)]; }
    uint8_t operator[](int32_t pos) const { return m_bytes[static_cast<size_t>(pos)]; }

    uint8_t GetByte(int32_t pos) const { return m_bytes[static_cast<size_t>(pos)]; }
    uint16_t GetWord(int32_t pos) const;
    uint32_t GetTriple(int32_t pos) const;
    uint32_t GetLong(int32_t pos) const;
    void SetByte(int32_t pos, uint32_t v);
    void SetWord(int32_t pos, uint32_t v);
    void SetTriple(int32_t pos, uint32_t v);
    void SetLong(int32_t pos, uint32_t v);

    void Fill(uint8_t value);
    void Assign(const uint8_t* data, int32_t length);
    void Append(const ByteBuffer& other);
    uint32_t ByteSum() const;
    // The buffer is n rows of k interleaved bytes, k = out.size(); each output byte is
    // the rounded mean of its column.
    void ColumnMean(std::vector<uint8_t>& out) const;
    void SwapWords();

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    bool operator==(const ByteBuffer& other) const = default;

private:
    std::vector<uint8_t> m_bytes;
};
