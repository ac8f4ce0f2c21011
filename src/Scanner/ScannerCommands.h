#pragma once

// The scanner's command set and its connection: one method per scanner command over the
// link that carries them (ScannerLink.h), the identification of the connected scanner, its
// flash map, the scan settings of the next scan, the adjustment data and the calibration
// settings. The program's one scanner object (CScanner, Calibration/Scanner.h) adds the
// calibration to it; the layers below the calibration take this type.

#include "Bytes/ByteBuffer.h"
#include "DeviceLink/CmdError.h"
#include "Scanner/AdjustmentData.h"
#include "Scanner/CalibrationSettings.h"
#include "Scanner/CommandTemplates.h"
#include "Scanner/FlashMap.h"
#include "Scanner/ScannerLink.h"
#include "Scanner/SensorParameter.h"
#include "Scanner/Setting.h"
#include "Scanner/StatusWord.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CMemoryBlock;
class MessageQueue;

// The two 32-bit values of the scanner state command.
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

// Read, Write and Execute go through the link and add the motor-error detail to a
// hardware error on the way out; every command method uses them.
class CScannerCommands {
public:
    static constexpr int32_t kStatusTarget = 56;
    static constexpr int32_t kImageBlockSize = 1048576;
    static constexpr int32_t kFlashChunk = 1024;
    static constexpr int32_t kMaxTransferLength = 0xFFFFFF;
    static constexpr int32_t kParameterPageSize = 128;
    static constexpr int32_t kSerialOffset = 108;
    static constexpr int32_t kSerialLength = 16;

    // Over the still-image and the SCSI binding; nothing is opened.
    CScannerCommands();
    // Over the two bindings given (tests inject recording fakes here).
    CScannerCommands(std::unique_ptr<DeviceTransport> sti, std::unique_ptr<DeviceTransport> aspi);
    virtual ~CScannerCommands();
    CScannerCommands(const CScannerCommands&) = delete;
    CScannerCommands& operator=(const CScannerCommands&) = delete;

    // ---- link and connection ----
    ScannerLink& Link() { return m_link; }
    const ScannerLink& Link() const { return m_link; }
    HostClock& Clock() const { return m_link.Clock(); }
    std::string DeviceName(int index) { return m_link.DeviceName(index); }
    void Close() { m_link.Close(); }
    int RescanBus() { return m_link.RescanBus(); }
    // Appends the names to the candidates and runs OpenScanner(0).
    bool Connect(const std::vector<std::string>& names);
    // flags 0: full identification; bit 0: skip it, with the download-mode flag = bit 1.
    bool OpenScanner(int flags = 0);
    // A binding is open: commands can be sent.
    bool Connected() const { return m_link.IsOpen(); }
    const std::string& ConnectedDeviceName() const { return m_deviceName; }
    const std::string& IdentificationText() const { return m_identification; }
    const std::string& RevisionText() const { return m_revision; }
    bool DownloadMode() const { return m_downloadMode; }
    bool MainFirmware() const { return m_mainFirmware; }

    // ---- transport, with the motor-error detail (a test may watch the commands here) ----
    virtual void Read(const CommandBlock& block, uint8_t* data, int32_t length);
    void Read(const CommandBlock& block, ByteBuffer& buffer) { Read(block, buffer.Data(), buffer.Size()); }
    virtual void Write(const CommandBlock& block, const uint8_t* data, int32_t length);
    void Write(const CommandBlock& block, const ByteBuffer& buffer)
    {
        Write(block, buffer.Data(), buffer.Size());
    }
    virtual void Execute(const CommandBlock& block);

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
    // Reads in the chunks of kFlashChunk, without progress lines.
    void ReadFlashQuiet(uint32_t address, uint8_t* data, int32_t length);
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

    // ---- status line and queues ----
    // Translates the text, pushes it as a text item with target 56 and logs it.
    void PostStatus(const std::string& english);
    MessageQueue& StatusQueue() { return *m_statusQueue; }
    // The three queues of the page-scan pipeline.
    MessageQueue& RequestQueue() { return *m_requestQueue; }
    MessageQueue& DataQueue() { return *m_dataQueue; }
    MessageQueue& PageQueue() { return *m_pageQueue; }

protected:
    // A data phase whose length does not fit the 24-bit length field of its block is
    // refused with CCmdError before anything is sent: the block and the data phase would
    // disagree.
    static void CheckTransferLength(int32_t length);

    CSetting m_setting;
    std::unique_ptr<CFlashMap> m_flashMap;
    bool m_endOfData = false;
    CalibrationSettings m_calibration;
    AdjustmentData m_adjustment;
    std::unique_ptr<MessageQueue> m_requestQueue;
    std::unique_ptr<MessageQueue> m_dataQueue;
    std::unique_ptr<MessageQueue> m_pageQueue;
    std::unique_ptr<MessageQueue> m_statusQueue;

private:
    void Enrich(CCmdError& error);
    void FlashTransfer(bool write, uint32_t address, uint8_t* data, int32_t length, bool progress,
                       const std::string* label = nullptr);
    void FlashProgress(const std::string& label, bool write, uint32_t address, int32_t offset, int32_t total);
    void Identify(int flags);

    ScannerLink m_link;
    std::string m_deviceName;
    std::string m_identification;
    std::string m_revision;
    std::string m_knownSerialNumber;
    bool m_downloadMode = false;
    bool m_mainFirmware = false;
};
