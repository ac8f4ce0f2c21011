#include "Scanner/MemoryBlock.h"

#include "Bytes/Hex.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// HexDigitValue of every character, looked up.
constexpr auto kHexValue = [] {
    std::array<int8_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[size_t(c)] = static_cast<int8_t>(HexDigitValue(static_cast<char>(c)));
    return table;
}();

// Big-endian hexadecimal number of the given characters. A character that is not a
// digit counts as 0xF and sets bad.
uint32_t HexField(std::string_view text, bool& bad)
{
    uint32_t value = 0;
    for (char c : text) {
        int d = kHexValue[static_cast<unsigned char>(c)];
        if (d < 0) {
            bad = true;
            d = 0xF;
        }
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    return value;
}

} // namespace

const char* MotReaderErrorText(int32_t code)
{
    switch (code) {
    case kMotOddDataLength:
        return "odd number of characters in the data field";
    case kMotBadDataDigit:
        return "data character that is not a hexadecimal digit";
    case kMotChecksumMismatch:
        return "checksum mismatch";
    case kMotBadFieldDigit:
        return "count, address or checksum field that is not hexadecimal";
    default:
        return "unknown S-record reader error";
    }
}

CMemoryBlock::CMemoryBlock(uint32_t address, const uint8_t* data, uint32_t length)
    : m_address(address), m_decoded(data != nullptr && length != 0)
{
    if (data)
        m_bytes.assign(data, data + length);
    else
        m_bytes.assign(length, 0xFF);
}

CMemoryBlock::CMemoryBlock(const CMemoryBlock& other)
    : MessageItem(), m_address(other.m_address), m_bytes(other.m_bytes), m_decoded(other.m_decoded)
{
}

CMemoryBlock& CMemoryBlock::operator=(const CMemoryBlock& other)
{
    if (this != &other) {
        m_address = other.m_address;
        m_checksumSum = 0;
        m_bytes = other.m_bytes;
        m_dataText.clear();
        m_decoded = other.m_decoded;
        m_dataTextLength = 0;
        m_badField = false;
        m_dataRecord = false;
        m_error = 0;
    }
    return *this;
}

void CMemoryBlock::ParseLine(std::string_view line)
{
    // Back to an empty record; the byte array and the text keep their capacity.
    m_address = 0;
    m_checksumSum = 0;
    m_bytes.clear();
    m_dataText.clear();
    m_decoded = false;
    m_dataTextLength = 0;
    m_badField = false;
    m_dataRecord = false;
    m_error = 0;
    if (line.size() < 6 || line[0] != 'S')
        return;
    size_t addressDigits;
    switch (line[1]) {
    case '1':
        addressDigits = 4;
        break;
    case '2':
        addressDigits = 6;
        break;
    case '3':
        addressDigits = 8;
        break;
    default:
        return; // header, count and termination records carry no data
    }
    if (line.size() < addressDigits + 6)
        return;

    bool bad = false;
    uint32_t count = HexField(line.substr(2, 2), bad);
    m_address = HexField(line.substr(4, addressDigits), bad);
    uint32_t checksum = HexField(line.substr(line.size() - 2), bad);
    m_badField = bad;
    m_dataRecord = true;

    // The count byte only enters the checksum; the data length follows from the line.
    size_t textLength = line.size() - addressDigits - 6;
    m_dataText.assign(line.substr(4 + addressDigits, textLength));
    m_dataTextLength = static_cast<int32_t>(std::min<size_t>(textLength, INT32_MAX));
    uint32_t sum = count + (m_address >> 24) + ((m_address >> 16) & 0xFF) + ((m_address >> 8) & 0xFF) +
                   (m_address & 0xFF) + checksum;
    m_checksumSum = static_cast<uint8_t>(sum & 0xFF);
}

void CMemoryBlock::Decode()
{
    // A failed line fails again on every later call, so its bytes are never taken as good.
    if (m_error != 0)
        throw MotReaderError(m_error);
    // A record without data still has fields and a checksum to check: a data line cut
    // short after its address (a truncated file) must not pass as an empty record.
    if (m_decoded || (m_dataText.empty() && !m_dataRecord))
        return;

    auto fail = [this](int32_t code) {
        m_bytes.clear();
        m_error = code;
        throw MotReaderError(code);
    };
    if (m_dataText.size() % 2 != 0)
        fail(kMotOddDataLength);

    // Decoded straight into the byte array, which keeps its capacity when the block is
    // parsed again: a reader that reuses one block allocates nothing per line.
    const size_t n = m_dataText.size() / 2;
    m_bytes.resize(n);
    const unsigned char* text = reinterpret_cast<const unsigned char*>(m_dataText.data());
    uint8_t* out = m_bytes.data();
    uint32_t dataSum = 0;
    for (size_t i = 0; i < n; ++i) {
        const int hi = kHexValue[text[2 * i]];
        const int lo = kHexValue[text[2 * i + 1]];
        if ((hi | lo) < 0)
            fail(kMotBadDataDigit);
        out[i] = static_cast<uint8_t>((hi << 4) | lo);
        dataSum += out[i];
    }
    if (m_badField)
        fail(kMotBadFieldDigit);
    if (m_checksumSum != static_cast<uint8_t>(~dataSum & 0xFF))
        fail(kMotChecksumMismatch);

    m_decoded = true;
}

bool CMemoryBlock::SameContents(const CMemoryBlock& other) const
{
    size_t n = std::min(m_bytes.size(), other.m_bytes.size());
    return n == 0 || std::memcmp(m_bytes.data(), other.m_bytes.data(), n) == 0;
}

namespace {

struct Range {
    uint64_t start;
    uint64_t end;
};

Range Common(const CMemoryBlock& a, const CMemoryBlock& b)
{
    uint64_t start = std::max<uint64_t>(a.Address(), b.Address());
    uint64_t end = std::min(a.End(), b.End());
    return {start, end > start ? end : start};
}

} // namespace

uint32_t OverlapLength(const CMemoryBlock& a, const CMemoryBlock& b)
{
    Range r = Common(a, b);
    return static_cast<uint32_t>(r.end - r.start);
}

uint32_t CopyOverlap(CMemoryBlock& destination, const CMemoryBlock& source)
{
    Range r = Common(destination, source);
    uint32_t length = static_cast<uint32_t>(r.end - r.start);
    if (length != 0)
        std::memmove(destination.Data() + (r.start - destination.Address()),
                     source.Data() + (r.start - source.Address()), length);
    return length;
}
