// The page scan of a full-length page at 200 dpi on the in-process virtual scanner: its
// speed in page bytes per second against a memcpy of the page, and the most memory it held
// at once against the page's size. Every allocation of the process is counted, the virtual
// scanner's and the transport's as well as the pipeline's.
//
//   build/bench/tovik_pagescan_bench [ROUNDS]

#include "Base/SettingsStore.h"
#include "Bytes/CommandBlock.h"
#include "Calibration/PageImage.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"
#include "DeviceLink/StillImage/StillImage.h"
#include "Shell/ServiceToolApp.h"
#include "SimLink/VirtualStillImage.h"
#include "VirtualScanner/VirtualScanner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <new>
#include <vector>

namespace {

std::atomic<int64_t> g_current{0};
std::atomic<int64_t> g_peak{0};

void Count(void* p)
{
    const int64_t now = g_current.fetch_add(int64_t(malloc_usable_size(p))) + int64_t(malloc_usable_size(p));
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void* Allocate(size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    Count(p);
    return p;
}

void* AllocateAligned(size_t n, std::align_val_t align)
{
    void* p = nullptr;
    if (posix_memalign(&p, std::max(size_t(align), sizeof(void*)), n ? n : 1) != 0)
        throw std::bad_alloc();
    Count(p);
    return p;
}

void Release(void* p) noexcept
{
    if (!p)
        return;
    g_current.fetch_sub(int64_t(malloc_usable_size(p)));
    std::free(p);
}

// A device that holds one page in memory and hands it out as the scanner's image reads
// do: what the pipeline costs without the virtual scanner's drawing of the page.
class MemoryPageDevice : public DeviceTransport {
public:
    explicit MemoryPageDevice(size_t bytes) : m_page(bytes)
    {
        for (size_t i = 0; i < bytes; ++i)
            m_page[i] = uint8_t(i * 31 + (i >> 11));
    }
    std::string DeviceName(int) override { return {}; }
    bool Open() override { return true; }
    void Close() override {}
    using DeviceTransport::Read;
    using DeviceTransport::Write;
    void Read(const CommandBlock& block, uint8_t* data, int32_t length) override
    {
        if (block[0] != 0x28 || block[2] != 0)
            return;
        const size_t n = std::min(m_page.size() - m_offset, size_t(length));
        std::memcpy(data, m_page.data() + m_offset, n);
        m_offset += n;
        if (n < size_t(length)) {
            const uint32_t residue = uint32_t(size_t(length) - n);
            const uint8_t sense[14] = {0xF0, 0, 0x20, uint8_t(residue >> 24), uint8_t(residue >> 16),
                                       uint8_t(residue >> 8), uint8_t(residue), 6, 0, 0, 0, 0, 0, 0};
            throw CCmdError::FromSense(sense, 14);
        }
    }
    void Write(const CommandBlock& block, const uint8_t*, int32_t) override
    {
        if (block[0] == 0x1B)
            m_offset = 0;
    }
    void Execute(const CommandBlock&) override {}
    int RescanBus() override { return 0; }

private:
    std::vector<uint8_t> m_page;
    size_t m_offset = 0;
};

struct Figures {
    size_t bytes = 0;
    double scanSeconds = 0, copySeconds = 0;
    int64_t peak = 0;
};

// Rounds of ScanPage at 200 dpi, full length, each followed by a memcpy of the page.
Figures Measure(CScanner& scanner, int rounds)
{
    CSetting& s = scanner.Settings();
    scanner.SetResolutions(200, 200);
    s.m_SensorPath = 16;
    s.m_duplex = 0;
    s.m_fullLength = 1;
    using Clock = std::chrono::steady_clock;
    PageImage page;
    scanner.ScanPage(page); // warm up
    Figures f;
    f.bytes = page.pixels.size();
    Clock::duration scanTime{}, copyTime{};
    std::vector<uint8_t> copy(f.bytes);
    for (int r = 0; r < rounds; ++r) {
        page = PageImage();
        const int64_t before = g_current.load();
        g_peak.store(before);
        const auto t0 = Clock::now();
        scanner.ScanPage(page);
        const auto t1 = Clock::now();
        f.peak = std::max(f.peak, g_peak.load() - before);
        std::memcpy(copy.data(), page.pixels.data(), f.bytes);
        asm volatile("" ::"r"(copy.data()) : "memory");
        const auto t2 = Clock::now();
        scanTime += t1 - t0;
        copyTime += t2 - t1;
    }
    f.scanSeconds = std::chrono::duration<double>(scanTime).count() / rounds;
    f.copySeconds = std::chrono::duration<double>(copyTime).count() / rounds;
    return f;
}

void Print(const char* title, const Figures& f)
{
    std::printf("%s: %zu bytes (1701 x 2800 at 200 dpi, full length, 8 bits)\n", title, f.bytes);
    std::printf("  ScanPage: %8.2f ms, %6.0f MB/s\n", f.scanSeconds * 1e3, double(f.bytes) / f.scanSeconds / 1e6);
    std::printf("  memcpy:   %8.3f ms, %6.0f MB/s\n", f.copySeconds * 1e3, double(f.bytes) / f.copySeconds / 1e6);
    std::printf("  speed ratio (goal >= 0.3): %.3f\n", f.copySeconds / f.scanSeconds);
    std::printf("  peak memory: %.2f MB = %.2f x the page (goal <= 2.5)\n", double(f.peak) / 1e6,
                double(f.peak) / double(f.bytes));
}

} // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char dir[] = "/tmp/tovik-pagescan-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    SettingsStore::SetFile(std::string(dir) + "/toviktool.toml");

    VirtualScannerOptions options;
    options.feederSheets = 1000000;
    VirtualScanner device(options);
    UseVirtualScanner(device);
    CScanner scanner;
    scanner.LoadCalibrationSettings();
    if (!scanner.Connect(CServiceToolApp::DevicePatterns())) {
        std::fprintf(stderr, "no virtual scanner\n");
        return 1;
    }
    Print("in-process virtual scanner", Measure(scanner, rounds));

    // The same pipeline over a device that only copies a page held in memory.
    auto memory = std::make_unique<MemoryPageDevice>(size_t(1702) * 2800);
    CScanner bare(std::move(memory), std::make_unique<MemoryPageDevice>(0));
    bare.Link().SetUseSti(true);
    CSetting& g = bare.Settings();
    g.m_baseXResolution = g.m_baseYResolution = 600;
    g.m_maxWidthBase = 5104;
    g.m_maxLengthBase = 8400;
    g.m_bitsPerSample = 8;
    g.m_samplesPerPixel = 1;
    Print("memory-backed device", Measure(bare, rounds * 5));
    scanner.Close();
    SetStillImageProvider({});
    SettingsStore::SetFile("");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
