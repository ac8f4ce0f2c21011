// Calibration captures of the scanner object: averaged level lines, the scan-mode reset
// and the raw service capture with its image files.
#include "Calibration/Scanner.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "Base/Paths.h"
#include "Base/Profile.h"
#include "Calibration/LevelLine.h"
#include "Calibration/Pack12.h"
#include "DeviceLink/CmdError.h"
#include "Imaging/ImageFiles.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// All blocks of a scan as one run of bytes; each block is released once copied.
std::vector<uint8_t> JoinBlocks(std::vector<ByteBuffer>& blocks)
{
    size_t total = 0;
    for (const ByteBuffer& b : blocks)
        total += size_t(b.Size());
    std::vector<uint8_t> data;
    data.reserve(total);
    for (ByteBuffer& b : blocks) {
        data.insert(data.end(), b.Data(), b.Data() + b.Size());
        b = ByteBuffer();
    }
    return data;
}

// Unpacks one captured line of 12-bit samples into the line layout of the calibration:
// on the feeder each component line by itself (the two sides of a duplex line apart),
// on the flatbed the whole line in one run.
class LineUnpacker {
public:
    // The setting is read once here, so build the unpacker only when the capture geometry is
    // final.
    explicit LineUnpacker(const CSetting& s)
        : m_components(s.m_samplesPerPixel), m_width(size_t(s.m_width)), m_duplex(s.m_duplex != 0),
          m_feeder(s.m_SensorPath != 32), m_bytesPerLine(size_t(s.BytesPerLineFor(s.m_width)))
    {
    }
    size_t BytesPerLine() const { return m_bytesPerLine; }
    // Counts both sides: duplex colour at 100 pixels gives 2 * 3 * 100 = 600. Unpack writes this
    // many samples, so size the output by it.
    size_t Samples() const { return (m_duplex ? 2 : 1) * m_components * m_width; }

    void Unpack(const uint8_t* line, uint16_t* out) const
    {
        if (!m_feeder) {
            Pack12::Unpack(line, Samples(), out);
            return;
        }
        // Component lines are padded to whole 16-bit words, so each starts afresh. A line
        // of one side unpacked per component equals one run wherever no padding falls
        // between the components.
        const size_t perComponent = (m_duplex ? 2 : 1) * m_width;
        // Input advances by padded bytes, output by bare samples. The test avoids a division by
        // zero.
        const size_t componentBytes = m_components ? m_bytesPerLine / m_components : 0;
        for (size_t c = 0; c < m_components; ++c) {
            const uint8_t* in = line + c * componentBytes;
            uint16_t* o = out + c * perComponent;
            // In duplex the front half of the plane comes out before the back half, which
            // CaptureLayout::Sides relies on.
            if (m_duplex)
                Pack12::UnpackInterleaved(in, perComponent, o);
            else
                Pack12::Unpack(in, perComponent, o);
        }
    }

private:
    size_t m_components;
    size_t m_width;
    bool m_duplex;
    bool m_feeder;
    size_t m_bytesPerLine;
};

} // namespace

int32_t CScanner::CalibrationSetting(const char* key, int32_t defaultValue) const
{
    ProfileInt value;
    return ReadProfileInt(value, m_calibration.Section(), key, defaultValue);
}

// Prepares m_setting for a level capture of eight 12-bit lines over the full width. The x
// resolution is taken as it stands, so set it first; the mode pages and windows go out later, in
// CaptureLevels with setUp.
void CScanner::SetCaptureGeometry(bool duplex, int32_t captureKind)
{
    CSetting& s = m_setting;
    s.m_duplex = duplex ? 1 : 0;
    s.m_CaptureKind = captureKind;
    s.m_yResolution = s.m_xResolution;
    s.m_bitsPerSample = 12;
    SetWidth(s.MaxWidthAt(s.m_xResolution));
    SetLength(8);
    s.m_page36Byte7 = 0;
    s.m_windowFlag = 0;
}

void CScanner::SetAllLeds(int32_t value)
{
    for (int32_t id = 23; id <= 34; ++id)
        SetScanParameter(id, value);
}

void CScanner::ClearDropOutAndEmphasis()
{
    SetScanParameter(39, 0);
    SetScanParameter(42, 0);
}

