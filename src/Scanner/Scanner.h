#pragma once

#include "Scanner/AdjustmentData.h"
#include "Calibration/CalibrationState.h"
#include "Scanner/CalibrationSettings.h"
#include "Bytes/ByteBuffer.h"
#include "DeviceLink/CmdError.h"
#include "Bytes/CommandBlock.h"
#include "DeviceLink/DeviceTransport.h"
#include "Scanner/FlashMap.h"
#include "Scanner/SensorParameter.h"
#include "Scanner/Setting.h"
#include "Scanner/StatusWord.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace PagePipeline {
class SpareBlocks;
}

class AdjustmentFileWriter;
class CMemoryBlock;
class LevelLine;
class MessageQueue;
struct PageImage;

// Command templates: one constant block per command kind. A wrapper copies its
// template into a CommandBlock and patches only its variable fields.
namespace ScannerCommand {
inline constexpr Cdb6 kTestUnitReady{0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr Cdb6 kInquiry{0x12, 0x00, 0x00, 0x00, 0x30, 0x00};
inline constexpr Cdb6 kReadInfoPage{0x12, 0x01, 0xF0, 0x00, 0x1E, 0x00};
inline constexpr Cdb6 kSetMeasurementUnits{0x15, 0x10, 0x00, 0x00, 0x0C, 0x00};
inline constexpr Cdb6 kScan{0x1B, 0x00, 0x00, 0x00, 0x01, 0x00};
inline constexpr Cdb6 kDiagnosticResults{0x1C, 0x00, 0x00, 0x00, 0x08, 0x00};
inline constexpr Cdb10 kSetWindow{0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x00};
inline constexpr Cdb10 kReadImageData{0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr Cdb10 kReadParameterPage{0x28, 0x00, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00};
inline constexpr Cdb10 kReadDfdLevels{0x28, 0x00, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00};
inline constexpr Cdb10 kWriteParameterPage{0x2A, 0x00, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00};
inline constexpr Cdb10 kSetPowerLedBlink{0x2A, 0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00};
inline constexpr Cdb10 kEraseFlash{0x2C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr Cdb10 kWriteFlash{0x2D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr Cdb10 kReadFlash{0x2E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr Cdb10 kObjectPosition{0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr Cdb10 kReadMemory{0x3B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr Cdb10 kWriteMemory{0x3C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr Cdb6 kReadScannerState{0xC5, 0x00, 0x00, 0x00, 0x08, 0x00};
inline constexpr Cdb6 kReadModePage{0xD5, 0x10, 0x32, 0x00, 0x14, 0x00};
inline constexpr Cdb6 kWriteModePage{0xD6, 0x10, 0x00, 0x00, 0x14, 0x00};
inline constexpr Cdb10 kReadAnaproData{0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};
inline constexpr Cdb10 kWriteAnaproData{0xE1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};
inline constexpr Cdb10 kWriteParameterBlock{0xE9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr Cdb10 kVendorTransfer{0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr Cdb10 kReadDfdRegister{0xFF, 0x00, 0x80, 0x00, 0x00, 0x50, 0x00, 0x00, 0x01, 0x00};
inline constexpr Cdb10 kWriteDfdRegister{0xFF, 0x00, 0x80, 0x00, 0x00, 0x51, 0x00, 0x00, 0x01, 0x00};
inline constexpr Cdb10 kDumpAnaproRegisters{0xFF, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};
inline constexpr Cdb10 kReadAdjustmentData{0xFF, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB0, 0x00};
inline constexpr Cdb10 kSaveAdjustmentData{0xFF, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB0, 0x00};
inline constexpr Cdb10 kReadDfdData{0xFF, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00};
inline constexpr Cdb10 kWriteDfdData{0xFF, 0x00, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00};
inline constexpr Cdb10 kReadRegistData{0xFF, 0x00, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00};
inline constexpr Cdb10 kWriteRegistData{0xFF, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00};
inline constexpr Cdb10 kMainMotor{0xFF, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00};
inline constexpr Cdb10 kReadStatusWord{0xFF, 0x00, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
inline constexpr Cdb10 kSetLeds{0xFF, 0x00, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00};
inline constexpr Cdb10 kReadAdValues{0xFF, 0x00, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00};
inline constexpr Cdb10 kPickMotor{0xFF, 0x00, 0x5E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00};
inline constexpr Cdb10 kThirdMotor{0xFF, 0x00, 0x5F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00};
inline constexpr Cdb10 kBootCommand{0xFF, 0x00, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr Cdb10 kResetCommand{0xFF, 0x00, 0xC7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr Cdb10 kSetDfdAdjustMode{0xFF, 0x00, 0xC9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
inline constexpr Cdb10 kImprinterDischarge{0xFF, 0x00, 0xCC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
inline constexpr Cdb10 kReadComponentInfo{0xFF, 0x00, 0xCF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00};
inline constexpr Cdb10 kReadImprinterStatus{0xFF, 0x00, 0xD6, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00};
inline constexpr Cdb10 kInitializeCommand{0xFF, 0x00, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
} // namespace ScannerCommand

// The two 32-bit values of the scanner state command.
// A wait for the scanner that was stopped on request (CalibrationState::m_stopWaiting)
// before it came back; nothing was sent to it meanwhile. Callers that stop on request
// catch it before CCmdError.
class CWaitStopped : public CCmdError {
public:
    using CCmdError::CCmdError;
};

struct ScannerState {
    uint32_t first = 0;
    uint32_t second = 0;
    bool PaperPresent() const { return (first & StatusWord::kPaper) != 0; }
};

struct ImprinterStatus {
    ByteBuffer raw;            // the 10 bytes as read
    bool headDetected = false; // bit 0x20 of byte 3 is clear
    bool flag16V = false;      // bit 0x80 of byte 2 is clear
};

// The single scanner object. It is a DeviceTransport itself: every transport operation
// goes to the still-image binding when UseSti is set and to the ASPI binding otherwise;
// Read, Write and Execute add the motor-error detail to a hardware error on the way out.
// On top of the transport sits one method per scanner command.
class CScanner : public DeviceTransport {
public:
    static constexpr int32_t kStatusTarget = 56;
    static constexpr int32_t kImageBlockSize = 1048576;
    static constexpr int32_t kFlashChunk = 1024;
    static constexpr int32_t kMaxTransferLength = 0xFFFFFF;
    static constexpr int32_t kParameterPageSize = 128;
    static constexpr int32_t kSerialOffset = 108;
    static constexpr int32_t kSerialLength = 16;

    // Creates the still-image and the ASPI binding; nothing is opened.
    CScanner();
    // Takes the two bindings given (tests inject recording fakes here).
    CScanner(std::unique_ptr<DeviceTransport> sti, std::unique_ptr<DeviceTransport> aspi);
    ~CScanner() override;
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;

    // ---- transport (forwarded to the active binding) ----
    std::string DeviceName(int index) override; // the index-th candidate name, "" past the end
    bool Open() override;                       // still-image first, then ASPI; decides UseSti
    void Close() override;
    using DeviceTransport::Read;
    using DeviceTransport::Write;
    void Read(const CommandBlock& block, uint8_t* data, int32_t length) override;
    void Write(const CommandBlock& block, const uint8_t* data, int32_t length) override;
    void Execute(const CommandBlock& block) override;
    int RescanBus() override;
    bool UseSti() const { return m_useSti; }
    void SetUseSti(bool useSti) { m_useSti = useSti; }

    // ---- connection ----
    void AddCandidateNames(const std::vector<std::string>& names);
    const std::vector<std::string>& CandidateNames() const { return m_candidates; }
    // Appends the names and runs OpenScanner(0).
    bool Connect(const std::vector<std::string>& names);
    // flags 0: full identification; bit 0: skip it, with the download-mode flag = bit 1.
    bool OpenScanner(int flags = 0);
    const std::string& ConnectedDeviceName() const { return m_deviceName; }
    const std::string& IdentificationText() const { return m_identification; }
    const std::string& RevisionText() const { return m_revision; }
    bool DownloadMode() const { return m_downloadMode; }
    bool MainFirmware() const { return m_mainFirmware; }

    // ---- generic commands ----
    void TestUnitReady();
    bool TestUnitReadyQuiet(); // discards an error; false when there was one
    void Inquiry(ByteBuffer& buffer, int n);
    // The vendor information page (30 bytes); with storeGeometry its fields go into the
    // geometry of the scan settings.
    ByteBuffer ReadInfoPage(bool storeGeometry = true);
    void ReadStatusWord(ByteBuffer& buffer);
    uint32_t ReadStatusWord();
    void BootCommand();
    void ResetCommand();
    void ObjectPosition(int type);
    bool ObjectPositionQuiet(int type);
    // n is 0 to 16,777,215 (the 24-bit length field), else CCmdError without a command.
    void VendorRead(uint8_t subCode, uint32_t parameter, uint8_t* destination, int32_t n);
    void VendorWrite(uint8_t subCode, uint32_t parameter, const uint8_t* source, int32_t n);
    void DumpAnaproRegisters(ByteBuffer& buffer); // 32 bytes

    // ---- flash and memory ----
    void EraseFlash(uint32_t address);
    void EraseFlash(const CMemoryBlock& block);
    void WriteFlash(const CMemoryBlock& block);
    void WriteFlash(uint32_t address, const ByteBuffer& data);
    void WriteFlashQuiet(uint32_t address, const uint8_t* data, int32_t length);
    void WriteFlashQuiet(uint32_t address, const ByteBuffer& data);
    void EraseAndWriteFlash(const CMemoryBlock& block);
    void ReadFlash(CMemoryBlock& block);
    // The same with the label of its progress lines given, as FlashLabel(false) gave it:
    // a caller that reads chunk after chunk translates the label once.
    void ReadFlash(CMemoryBlock& block, const std::string& label);
    void ReadFlash(uint32_t address, ByteBuffer& data);
    // "Write Flash :" / "Read Flash :", translated: the label of the progress lines.
    static std::string FlashLabel(bool write);
    // One transfer of the buffer's size (at most 16,777,215 bytes, else CCmdError).
    void ReadMemory(uint32_t address, ByteBuffer& buffer);
    void WriteMemory(uint32_t address, const ByteBuffer& buffer);
    uint8_t ReadMemoryByte(uint32_t address);
    uint16_t ReadMemoryWord(uint32_t address);
    uint32_t ReadMemoryLong(uint32_t address);
    void WriteMemoryByte(uint32_t address, uint8_t value);
    void WriteMemoryWord(uint32_t address, uint16_t value);
    void WriteMemoryLong(uint32_t address, uint32_t value);
    // The flash region table, rebuilt at every connection; empty before the first.
    const CFlashMap& FlashMap() const { return *m_flashMap; }

    // ---- device parameters, counters, diagnostics ----
    ByteBuffer ReadParameterPage(int page = 0);
    void WriteParameterPage(const ByteBuffer& data, int page = 0);
    uint32_t ReadTotalCount();
    void WriteTotalCount(uint32_t value);
    void ClearCounters();
    std::string ReadSerialNumber();
    // The serial number of parameter page 0 as last read or written on this connection
    // (kept across restarts); empty before. Sends nothing.
    const std::string& KnownSerialNumber() const { return m_knownSerialNumber; }
    void WriteSerialNumber(const std::array<uint8_t, kSerialLength>& block);
    // At most 15 characters of text, then zero bytes up to 16.
    void WriteSerialNumber(const std::string& text);
    static std::array<uint8_t, kSerialLength> SerialNumberBlock(const std::string& text);
    void InitializeCommand();
    // False (never an error) when there is no such component.
    bool ReadComponentInfo(int index, std::string& name, std::string& version);
    std::pair<int16_t, int16_t> ReadRegistData(int qualifier);
    void WriteRegistData(int qualifier, int16_t first, int16_t second);
    void ReadDfdData(ByteBuffer& buffer); // 64 bytes
    void WriteDfdData(const ByteBuffer& buffer);
    void WriteDfdFields(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
    void ReadDfdLevels(ByteBuffer& buffer); // 16 bytes
    void ReadAdValues(ByteBuffer& buffer);  // 16 bytes
    uint8_t ReadAdValue3();
    uint8_t ReadDfdRegister();
    void WriteDfdRegister(uint8_t value);
    void SetDfdAdjustMode(bool on);
    void WriteParameterBlock(uint16_t kind, const ByteBuffer& bytes);
    ScannerState ReadScannerState();
    void MainMotor(uint16_t speed, bool reverse, bool colour);
    void PickMotor(uint16_t speed, bool reverse, bool colour);
    void ThirdMotor(bool run, bool reverse, bool colour);
    void SetLeds(bool redFront, bool greenFront, bool blueFront, bool redBack, bool greenBack, bool blueBack,
                 bool flag = false);
    void ImprinterDischarge(int n);
    ImprinterStatus ReadImprinterStatus();
    void SetPowerLedBlink(bool on);
    // The eleven named sensor parameters, in table order, appended to the list.
    static void AppendSensorParameters(std::vector<SensorParameter>& list);
    void ReadSensorParameter(SensorParameter& parameter);
    void WriteSensorParameter(const SensorParameter& parameter);

    // ---- scan settings, window, mode pages, image data ----
    CSetting& Settings() { return m_setting; }
    const CSetting& Settings() const { return m_setting; }
    void SetResolutions(uint16_t x, uint16_t y);
    void SetResolution(uint16_t r) { SetResolutions(r, r); }
    void SetWidth(int32_t width);
    void SetLength(int32_t length);
    // Errors are discarded.
    void SetMeasurementUnits(uint16_t unitsPerInch = 1200);
    void WriteModePage(const ByteBuffer& list);
    void ReadModePage(ByteBuffer& list);
    void WriteModePage32();
    void WriteModePage36();
    void WriteModePage30();
    void SetWindow(uint8_t windowId);
    void Scan(bool duplex, int32_t captureKind);
    void ScanWithSettings();
    // Fills the buffer; at the end of the image data the buffer is cut to what came and
    // EndOfData() is set.
    void ReadImageData(ByteBuffer& buffer);
    ByteBuffer ReadImageBlock();
    void ReadAllImageData(std::vector<ByteBuffer>& blocks);
    bool EndOfData() const { return m_endOfData; }

    // ---- adjustment data ----
    AdjustmentData& Adjustment() { return m_adjustment; }
    const AdjustmentData& Adjustment() const { return m_adjustment; }
    void SetScanParameter(const ScanParameter& item);
    void SetScanParameter(int32_t id, int32_t value) { SetScanParameter(ScanParameter{id, value}); }
    void ReadAnaproData();
    void WriteAnaproData();
    void ReadAdjustmentData();
    void ReadAdjustmentDataOrDefaults();
    void SaveAdjustmentData();

    // ---- calibration settings ----
    CalibrationSettings& Calibration() { return m_calibration; }
    const CalibrationSettings& Calibration() const { return m_calibration; }
    void LoadCalibrationSettings();
    // Empties the status queue, copies the scan settings into the start-up values and
    // writes back the changed ones.
    void SaveCalibrationSettings();
    // Writes back the changed start-up values as they stand (program end).
    void WriteBackCalibrationSettings();
    void InitialScanSettings();
    bool DumpFlag() const { return m_calibration.m_dumpFlag; }
    void SetDumpFlag(bool on) { m_calibration.m_dumpFlag = on; }

    // ---- sensor calibration (src/Calibration) ----
    CalibrationState& CalibrationData() { return m_calibrationState; }
    const CalibrationState& CalibrationData() const { return m_calibrationState; }
    // Captures
    void CaptureLevels(LevelLine& line, bool setUp);
    void CaptureServiceLevels(LevelLine& line);
    void ResetScanModePage();
    void CaptureRawImage(const std::string& tiffPath);
    // LED adjustment
    void LedAdjustment();
    std::pair<int32_t, int32_t> MeasureSaturation();
    void LedSearch(int32_t targetFront, int32_t targetBack, int32_t idFront, int32_t idBack);
    // Gain and offset
    void OffsetAdjustment();
    void OffsetSearch(int32_t startOffset);
    void MeasureBlackFloor(int32_t offset1, int32_t offset2);
    void GainAdjustment();
    void GainSearch(int32_t low, int32_t high);
    void SelectImageMode(int32_t mode);
    void AnaproAdjustment();
    // The front end's register block and two port words, into the log.
    void DumpAnaproRegisters();
    // Level checks and bit adjustment
    bool CheckRange(const LevelLine& line, int32_t min, int32_t max, int32_t start, int32_t length);
    void BitAdjustment();
    void ConnectCheck();
    // The sensor adjustment of the scan settings in force: LED, anapro, bit adjustment.
    void SensorAdjustment();
    // Five modes into the adjustment data file, then the file into flash.
    void FullSensorAdjustment();
    void SetCalibrationMode(int samplesPerPixel, int bitsPerSample, int resolution);
    void AppendModeRecord(AdjustmentFileWriter& writer, int samplesPerPixel, int bitsPerSample, int resolution);
    // expected: the bytes this run wrote into the file; a file that differs is not stored.
    void WriteAdjustDataToScanner(const std::string& path, const std::vector<uint8_t>* expected = nullptr);

    // ---- page scan and paper-path adjustments (src/Calibration) ----
    // One page through the reader and converter threads: 8 bits, 1 sample per pixel, the
    // maximum width, as many lines as the scanner delivers, with the sensor path, duplex
    // and full-length flags in force. Without a page the image is left as it was.
    void ScanPage(PageImage& image);
    // Measures the sheet's leading and trailing edges in a page and stores the scanner's
    // registration pair; the pair it had is restored on any error.
    void RegistAdjustment();
    // One page with the registration page's set-up, without the measuring: it feeds a
    // sheet (or the test film) past the double-feed sensor.
    void DfdPage();

    // ---- status line and queues ----
    // Translates the text, pushes it as a text item with target 56 and logs it.
    void PostStatus(const std::string& english);

    // After a boot command: closes the device and opens it again assuming download mode,
    // trying until the boot program answers (for a bounded time); throws CCmdError naming
    // what the last attempt found when it does not come back, and CWaitStopped once
    // CalibrationState::m_stopWaiting says so. Used by the adjustment write-back and the
    // firmware load.
    void ReconnectInDownloadMode();
    MessageQueue& StatusQueue() { return *m_statusQueue; }
    // The three queues of the page-scan pipeline.
    MessageQueue& RequestQueue() { return *m_requestQueue; }
    MessageQueue& DataQueue() { return *m_dataQueue; }
    MessageQueue& PageQueue() { return *m_pageQueue; }

private:
    DeviceTransport& Active();
    void Enrich(CCmdError& error);
    // A data phase whose length does not fit the 24-bit length field of its block is
    // refused with CCmdError before anything is sent: the block and the data phase would
    // disagree.
    static void CheckTransferLength(int32_t length);
    void FlashTransfer(bool write, uint32_t address, uint8_t* data, int32_t length, bool progress,
                       const std::string* label = nullptr);
    void FlashProgress(const std::string& label, bool write, uint32_t address, int32_t offset, int32_t total);
    static std::string CurrentDeviceName(DeviceTransport& transport);
    void Identify(int flags);

    CSetting m_setting;
    std::unique_ptr<DeviceTransport> m_sti;
    std::unique_ptr<DeviceTransport> m_aspi;
    bool m_useSti = true;
    std::string m_deviceName;
    std::vector<std::string> m_candidates;
    std::unique_ptr<CFlashMap> m_flashMap;
    bool m_endOfData = false;
    CalibrationSettings m_calibration;
    AdjustmentData m_adjustment;
    std::string m_identification;
    std::string m_revision;
    std::string m_knownSerialNumber;
    bool m_downloadMode = false;
    bool m_mainFirmware = false;
    std::unique_ptr<MessageQueue> m_requestQueue;
    std::unique_ptr<MessageQueue> m_dataQueue;
    std::unique_ptr<MessageQueue> m_pageQueue;
    std::unique_ptr<MessageQueue> m_statusQueue;
    CalibrationState m_calibrationState;

    // Calibration helpers (src/Calibration)
    int32_t CalibrationSetting(const char* key, int32_t defaultValue) const;
    void SetCaptureGeometry(bool duplex, int32_t captureKind);
    void SetAllLeds(int32_t value);
    void ClearDropOutAndEmphasis();
    void WaitMs(int32_t ms);
    void WriteLevelDump(const char* name, const LevelLine& line);
    void EraseFlashRegions(const CMemoryBlock& block);
    // The reader thread of ScanPage, and the set-up and read of one page; the reads use
    // the blocks the caller has done with.
    void PageReader(PagePipeline::SpareBlocks& spare);
    void ReadPage(PagePipeline::SpareBlocks& spare);
    // The scan settings and front-end values of the registration page; takes a sheet in.
    void PreparePaperPage();
};
