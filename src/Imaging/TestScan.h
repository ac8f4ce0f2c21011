#pragma once

// The 8-bit test scan: one sheet scanned with 8 bits per sample in gray or colour,
// simplex or duplex, at 100, 200 or 300 dpi, and saved as a BMP file with the front
// side on the left and the back on the right. The Scanning dialog runs it on its scan
// thread; the command line runs it directly.

#include "Bytes/ByteBuffer.h"
#include "Imaging/ImageFiles.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CScannerCommands;

struct TestScanChoice {
    int colourIndex = 1; // 0 colour, 1 gray
    int sideIndex = 1;   // 0 duplex, 1 simplex
    uint16_t resolution = 200;
    std::string path; // the BMP; empty: the data are checked, nothing is written

    bool Colour() const { return colourIndex == 0; }
    bool Duplex() const { return sideIndex == 0; }
    // "Color" / "Gray", "Duplex" / "Simplex" as the Scanning dialog shows them.
    std::string ColourText() const { return colourIndex == 1 ? "Gray" : "Color"; }
    std::string SideText() const { return sideIndex == 1 ? "Simplex" : "Duplex"; }
};

namespace TestScan {

// The BMP of the test scan, built while the data arrive: each whole line of the scanner
// goes into its row of the file at once (BmpLineWriter), so that neither the data nor the
// image is ever held whole. The checks and the file are SaveScanBitmap's, in its order;
// the ones that need every byte come in Finish, after the sheet has been read to its
// end. Until then nothing is thrown: data that do not fit, or a write that failed, only
// stop the writing. A bitmap that is not finished leaves the name as it was.
class ScanBitmap {
public:
    // The settings are taken as the scan runs with them (after Prepare).
    ScanBitmap(const CScannerCommands& scanner, const TestScanChoice& choice);
    ScanBitmap(const ScanBitmap&) = delete;
    ScanBitmap& operator=(const ScanBitmap&) = delete;
    // The next bytes of the image data.
    void Add(const uint8_t* data, size_t size);
    // The checks, then the file put in place: CCmdError as SaveScanBitmap raises them.
    void Finish();

private:
    void Line(const uint8_t* line);

    TestScanChoice m_choice;
    bool m_invalid = false;
    size_t m_bytesPerLine = 0, m_windowLines = 0, m_width = 0;
    uint64_t m_bytes = 0;           // every byte that came
    uint64_t m_lines = 0;           // whole lines among them
    std::vector<uint8_t> m_partial; // the start of a line that the next bytes finish
    std::vector<uint8_t> m_sides;   // a colour duplex line's planes split into their sides
    BmpLineWriter m_file;
    bool m_writing = false;
};

// The test-scan settings as the settings dialog applies them: the feeder, no image
// processing, colour (composition 5, 3 samples per pixel) or gray (2, 1), the X
// resolution, and the duplex flag. The Y resolution is left as it is.
void ApplyScanSettings(CScannerCommands& scanner, bool colour, uint16_t resolution, bool duplex);

// The scan settings: a normal image, the chosen side and resolution over the whole
// window, 8 bits, 1 or 3 samples per pixel (any other colour index: CCmdError "invalid
// color mode"), page 0x36 byte 7 = 3, the full-length flag off.
void Prepare(CScannerCommands& scanner, const TestScanChoice& choice);
// Mode pages, windows 0 and 1, and the scan start.
void Start(CScannerCommands& scanner);
// The image data in pieces of 1 MiB to the end, into the bitmap piece after piece through
// one buffer; progress gets the bytes read so far.
void Read(CScannerCommands& scanner, ScanBitmap& bitmap, const std::function<void(uint64_t)>& progress = {});
// The bytes the scan should deliver: bytes per line x window lines (more for duplex is fine).
uint64_t ExpectedBytes(const CScannerCommands& scanner);

// Checks that the data fit the choice and the scan settings and writes the BMP:
// "invalid" when the settings do not match the choice, a length message when the data
// are not whole lines of the window (Simplex: exactly its lines; Duplex: at least), "no
// memory" for an empty image or without memory for the conversion, and the file's name
// when it could not be written. The pieces go through a ScanBitmap and are released one
// by one.
void SaveScanBitmap(const CScannerCommands& scanner, const TestScanChoice& choice,
                    std::vector<ByteBuffer>& pieces);

// The whole test scan: Prepare, Start, Read into a ScanBitmap, Finish.
void Run(CScannerCommands& scanner, const TestScanChoice& choice,
         const std::function<void(uint64_t)>& progress = {});

} // namespace TestScan
