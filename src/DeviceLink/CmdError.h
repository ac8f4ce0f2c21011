#pragma once

#include "Bytes/ByteBuffer.h"

#include <cstdint>
#include <string>

// The one error type of the command layer. It carries what the device said (an
// 80-byte status image laid out as an execute-command request block, with the
// fixed-format sense data at offset 64), or a fixed text for failures that the tool
// detects itself, plus an optional detail text. Thrown by value, caught by reference.
class CCmdError {
public:
    static constexpr int32_t kStatusImageSize = 80;
    static constexpr int32_t kSenseOffset = 64;

    CCmdError() = default;
    explicit CCmdError(std::string text) : m_text(std::move(text)) {}

    // status = the 80-byte request block as it stood after the request
    static CCmdError FromStatusImage(const ByteBuffer& requestBlock);
    // status = 80 zero bytes, request status 4, up to 16 sense bytes at offset 64
    static CCmdError FromSense(const uint8_t* sense, int32_t length);
    // The command never reached a device: none is open, or it has left the bus. The
    // text says so (translated); there is no sense data.
    static CCmdError NotConnected();

    const ByteBuffer& Status() const { return m_status; }
    const std::string& Text() const { return m_text; }
    const std::string& Detail() const { return m_detail; }
    void SetDetail(std::string detail) { m_detail = std::move(detail); }

    bool HasStatusImage() const { return m_status.Size() == kStatusImageSize; }
    uint8_t SenseKey() const;
    uint8_t Asc() const;
    uint8_t Ascq() const;
    uint16_t AscAscq() const;
    bool Matches(uint8_t senseKey, uint16_t ascAscq) const;
    bool ShortTransfer() const;
    uint32_t Residue() const;

    // The user-visible message, translated where it is one of the fixed texts.
    std::string ErrorText() const;

private:
    uint8_t SenseByte(int32_t pos) const;

    ByteBuffer m_status;
    std::string m_text;
    std::string m_detail;
};
