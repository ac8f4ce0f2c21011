/*
 * Sends the scanner's commands over the link and builds the connection state from the answers. A
 * command method fills a command block and hands it to Read, Write or Execute, which let Enrich
 * add a motor detail to a matching hardware error before it goes on to the caller. OpenScanner
 * opens the link and then runs Identify, which settles the download mode; only outside that mode
 * are the scanner's geometry, adjustment data and initial scan settings loaded. Failed commands
 * surface as CCmdError, which the quiet variants turn into false.
 */
#include "Scanner/ScannerCommands.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "DeviceLink/CmdError.h"
#include "Scanner/MessageQueue.h"

#include <cstdio>

namespace {

// One enrichment at a time in the whole process: the diagnostic request goes through
// the same path, and a hardware error of that request must not be enriched again.
std::atomic<bool> g_enrichmentInProgress{false};

constexpr uint8_t kHardwareErrorKey = 4;
constexpr uint16_t kMotorErrorCode = 0x8004;

// Code 0 gives an empty detail, which is also the outcome when the diagnostic read fails. A code
// without a text is shown in hexadecimal, so 0x0E50 becomes "E50".
std::string MotorErrorDetail(uint32_t code)
{
    switch (code) {
    case 0:
        return {};
    case 0x0E20:
        return Translate("Main Motor Error");
    case 0x0E30:
        return Translate("Pickup Motor Error");
    case 0x0E35:
        return Translate("FlatBet Motor Error");
    case 0x0E44:
        return Translate("USS Non Response Error");
    default: {
        char text[16];
        std::snprintf(text, sizeof text, "%X", code);
        return text;
    }
    }
}

} // namespace

CScannerCommands::CScannerCommands()
    : m_flashMap(std::make_unique<CFlashMap>()), m_requestQueue(std::make_unique<MessageQueue>()),
      m_dataQueue(std::make_unique<MessageQueue>()), m_pageQueue(std::make_unique<MessageQueue>()),
      m_statusQueue(std::make_unique<MessageQueue>())
{
}

CScannerCommands::CScannerCommands(std::unique_ptr<DeviceTransport> sti,
                                   std::unique_ptr<DeviceTransport> aspi)
    : m_flashMap(std::make_unique<CFlashMap>()), m_requestQueue(std::make_unique<MessageQueue>()),
      m_dataQueue(std::make_unique<MessageQueue>()), m_pageQueue(std::make_unique<MessageQueue>()),
      m_statusQueue(std::make_unique<MessageQueue>()), m_link(std::move(sti), std::move(aspi))
{
}

// Defined here because the header only forward-declares MessageQueue, and the unique_ptr members
// need the complete type to delete it.
CScannerCommands::~CScannerCommands() = default;

// ---- transport ----

void CScannerCommands::Enrich(CCmdError& error)
{
    // Any other error passes unchanged and costs no extra command.
    if (!error.Matches(kHardwareErrorKey, kMotorErrorCode))
        return;
    bool expected = false;
    if (!g_enrichmentInProgress.compare_exchange_strong(expected, true))
        return;
    // Clears the flag on every way out, exceptions included; if it stayed set, no later error in
    // the process would get a detail. It is created after the exchange, so a caller that did not
    // win the flag cannot clear it.
    struct ClearFlag {
        ~ClearFlag() { g_enrichmentInProgress.store(false); }
    } clearFlag;
    ByteBuffer result(8);
    try {
        Read(CommandBlock(ScannerCommand::kDiagnosticResults), result);
    } catch (const CCmdError&) {
        result.Fill(0); // go on with the zero bytes
    }
    error.SetDetail(MotorErrorDetail(result.GetLong(4)));
}

void CScannerCommands::Read(const CommandBlock& block, uint8_t* data, int32_t length)
{
    try {
        m_link.Read(block, data, length);
    } catch (CCmdError& error) {
        // Enrich changes the caught object itself, and the bare throw passes that same object on
        // with its detail.
        Enrich(error);
        throw;
    }
}

