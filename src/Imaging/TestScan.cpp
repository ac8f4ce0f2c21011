#include "Imaging/TestScan.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "DeviceLink/CmdError.h"
#include "Imaging/ImageFiles.h"
#include "Scanner/ScannerCommands.h"
#include "Scanner/Setting.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace TestScan {

namespace {

// The length message of the scanner's image data, as the service tool has always shown it.
constexpr const char* kLengthMessage = "スキャナからきた画像データの長さがおかしいよ";

// The rearrangements of a line into a BMP row. Where the processor has 256-bit vectors,
// the loops take them (a line is done several times faster); without them, the plain
// loops, which the compiler's narrower vectors would only slow down.
namespace Rows {

#if defined(__x86_64__) && defined(__ELF__)
#if defined(__clang__)
#define TOVIK_WIDE_VECTORS __attribute__((target("avx2")))
#else
#define TOVIK_WIDE_VECTORS __attribute__((target("avx2"), optimize("vect-cost-model=dynamic")))
#endif

TOVIK_WIDE_VECTORS void SplitWide(const uint8_t* __restrict__ line, uint8_t* __restrict__ even,
                                  uint8_t* __restrict__ odd, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        even[i] = line[2 * i];
        odd[i] = line[2 * i + 1];
    }
}

TOVIK_WIDE_VECTORS void PixelsWide(const uint8_t* __restrict__ red, const uint8_t* __restrict__ green,
                                   const uint8_t* __restrict__ blue, uint8_t* __restrict__ row, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        row[3 * i] = blue[i];
        row[3 * i + 1] = green[i];
        row[3 * i + 2] = red[i];
    }
}

bool Wide()
{
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}
#undef TOVIK_WIDE_VECTORS
#else
void SplitWide(const uint8_t*, uint8_t*, uint8_t*, size_t) {}
void PixelsWide(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, size_t) {}
bool Wide()
{
    return false;
}
#endif

// The even bytes of 2n to one place, the odd ones to another.
void Split(const uint8_t* __restrict__ line, uint8_t* __restrict__ even, uint8_t* __restrict__ odd, size_t n)
{
    if (Wide())
        return SplitWide(line, even, odd, n);
    for (size_t i = 0; i < n; ++i) {
        even[i] = line[2 * i];
        odd[i] = line[2 * i + 1];
    }
}

// n pixels of the three planes as blue, green, red.
void Pixels(const uint8_t* __restrict__ red, const uint8_t* __restrict__ green,
            const uint8_t* __restrict__ blue, uint8_t* __restrict__ row, size_t n)
{
    if (Wide())
        return PixelsWide(red, green, blue, row, n);
    for (size_t i = 0; i < n; ++i, row += 3) {
        row[0] = blue[i];
        row[1] = green[i];
        row[2] = red[i];
    }
}

} // namespace Rows

// Hands the blocks of a scan to its bitmap on a thread of its own, so that the scanner
// delivers the next blocks while one is converted and written; a few may wait, so that
// neither side waits for the other's slower moments. A block handed over is the caller's
// again once kBuffers - 1 more have been handed over (or Wait returned); the commands
// stay on the caller's thread.
class BlockWriter {
public:
    static constexpr size_t kBuffers = 4;

    explicit BlockWriter(ScanBitmap& bitmap) : m_bitmap(bitmap), m_thread([this] { Run(); }) {}
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;
    ~BlockWriter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    // Once at most kBuffers - 2 blocks wait or are being written: this one's turn.
    void Give(const ByteBuffer& block)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return Pending() + 2 <= kBuffers; });
        Rethrow();
        m_blocks.push_back(&block);
        m_cv.notify_all();
    }
    // Until the last block is written.
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return Pending() == 0; });
        Rethrow();
    }

private:
    size_t Pending() const { return m_blocks.size() + (m_writing ? 1 : 0); }
    void Rethrow()
    {
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
    }
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return !m_blocks.empty() || m_stop; });
            if (m_blocks.empty())
                return;
            const ByteBuffer* block = m_blocks.front();
            m_blocks.pop_front();
            m_writing = true;
            lock.unlock();
            std::exception_ptr error;
            try {
                m_bitmap.Add(block->Data(), size_t(block->Size()));
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error && !m_error)
                m_error = error;
            m_writing = false;
            m_cv.notify_all();
        }
    }

    ScanBitmap& m_bitmap;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<const ByteBuffer*> m_blocks; // handed over, oldest first
    bool m_writing = false;                 // one taken from them is being written
    bool m_stop = false;
    std::exception_ptr m_error;
    std::thread m_thread; // last: it starts once the rest is there
};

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

uint64_t ExpectedBytes(const CScannerCommands& scanner)
{
    const CSetting& s = scanner.Settings();
    return uint64_t(std::max(s.m_bytesPerLine, 0)) * uint64_t(std::max(s.m_length, 0));
}

ScanBitmap::ScanBitmap(const CScannerCommands& scanner, const TestScanChoice& choice) : m_choice(choice)
{
    const CSetting& s = scanner.Settings();
    const bool colour = choice.Colour();
    const bool duplex = choice.Duplex();
    m_invalid = s.m_samplesPerPixel != (colour ? 3 : 1) || (s.m_duplex != 0) != duplex;
    m_bytesPerLine = size_t(std::max(s.m_bytesPerLine, 0));
    m_windowLines = size_t(std::max(s.m_length, 0));
    m_width = size_t(std::max(s.m_width, 0));
    // Settings whose lines cannot hold the window's pixels do not fit the choice either:
    // the conversion would read past each line.
    const size_t sides = duplex ? 2 : 1;
    if (m_width * sides > m_bytesPerLine / (colour ? 3 : 1))
        m_invalid = true;
    if (m_invalid || choice.path.empty() || m_bytesPerLine == 0 || m_windowLines > size_t(INT32_MAX) ||
        m_width * sides > size_t(INT32_MAX))
        return;
    m_partial.reserve(m_bytesPerLine);
    if (colour && duplex)
        m_sides.resize(6 * m_width);
    m_writing = m_file.Open(choice.path, int32_t(m_width * sides), int32_t(m_windowLines), s.m_xResolution,
                            colour ? 24 : 8);
}