// Scans once and averages the lines. Pass setUp false only when nothing but analog values changed
// since the last capture, as GainSearch does after its first pass; the analog data is written
// every time. The caller's line is replaced at the very end, so it keeps its content if something
// throws.
void CScanner::CaptureLevels(LevelLine& line, bool setUp)
{
    CSetting& s = m_setting;
    if (setUp) {
        s.m_fullLength = 0;
        WriteModePage32();
        WriteModePage36();
        WriteModePage30();
        SetWindow(0);
        SetWindow(1);
    }
    WriteAnaproData();
    ScanWithSettings();
    std::vector<ByteBuffer> blocks;
    ReadAllImageData(blocks);
    const std::vector<uint8_t> data = JoinBlocks(blocks);

    const LineUnpacker unpacker(s);
    const size_t bytesPerLine = unpacker.BytesPerLine();
    // Whole lines only: 12100 bytes at 1500 per line give 8, and the last 100 bytes are ignored.
    const size_t lines = bytesPerLine ? data.size() / bytesPerLine : 0;
    if (lines == 0 || unpacker.Samples() == 0) {
        LogPrintf("CaptureLevels: %zu bytes, %zu bytes per line\n", data.size(), bytesPerLine);
        throw CCmdError(Translate("The scanner sent less than one line of image data."));
    }
    LevelLine result(unpacker.Samples());
    if (s.m_bitsPerSample == 12) {
        std::vector<uint16_t> samples(unpacker.Samples());
        for (size_t l = 0; l < lines; ++l) {
            unpacker.Unpack(data.data() + l * bytesPerLine, samples.data());
            result.Accumulate(samples.data(), samples.size());
        }
    } else {
        for (size_t l = 0; l < lines; ++l)
            result.Accumulate(data.data() + l * bytesPerLine, bytesPerLine);
    }
    result.Average();
    line = std::move(result);
}

// Forces duplex on for the feeder and off for the flatbed, whatever the setting held. Unlike
// SetCaptureGeometry it leaves m_CaptureKind alone, so the caller must choose that beforehand.
void CScanner::CaptureServiceLevels(LevelLine& line)
{
    CSetting& s = m_setting;
    const bool feeder = s.m_SensorPath != 32;
    s.m_duplex = feeder ? 1 : 0;
    s.m_yResolution = s.m_xResolution;
    s.m_bitsPerSample = 12;
    SetWidth(s.MaxWidthAt(s.m_xResolution));
    SetLength(8);
    SetScanParameter(39, 0);
    SetScanParameter(42, 0);
    SetScanParameter(46, 0);
    CaptureLevels(line, true);
    s.m_page36Byte7 = 0;
    s.m_windowFlag = 0;
}

// Reads the page and writes it back with one bit cleared, leaving the others: 0xC5 becomes 0x85. A
// command error at either step is swallowed, so the caller goes on regardless.
void CScanner::ResetScanModePage()
{
    try {
        ByteBuffer list;
        ReadModePage(list);
        // Byte 6 of the page as read: the list carries the page after a 4-byte header.
        list.SetByte(10, list.GetByte(10) & ~0x40u);
        WriteModePage(list);
    } catch (const CCmdError&) {
        // the scanner keeps its scan mode
    }
}