void CScannerCommands::Write(const CommandBlock& block, const uint8_t* data, int32_t length)
{
    try {
        m_link.Write(block, data, length);
    } catch (CCmdError& error) {
        Enrich(error);
        throw;
    }
}

void CScannerCommands::Execute(const CommandBlock& block)
{
    try {
        m_link.Execute(block);
    } catch (CCmdError& error) {
        Enrich(error);
        throw;
    }
}

// ---- connection ----

bool CScannerCommands::Connect(const std::vector<std::string>& names)
{
    // Cleared here and not in OpenScanner, so reopening through OpenScanner alone keeps the serial
    // number.
    m_knownSerialNumber.clear();
    m_link.AddCandidateNames(names);
    return OpenScanner(0);
}

// False means that no binding could be opened. Errors during the identification leave as
// exceptions, after the device name has been stored.
bool CScannerCommands::OpenScanner(int flags)
{
    if (!m_link.Open())
        return false;
    m_deviceName = m_link.OpenedDeviceName();
    Identify(flags);
    return true;
}

void CScannerCommands::Identify(int flags)
{
    // The result is ignored, so a command error at this point does not end the identification.
    TestUnitReadyQuiet();
    // With flags 1 or 3 no inquiry is sent: 1 clears the download mode, 3 sets it, and the texts
    // and m_mainFirmware keep their earlier values. Flag value 2 alone still runs the full
    // identification.
    if (flags & 1) {
        m_downloadMode = (flags & 2) != 0;
    } else {
        ByteBuffer inquiry;
        Inquiry(inquiry, 36);
        // Bytes 8 to 35 of the standard inquiry data hold vendor, product and revision. The
        // revision at 32 to 35 is thus also the end of the identification text. Both are taken at
        // fixed length, padding included.
        m_identification.assign(reinterpret_cast<const char*>(inquiry.Data()) + 8, 28);
        m_revision.assign(reinterpret_cast<const char*>(inquiry.Data()) + 32, 4);
        if (m_revision[0] == 'B') {
            m_downloadMode = true;
            m_mainFirmware = false;
        } else {
            m_downloadMode = false;
            m_mainFirmware = true;
        }
        // Used as a probe: the page content is dropped and only success counts. A failure turns
        // the download mode on but leaves m_mainFirmware as the revision set it.
        try {
            ReadInfoPage(false);
        } catch (const CCmdError&) {
            m_downloadMode = true;
        }
    }
    // Must come before ReadInfoPage(true), which stores the geometry in the same settings object.
    m_setting.ResetForConnection();
    // The new map is made before the old one goes, so the two never share an address.
    auto map = std::make_unique<CFlashMap>();
    map->Build();
    m_flashMap = std::move(map);
    if (!m_downloadMode) {
        ReadInfoPage(true);
        ReadAdjustmentDataOrDefaults();
        SetMeasurementUnits(1200);
        InitialScanSettings();
    }
}

// ---- generic commands ----

void CScannerCommands::CheckTransferLength(int32_t length)
{
    // The upper limit, 16,777,215, is the largest number three length bytes can hold. Zero is
    // accepted.
    if (length < 0 || length > kMaxTransferLength) {
        char text[96];
        std::snprintf(text, sizeof text, "Transfer of %d bytes is out of range (0 to %d bytes).", length,
                      kMaxTransferLength);
        throw CCmdError(text);
    }
}

void CScannerCommands::TestUnitReady()
{
    Execute(CommandBlock(ScannerCommand::kTestUnitReady));
}

bool CScannerCommands::TestUnitReadyQuiet()
{
    try {
        TestUnitReady();
        return true;
    } catch (const CCmdError&) {
        return false;
    }
}

// The length travels in the single byte 4 of the block, so n must not exceed 255.
void CScannerCommands::Inquiry(ByteBuffer& buffer, int n)
{
    buffer.Resize(n);
    buffer.Fill(0);
    CommandBlock block(ScannerCommand::kInquiry);
    block.SetByte(4, uint32_t(n));
    Read(block, buffer);
}