// One whole line of the scanner into the next row of the file, in the BMP's layout.
void ScanBitmap::Line(const uint8_t* line)
{
    ++m_lines;
    const bool duplex = m_choice.Duplex();
    // A Simplex scan with more lines than its window fails in Finish; a Duplex scan keeps
    // them all.
    if (!m_writing || (!duplex && m_lines > m_windowLines))
        return;
    uint8_t* row = m_file.NextLine();
    if (!row) {
        m_writing = false;
        return;
    }
    const size_t w = m_width;
    if (!m_choice.Colour()) {
        // Front samples at the even positions of a duplex line, the back at the odd.
        if (duplex)
            Rows::Split(line, row, row + w, w);
        else
            std::memcpy(row, line, w);
        return;
    }
    // Three planes; a pixel is blue (the third plane), green, red (the first plane).
    const size_t plane = m_bytesPerLine / 3;
    const uint8_t* red = line;
    const uint8_t* green = line + plane;
    const uint8_t* blue = line + 2 * plane;
    if (!duplex) {
        Rows::Pixels(red, green, blue, row, w);
        return;
    }
    // Each plane split into its sides first: two passes of whole vectors.
    uint8_t* sides = m_sides.data();
    for (size_t c = 0; c < 3; ++c)
        Rows::Split(line + c * plane, sides + 2 * c * w, sides + (2 * c + 1) * w, w);
    for (size_t side = 0; side < 2; ++side)
        Rows::Pixels(sides + side * w, sides + (2 + side) * w, sides + (4 + side) * w, row + 3 * side * w, w);
}

void ScanBitmap::Add(const uint8_t* data, size_t size)
{
    m_bytes += size;
    if (m_bytesPerLine == 0)
        return;
    const size_t b = m_bytesPerLine;
    if (!m_partial.empty()) {
        const size_t n = std::min(size, b - m_partial.size());
        m_partial.insert(m_partial.end(), data, data + n);
        data += n;
        size -= n;
        if (m_partial.size() < b)
            return;
        Line(m_partial.data());
        m_partial.clear();
    }
    for (; size >= b; data += b, size -= b)
        Line(data);
    m_partial.assign(data, data + size);
}

void ScanBitmap::Finish()
{
    if (m_invalid) {
        m_file.Discard();
        throw CCmdError("invalid");
    }
    const size_t b = m_bytesPerLine;
    const size_t l = m_windowLines;
    const uint64_t lines = b ? m_bytes / b : 0;
    if (b == 0 || m_bytes % b != 0 || (m_choice.Duplex() ? lines < l : lines != l)) {
        m_file.Discard();
        LogPrintf("SaveScanBitmap: %llu bytes, %zu bytes per line, %zu window lines\n",
                  static_cast<unsigned long long>(m_bytes), b, l);
        throw CCmdError(kLengthMessage);
    }
    if (m_choice.path.empty())
        return;
    // The conversion of a colour or duplex image needs an image to hold.
    if ((m_choice.Colour() || m_choice.Duplex()) && (lines == 0 || m_width == 0)) {
        m_file.Discard();
        throw CCmdError("no memory");
    }
    if (!m_file.Close()) {
        if (m_file.Error() == ENOMEM)
            throw CCmdError("no memory");
        LogPrintf("SaveScanBitmap: %s not written: %s\n", m_choice.path.c_str(), m_file.ErrorText().c_str());
        throw CCmdError(Translate("The image file could not be written:") + " " + m_choice.path);
    }
}

void Read(CScannerCommands& scanner, ScanBitmap& bitmap, const std::function<void(uint64_t)>& progress)
{
    // One buffer is read into while the others wait or are written out.
    ByteBuffer blocks[BlockWriter::kBuffers];
    BlockWriter writer(bitmap);
    uint64_t bytes = 0;
    size_t next = 0;
    do {
        ByteBuffer& block = blocks[next++ % BlockWriter::kBuffers];
        block.Resize(CScannerCommands::kImageBlockSize);
        scanner.ReadImageData(block);
        bytes += uint64_t(block.Size());
        writer.Give(block);
        if (progress)
            progress(bytes);
    } while (!scanner.EndOfData());
    writer.Wait();
}

void SaveScanBitmap(const CScannerCommands& scanner, const TestScanChoice& choice,
                    std::vector<ByteBuffer>& pieces)
{
    ScanBitmap bitmap(scanner, choice);
    for (ByteBuffer& piece : pieces) {
        bitmap.Add(piece.Data(), size_t(piece.Size()));
        piece = ByteBuffer();
    }
    pieces.clear();
    bitmap.Finish();
}

void Run(CScannerCommands& scanner, const TestScanChoice& choice,
         const std::function<void(uint64_t)>& progress)
{
    Prepare(scanner, choice);
    Start(scanner);
    ScanBitmap bitmap(scanner, choice);
    Read(scanner, bitmap, progress);
    bitmap.Finish();
}

} // namespace TestScan