void CScanner::CaptureRawImage(const std::string& tiffPath)
{
    const int32_t scanLength = CalibrationSetting("Scan Length", 0);
    const int32_t getRawImage = CalibrationSetting("GetRawImage", 0);
    const int32_t getShadingImage = CalibrationSetting("GetShadingImage", 1);
    m_calibrationState.m_unwrittenFiles.clear();

    ResetScanModePage();
    CSetting& s = m_setting;
    const bool feeder = s.m_SensorPath != 32;
    s.m_CaptureKind = kCaptureImage;
    s.m_duplex = feeder && s.m_duplex ? 1 : 0;
    s.m_yResolution = s.m_xResolution;
    s.m_bitsPerSample = 12;
    SetWidth(s.MaxWidthAt(s.m_xResolution));
    if (!feeder)
        throw CCmdError(Translate("not line order"));

    const int32_t maxLength = s.MaxLength();
    SetLength(scanLength > 0 && scanLength <= maxLength ? scanLength : maxLength);
    s.m_fullLength = s.m_length == maxLength ? 1 : 0;
    s.m_windowFlag = 1;
    SetScanParameter(39, 0);
    SetScanParameter(42, 0);
    SetScanParameter(45, 0);
    WriteModePage32();
    WriteModePage36();
    WriteModePage30();
    m_adjustment.m_currentLeds = m_adjustment.m_adjustedLeds;
    m_adjustment.m_currentOffset = m_adjustment.m_adjustedOffset;
    m_adjustment.m_currentGain = m_adjustment.m_adjustedGain;
    WriteAnaproData();
    SetWindow(0);
    SetWindow(1);
    ScanWithSettings();
    std::vector<ByteBuffer> blocks;
    ReadAllImageData(blocks);
    std::vector<uint8_t> data = JoinBlocks(blocks);

    const LineUnpacker unpacker(s);
    const size_t bytesPerLine = unpacker.BytesPerLine();
    const size_t lines = bytesPerLine ? data.size() / bytesPerLine : 0;
    const size_t samples = unpacker.Samples();
    LogPrintf("Expand12To16Bit Start\n");
    std::vector<uint16_t> image(lines * samples);
    for (size_t l = 0; l < lines; ++l)
        unpacker.Unpack(data.data() + l * bytesPerLine, image.data() + l * samples);
    LogPrintf("Expand12To16Bit End\n");
    data = {};

    const auto width = size_t(s.m_width);
    const bool colour = s.m_samplesPerPixel == 3;
    const auto height = int32_t(lines);
    const int32_t resolution = s.m_xResolution;
    std::vector<std::string> failed;
    auto check = [&failed](bool ok, const std::string& path) {
        if (!ok)
            failed.push_back(path);
    };

    // The front side of each line in pixel order: the TIFF holds red, green, blue, the
    // 24-bit BMP blue, green, red (its own pixel order); 8 bits are the high 8 of 12.
    const size_t planeStride = (s.m_duplex ? 2 : 1) * width;
    auto writeImages = [&](const std::string& tiff, const std::string& bmp) {
        std::vector<uint8_t> bmpPixels;
        if (!colour) {
            check(WriteTiff(tiff, image.data(), int32_t(width), height, int32_t(samples * 2), resolution,
                            16) == 0,
                  tiff);
            bmpPixels.resize(lines * width);
            for (size_t l = 0; l < lines; ++l)
                for (size_t x = 0; x < width; ++x)
                    bmpPixels[l * width + x] = uint8_t(image[l * samples + x] >> 4);
            check(WriteBmp(bmp, bmpPixels.data(), int32_t(width), height, resolution, 8, int32_t(width)) == 0,
                  bmp);
            return;
        }
        std::vector<uint16_t> rgb(lines * width * 3);
        bmpPixels.resize(lines * width * 3);
        for (size_t l = 0; l < lines; ++l) {
            const uint16_t* line = image.data() + l * samples;
            for (size_t x = 0; x < width; ++x)
                for (size_t c = 0; c < 3; ++c) {
                    const uint16_t v = line[c * planeStride + x];
                    rgb[(l * width + x) * 3 + c] = v;
                    bmpPixels[(l * width + x) * 3 + (2 - c)] = uint8_t(v >> 4);
                }
        }
        check(WriteTiff(tiff, rgb.data(), int32_t(width), height, int32_t(width * 6), resolution, 48) == 0,
              tiff);
        check(WriteBmp(bmp, bmpPixels.data(), int32_t(width), height, resolution, 24, int32_t(width * 3)) ==
                  0,
              bmp);
    };

    // The BMP images go to the current folder, or to the user's own folder in it when
    // others may write it (Paths::CurrentFolder), like the files of the temporary folder.
    if (getRawImage != 0)
        writeImages(Paths::TempDirectory() + "nama.tif", Paths::CurrentFolder() + "nama.bmp");
    if (getShadingImage != 0) {
        LogPrintf("Bit Adjustment Start\n");
        LogPrintf("Bit Adjustment End\n");
        if (colour) {
            LogPrintf("LineToPixel Start\n");
            LogPrintf("LineToPixel End\n");
        }
        LogPrintf("Save Tiff Start\n");
        writeImages(tiffPath, Paths::CurrentFolder() + "shading.bmp");
        LogPrintf("Save Tiff End\n");
    }
    if (!failed.empty()) {
        std::string list;
        for (const std::string& path : failed)
            list += (list.empty() ? "" : ", ") + path;
        LogPrintf("CaptureRawImage: not written: %s\n", list.c_str());
        m_calibrationState.m_unwrittenFiles = failed;
        throw CCmdError(Translate("The image file could not be written:") + " " + list);
    }
}
