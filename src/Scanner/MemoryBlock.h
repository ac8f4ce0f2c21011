#pragma once

#include "Scanner/MessageQueue.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// Failure codes of the S-record reader. They are the reader's own and distinct from
// command errors (CCmdError) and from operating-system error codes.
enum MotReaderErrorCode : int32_t {
    kMotOddDataLength = 1,    // the data field has an odd number of characters
    kMotBadDataDigit = 2,     // a data character is not a hexadecimal digit
    kMotChecksumMismatch = 3, // count + address + data + checksum is not 0xFF modulo 256
    kMotBadFieldDigit = 4,    // the count, address or checksum field holds a non-hex character
};

// English text of a reader error code, for messages and logs.
const char* MotReaderErrorText(int32_t code);

// Thrown by CMemoryBlock::Decode.
struct MotReaderError : std::exception {
    explicit MotReaderError(int32_t c) : code(c) {}
    const char* what() const noexcept override { return MotReaderErrorText(code); }
    int32_t code;
};

// An address and a run of bytes: one S-record line, one flash region, one chunk read back.
// A parsed line keeps its data as text until Decode converts it, so Size() is 0 for a line
// not yet decoded while DataLength() already tells how many bytes it carries.
// A block is also a message-queue item (kind MemoryBlock).
class CMemoryBlock : public MessageItem {
public:
    // Address 0, no bytes, nothing parsed, not decoded.
    CMemoryBlock() = default;
    // length bytes copied from data, or length bytes of 0xFF when data is null. The block
    // counts as decoded when data is given and length is not 0.
    CMemoryBlock(uint32_t address, const uint8_t* data, uint32_t length);
    // Copy and assignment take address and bytes (and whether the bytes are valid), not
    // the line's text: the result is a plain block.
    CMemoryBlock(const CMemoryBlock& other);
    CMemoryBlock& operator=(const CMemoryBlock& other);

    MessageKind Kind() const override { return MessageKind::MemoryBlock; }

    // Fills the record from one line of text without its line end. Lines that are not
    // S1, S2 or S3 data records, and lines too short to be one, leave the record empty.
    // Never fails: a bad line is found by Decode.
    void ParseLine(std::string_view line);
    // Number of data bytes the parsed line carries: data text length / 2.
    int32_t DataLength() const { return m_dataTextLength / 2; }
    // Converts the data text and checks the checksum, once. Throws MotReaderError; a line
    // that failed keeps no bytes and throws the same error on every later call.
    void Decode();

    uint32_t Address() const { return m_address; }
    uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }
    uint8_t* Data() { return m_bytes.data(); }
    const uint8_t* Data() const { return m_bytes.data(); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    // Address one past the last byte, in 64 bits (a block may end at 0x100000000).
    uint64_t End() const { return uint64_t{m_address} + m_bytes.size(); }

    // address - Address(), modulo 2^32.
    uint32_t OffsetOf(uint32_t address) const { return address - m_address; }
    // True when the first min(Size(), other.Size()) bytes are equal.
    bool SameContents(const CMemoryBlock& other) const;

    // The bytes are valid: built from bytes, or a line decoded without error.
    bool IsDecoded() const { return m_decoded; }
    uint8_t ChecksumSum() const { return m_checksumSum; }
    const std::string& DataText() const { return m_dataText; }
    int32_t DataTextLength() const { return m_dataTextLength; }

private:
    uint32_t m_address = 0;
    uint8_t m_checksumSum = 0;
    std::vector<uint8_t> m_bytes;
    std::string m_dataText;
    bool m_decoded = false;
    int32_t m_dataTextLength = 0;
    // A count, address or checksum digit of the parsed line was not hexadecimal.
    bool m_badField = false;
    // The parsed line is an S1, S2 or S3 record with its fields (with or without data).
    bool m_dataRecord = false;
    // The reader error of a failed Decode; 0 when none.
    int32_t m_error = 0;
};

// Length of the address range both blocks cover; 0 when they do not meet. Ranges are
// computed in 64 bits, so a block ending at 0x100000000 is handled and nothing wraps
// around to address 0.
uint32_t OverlapLength(const CMemoryBlock& a, const CMemoryBlock& b);
// Copies the bytes of the common range from source into destination, each byte to the
// offset of its own address. Returns the number of bytes copied.
uint32_t CopyOverlap(CMemoryBlock& destination, const CMemoryBlock& source);
