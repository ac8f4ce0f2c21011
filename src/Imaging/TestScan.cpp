#include "Imaging/TestScan.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "DeviceLink/CmdError.h"
#include "Imaging/ImageFiles.h"
#include "Scanner/ScannerCommands.h"
#include "Scanner/Setting.h"

#include <new>

namespace TestScan {

namespace {

// The length message of the scanner's image data, as the service tool has always shown it.
constexpr const char* kLengthMessage = "スキャナからきた画像データの長さがおかしいよ";

std::vector<uint8_t> Join(std::vector<ByteBuffer>& pieces)
{
    size_t total = 0;
    for (const ByteBuffer& p : pieces)
        total += size_t(p.Size());
    std::vector<uint8_t> data;
    try {
        data.reserve(total);
    } catch (const std::bad_alloc&) {
        throw CCmdError("no memory");
    }
    for (ByteBuffer& p : pieces) {
        data.insert(data.end(), p.Data(), p.Data() + p.Size());
        p = ByteBuffer();
    }
    pieces.clear();
    return data;
}

} // namespace

void ApplyScanSettings(CScannerCommands& scanner, bool colour, uint16_t resolution, bool duplex)
{
    CSetting& s = scanner.Settings();
    s.m_SensorPath = 16;
    scanner.SetScanParameter(39, 0); // drop-out colour
    scanner.SetScanParameter(42, 0); // red emphasis
    scanner.SetScanParameter(45, 0); // emboss
    s.m_imageComposition = colour ? 5 : 2;
    s.m_samplesPerPixel = colour ? 3 : 1;
    s.m_xResolution = resolution;
    s.m_duplex = duplex ? 1 : 0;
}

void Prepare(CScannerCommands& scanner, const TestScanChoice& choice)
{
    CSetting& s = scanner.Settings();
    s.m_CaptureKind = kCaptureImage;
    s.m_duplex = choice.sideIndex == 0 ? 1 : 0;
    scanner.SetResolutions(choice.resolution, choice.resolution);
    s.m_bitsPerSample = 8;
    if (choice.colourIndex == 0)
        s.m_samplesPerPixel = 3;
    else if (choice.colourIndex == 1)
        s.m_samplesPerPixel = 1;
    else
        throw CCmdError("invalid color mode");
    scanner.SetWidth(s.m_width); // bytes per line for the new bits, samples and sides
    s.m_page36Byte7 = 3;
    s.m_fullLength = 0;
}

void Start(CScannerCommands& scanner)
{
    scanner.WriteModePage32();
    scanner.WriteModePage36();
    scanner.WriteModePage30();
    scanner.SetWindow(0);
    scanner.SetWindow(1);
    scanner.ScanWithSettings();
}

void Read(CScannerCommands& scanner, std::vector<ByteBuffer>& pieces,
          const std::function<void(uint64_t)>& progress)
{
    uint64_t bytes = 0;
    do {
        pieces.push_back(scanner.ReadImageBlock());
        bytes += uint64_t(pieces.back().Size());
        if (progress)
            progress(bytes);
    } while (!scanner.EndOfData());
}

uint64_t ExpectedBytes(const CScannerCommands& scanner)
{
    const CSetting& s = scanner.Settings();
    return uint64_t(std::max(s.m_bytesPerLine, 0)) * uint64_t(std::max(s.m_length, 0));
}

void SaveScanBitmap(const CScannerCommands& scanner, const TestScanChoice& choice,
                    std::vector<ByteBuffer>& pieces)
{
    const CSetting& s = scanner.Settings();
    const bool colour = choice.Colour();
    const bool duplex = choice.Duplex();
    if (s.m_samplesPerPixel != (colour ? 3 : 1) || (s.m_duplex != 0) != duplex)
        throw CCmdError("invalid");
    const std::vector<uint8_t> data = Join(pieces);
    const size_t b = size_t(std::max(s.m_bytesPerLine, 0));
    const size_t l = size_t(std::max(s.m_length, 0));
    const size_t lines = b ? data.size() / b : 0;
    if (b == 0 || data.size() % b != 0 || (duplex ? lines < l : lines != l)) {
        LogPrintf("SaveScanBitmap: %zu bytes, %zu bytes per line, %zu window lines\n", data.size(), b, l);
        throw CCmdError(kLengthMessage);
    }
    if (choice.path.empty())
        return;
    const auto w = size_t(std::max(s.m_width, 0));
    const int32_t resolution = s.m_xResolution;
    int result = 0;
    if (!colour && !duplex) {
        result = WriteBmp(choice.path, data.data(), int32_t(w), int32_t(lines), resolution, 8, int32_t(b));
    } else {
        const size_t width = duplex ? 2 * w : w; // pixels of a BMP row
        const size_t pixelBytes = colour ? 3 : 1;
        std::vector<uint8_t> image;
        try {
            image.resize(lines * width * pixelBytes);
        } catch (const std::bad_alloc&) {
            throw CCmdError("no memory");
        }
        if (image.empty())
            throw CCmdError("no memory");
        const size_t plane = b / 3;
        for (size_t y = 0; y < lines; ++y) {
            const uint8_t* line = data.data() + y * b;
            uint8_t* row = image.data() + y * width * pixelBytes;
            for (size_t side = 0; side < (duplex ? 2u : 1u); ++side) {
                for (size_t i = 0; i < w; ++i) {
                    // Front samples at the even positions of a duplex line, the back at the odd.
                    const size_t at = duplex ? 2 * i + side : i;
                    uint8_t* pixel = row + (side * w + i) * pixelBytes;
                    if (colour) {
                        pixel[0] = line[2 * plane + at]; // blue: the third plane
                        pixel[1] = line[plane + at];
                        pixel[2] = line[at]; // red: the first plane
                    } else {
                        pixel[0] = line[at];
                    }
                }
            }
        }
        result = WriteBmp(choice.path, image.data(), int32_t(width), int32_t(lines), resolution, colour ? 24 : 8,
                          int32_t(width * pixelBytes));
    }
    if (result != 0) {
        LogPrintf("SaveScanBitmap: %s not written\n", choice.path.c_str());
        throw CCmdError(Translate("The image file could not be written:") + " " + choice.path);
    }
}

void Run(CScannerCommands& scanner, const TestScanChoice& choice,
         const std::function<void(uint64_t)>& progress)
{
    Prepare(scanner, choice);
    Start(scanner);
    std::vector<ByteBuffer> pieces;
    Read(scanner, pieces, progress);
    SaveScanBitmap(scanner, choice, pieces);
}

} // namespace TestScan