// The page is returned in either case. The offsets below count from 0, so the option byte at 29 is
// the last of the 30 bytes.
ByteBuffer CScannerCommands::ReadInfoPage(bool storeGeometry)
{
    ByteBuffer page(30);
    Read(CommandBlock(ScannerCommand::kReadInfoPage), page);
    if (storeGeometry) {
        m_setting.m_baseXResolution = page.GetWord(5);
        m_setting.m_baseYResolution = page.GetWord(7);
        m_setting.m_maxWidthBase = page.GetLong(20);
        m_setting.m_maxLengthBase = page.GetLong(24);
        m_setting.m_optionByte = page.GetByte(29);
    }
    return page;
}

void CScannerCommands::ReadStatusWord(ByteBuffer& buffer)
{
    buffer.Resize(4);
    buffer.Fill(0);
    CommandBlock block(ScannerCommand::kReadStatusWord);
    // The length in the block must equal the buffer size set above.
    block.SetTriple(6, 4);
    Read(block, buffer);
}

uint32_t CScannerCommands::ReadStatusWord()
{
    ByteBuffer buffer;
    ReadStatusWord(buffer);
    return buffer.GetLong(0);
}

void CScannerCommands::BootCommand()
{
    Execute(CommandBlock(ScannerCommand::kBootCommand));
}

void CScannerCommands::ResetCommand()
{
    Execute(CommandBlock(ScannerCommand::kResetCommand));
}

void CScannerCommands::ObjectPosition(int type)
{
    CommandBlock block(ScannerCommand::kObjectPosition);
    // Only the low three bits of the type are sent: 9 would go out as 1.
    block.SetByte(1, uint32_t(type) & 7);
    Execute(block);
}

bool CScannerCommands::ObjectPositionQuiet(int type)
{
    try {
        ObjectPosition(type);
        return true;
    } catch (const CCmdError&) {
        return false;
    }
}

namespace {
// Sub-code in byte 2, parameter in bytes 3 to 5, length in bytes 6 to 8. The parameter therefore
// has 24 bits of room, and callers check n beforehand.
CommandBlock VendorBlock(uint8_t subCode, uint32_t parameter, int32_t n)
{
    CommandBlock block(ScannerCommand::kVendorTransfer);
    block.SetByte(2, subCode);
    block.SetTriple(3, parameter);
    block.SetTriple(6, uint32_t(n));
    return block;
}
} // namespace

void CScannerCommands::VendorRead(uint8_t subCode, uint32_t parameter, uint8_t* destination, int32_t n)
{
    CheckTransferLength(n);
    // The data goes through a local buffer, so a failed read leaves the destination untouched.
    // With n = 0 the command is still sent and the destination is not accessed.
    ByteBuffer buffer(n);
    Read(VendorBlock(subCode, parameter, n), buffer);
    if (n > 0)
        std::copy(buffer.Data(), buffer.Data() + n, destination);
}

void CScannerCommands::VendorWrite(uint8_t subCode, uint32_t parameter, const uint8_t* source, int32_t n)
{
    CheckTransferLength(n);
    Write(VendorBlock(subCode, parameter, n), source, n);
}

void CScannerCommands::DumpAnaproRegisters(ByteBuffer& buffer)
{
    buffer.Resize(32);
    buffer.Fill(0);
    Read(CommandBlock(ScannerCommand::kDumpAnaproRegisters), buffer);
}

// ---- status line ----

void CScannerCommands::PostStatus(const std::string& english)
{
    std::string text = Translate(english);
    m_statusQueue->Push(std::make_unique<TextItem>(kStatusTarget, text));
    LogPrintf("%s\n", text.c_str());
}

// ---- calibration settings ----

void CScannerCommands::LoadCalibrationSettings()
{
    m_calibration.Load();
}

void CScannerCommands::SaveCalibrationSettings()
{
    m_statusQueue->Clear();
    // The copy must precede the write-back, which would otherwise miss the present scan settings.
    m_calibration.CopyFromScanSettings(m_setting);
    m_calibration.WriteBack();
}

void CScannerCommands::WriteBackCalibrationSettings()
{
    m_calibration.WriteBack();
}

void CScannerCommands::InitialScanSettings()
{
    m_calibration.SeedScanSettings(m_setting);
}
