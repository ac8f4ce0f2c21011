#pragma once

// The program's one scanner object: the command set and connection of the scanner
// (Scanner/ScannerCommands.h) with the calibration on top, the captures, the adjustments,
// the adjustment data write-back and the page scan of the paper-path adjustments, and what
// they keep for the whole connection. The application owns it; everything above the
// calibration layer takes it.

#include "Calibration/CalibrationState.h"
#include "Scanner/ScannerCommands.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace PagePipeline {
class SpareBlocks;
}

class AdjustmentFileWriter;
class LevelLine;
struct PageImage;

class CScanner : public CScannerCommands {
public:
    using CScannerCommands::CScannerCommands;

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
    using CScannerCommands::DumpAnaproRegisters;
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
    void AppendModeRecord(AdjustmentFileWriter& writer, int samplesPerPixel, int bitsPerSample,
                          int resolution);
    // expected: the bytes this run wrote into the file; a file that differs is not stored.
    void WriteAdjustDataToScanner(const std::string& path, const std::vector<uint8_t>* expected = nullptr);

    // Page scan and paper-path adjustments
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

private:
    CalibrationState m_calibrationState;

    int32_t CalibrationSetting(const char* key, int32_t defaultValue) const;
    void SetCaptureGeometry(bool duplex, int32_t captureKind);
    void SetAllLeds(int32_t value);
    void ClearDropOutAndEmphasis();
    void WriteLevelDump(const char* name, const LevelLine& line);
    void EraseFlashRegions(const CMemoryBlock& block);
    // The reader thread of ScanPage, and the set-up and read of one page; the reads use
    // the blocks the caller has done with.
    void PageReader(PagePipeline::SpareBlocks& spare);
    void ReadPage(PagePipeline::SpareBlocks& spare);
    // The scan settings and front-end values of the registration page; takes a sheet in.
    void PreparePaperPage();
};
