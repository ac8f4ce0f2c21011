#include "Bytes/ByteBuffer.h"

#include "Bytes/BigEndian.h"
#include "Bytes/Hex.h"

#include <algorithm>
#include <cstring>
#include <numeric>

void ByteBuffer::Resize(int32_t size)
{
    m_bytes.resize(static_cast<size_t>(std::max<int32_t>(size, 0)), 0);
}

uint16_t ByteBuffer::GetWord(int32_t pos) const
{
    return BigEndian::Word(&m_bytes[size_t(pos)]);
}

uint32_t ByteBuffer::GetTriple(int32_t pos) const
{
    return BigEndian::Triple(&m_bytes[size_t(pos)]);
}

uint32_t ByteBuffer::GetLong(int32_t pos) const
{
    return BigEndian::Long(&m_bytes[size_t(pos)]);
}

void ByteBuffer::SetByte(int32_t pos, uint32_t v)
{
    (*this)[pos] = static_cast<uint8_t>(v & 0xFF);
}

void ByteBuffer::SetWord(int32_t pos, uint32_t v)
{
    BigEndian::PutWord(&m_bytes[size_t(pos)], v);
}

void ByteBuffer::SetTriple(int32_t pos, uint32_t v)
{
    SetByte(pos, v >> 16);
    SetByte(pos + 1, v >> 8);
    SetByte(pos + 2, v);
}

void ByteBuffer::SetLong(int32_t pos, uint32_t v)
{
    BigEndian::PutLong(&m_bytes[size_t(pos)], v);
}

void ByteBuffer::Fill(uint8_t value)
{
    std::fill(m_bytes.begin(), m_bytes.end(), value);
}

void ByteBuffer::Assign(const uint8_t* data, int32_t length)
{
    if (length <= 0 || data == nullptr) {
        m_bytes.clear();
        return;
    }
    m_bytes.assign(data, data + length);
}

void ByteBuffer::Append(const ByteBuffer& other)
{
    m_bytes.insert(m_bytes.end(), other.m_bytes.begin(), other.m_bytes.end());
}

uint32_t ByteBuffer::ByteSum() const
{
    return std::accumulate(m_bytes.begin(), m_bytes.end(), uint32_t{0});
}

void ByteBuffer::ColumnMean(std::vector<uint8_t>& out) const
{
    const size_t k = out.size();
    if (k == 0)
        return;
    const size_t n = m_bytes.size() / k;
    if (n == 0) {
        std::fill(out.begin(), out.end(), 0);
        return;
    }
    std::vector<uint64_t> sums(k, 0);
    for (size_t row = 0; row < n; ++row)
        for (size_t col = 0; col < k; ++col)
            sums[col] += m_bytes[row * k + col];
    for (size_t col = 0; col < k; ++col)
        out[col] = static_cast<uint8_t>((n / 2 + sums[col]) / n);
}

void ByteBuffer::SwapWords()
{
    for (size_t i = 0; i + 1 < m_bytes.size(); i += 2)
        std::swap(m_bytes[i], m_bytes[i + 1]);
}

std::string HexBytes(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        if (i)
            text.push_back(' ');
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0xF]);
    }
    return text;
}
