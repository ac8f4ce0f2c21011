/*
 * Builds the command layer's error from a request block, from raw sense data or from a text, and
 * reads it back as sense fields or as a message. The sense accessors go through SenseByte, which
 * gives 0 without a status image, so they may be called on any error. ErrorText picks its wording
 * from the image first and from the stored text otherwise.
 */
#include "DeviceLink/CmdError.h"

#include "DeviceLink/SenseData.h"

#include "Base/Language.h"

#include <algorithm>
#include <cstdio>

CCmdError CCmdError::FromStatusImage(const ByteBuffer& requestBlock)
{
    CCmdError error;
    error.m_status = requestBlock;
    // HasStatusImage tests for exactly 80 bytes, so a block of another size is brought to that
    // length.
    error.m_status.Resize(kStatusImageSize);
    return error;
}

CCmdError CCmdError::FromSense(const uint8_t* sense, int32_t length)
{
    CCmdError error;
    error.m_status.Resize(kStatusImageSize);
    // SenseText looks at the sense data only when this byte is 1 or 4.
    error.m_status.SetByte(1, 4);
    // In the fixed form whatever form the device answered in: every reader takes key,
    // ASC and ASCQ from their fixed places.
    uint8_t fixed[16];
    // A negative length counts as no data. The 16 bytes of the buffer fill the image exactly, from
    // offset 64 to 79.
    const size_t n = SenseData::ToFixed(sense, size_t(std::max<int32_t>(length, 0)), fixed, sizeof fixed);
    for (size_t i = 0; i < n; ++i)
        error.m_status.SetByte(kSenseOffset + int32_t(i), fixed[i]);
    return error;
}

CCmdError CCmdError::NotConnected()
{
    return CCmdError(Translate("The scanner is not connected."));
}

uint8_t CCmdError::SenseByte(int32_t pos) const
{
    return HasStatusImage() ? m_status.GetByte(kSenseOffset + pos) : 0;
}

uint8_t CCmdError::SenseKey() const
{
    // The upper four bits hold flags, such as the one ShortTransfer tests.
    return SenseByte(2) & 0x0F;
}
uint8_t CCmdError::Asc() const
{
    return SenseByte(12);
}
uint8_t CCmdError::Ascq() const
{
    return SenseByte(13);
}
uint16_t CCmdError::AscAscq() const
{
    // ASC 0x2C and ASCQ 0x01 give 0x2C01, the form used in kSenseMessages.
    return static_cast<uint16_t>(Asc() * 256 + Ascq());
}

bool CCmdError::Matches(uint8_t senseKey, uint16_t ascAscq) const
{
    // Without the image test, an error that has no sense data would match key 0 with code 0.
    return HasStatusImage() && SenseKey() == senseKey && AscAscq() == ascAscq;
}

bool CCmdError::ShortTransfer() const
{
    // Bit 0x20 of sense byte 2 is the incorrect-length indicator.
    return HasStatusImage() && (SenseByte(2) & 0x20) != 0;
}

uint32_t CCmdError::Residue() const
{
    if (!HasStatusImage())
        return 0;
    // Sense bytes 3 to 6, the information field, at offsets 67 to 70 of the image.
    return m_status.GetLong(kSenseOffset + 3);
}

namespace {

struct SenseMessage {
    uint8_t key;
    uint16_t code;
    const char* text;
};

constexpr SenseMessage kSenseMessages[] = {
    {3, 0x3A00, "No page was found in the feeder."},
    {3, 0x6000, "Lamp was over."},
    {3, 0x8000, "Paper jammed in scanner; clear paper and continue."},
    {3, 0x8001, "Scanner cover is open."},
    {3, 0x8002, "Paper jammed in scanner; clear paper and continue."},
    {5, 0x1A00, "Paramater list length error."},
    {5, 0x2000, "Invalid operation code"},
    {5, 0x2400, "Invalid cdb"},
    {5, 0x2600, "Invalid field in parameter list."},
    {5, 0x2C00, "Command sequence error."},
    {5, 0x2C01, "Too many Windows specified."},
    {5, 0x3A00, "No page was found in the feeder."},
};

constexpr const char* kUnknownError = "Unknown error.";
constexpr const char* kHardwareProblem = "Scanner hardware problem.";

std::string SenseText(const CCmdError& error)
{
    const uint8_t request = error.Status().GetByte(1);
    if (request != 1 && request != 4)
        return Translate(kUnknownError);
    const uint8_t key = error.SenseKey();
    // Decided by the key alone, whatever ASC and ASCQ say.
    if (key == 4)
        return Translate(kHardwareProblem);
    if (key != 3 && key != 5)
        return Translate(kUnknownError);
    // Key and code must both agree: 0x3A00 is listed under key 3 and again under key 5.
    for (const SenseMessage& m : kSenseMessages)
        if (m.key == key && m.code == error.AscAscq())
            return Translate(m.text);
    char text[64];
    // The numbers are decimal: key 3 with ASC 0x11 and ASCQ 0 reads "Unknown error. 3-17-0".
    std::snprintf(text, sizeof text, "Unknown error. %u-%u-%u", unsigned(key), unsigned(error.Asc()),
                  unsigned(error.Ascq()));
    return text;
}

} // namespace

std::string CCmdError::ErrorText() const
{
    std::string message;
    if (HasStatusImage())
        message = SenseText(*this);
    else if (!m_text.empty())
        message = m_text;
    else
        message = Translate(kUnknownError);
    if (!m_detail.empty())
        message += " - " + m_detail;
    return message;
}
