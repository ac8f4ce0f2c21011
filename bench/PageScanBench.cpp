// Two page scans, each as a one-shot run pays for it: every measured run is a fresh
// process that has touched none of the memory the scan fills, so its page faults count.
//
// 1. ScanPage, the calibration's page scan, of a full-length page at 200 dpi (gray) on the
//    in-process virtual scanner and on a device that only copies a page it holds, against
//    a memcpy of the page into memory not touched before: time (wall and processor) and
//    the peak resident memory the scan added, against the page's size.
// 2. The `scan` command (toviktool-cli --simulate scan --color --duplex) at 300 dpi into a
//    BMP, a whole process, against a process that writes the same number of bytes to the
//    same folder through the same safe-file module (FileWriter: a new file beside the
//    target, synced, renamed over it), in pieces of 1 MiB from one buffer: what writing the
//    file costs at least. Its peak memory against the image's size: above `info` of the same program
//    on the same simulated scanner, and as the growth from 100 to 300 dpi.
// Every figure is the median with its quartiles [low-high] of the runs.
//
//   build/bench/tovik_pagescan_bench [RUNS]

#include "BenchSupport.h"

#include "Base/SafeFile.h"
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace Bench;

// ---- what a child measures of itself ----

long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    return -1;
}

long PageFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// A stretch of a child's work: wall and processor time, page faults, and the most resident
// memory it added (the high-water mark is set back to the resident size at its start).
class Phase {
public:
    Phase()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        m_rssKiB = StatusKiB("VmRSS");
        m_faults = PageFaults();
    }
    // One line for the parent: wall s, cpu s, page faults, peak bytes added.
    void Report() const
    {
        const Sample s = m_watch.Elapsed();
        const long hwm = StatusKiB("VmHWM");
        std::printf("%.9f %.9f %ld %ld\n", s.wall, s.cpu, PageFaults() - m_faults, (hwm - m_rssKiB) * 1024);
    }

private:
    long m_rssKiB = 0;
    long m_faults = 0;
    Stopwatch m_watch;
};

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
            const uint8_t sense[14] = {0xF0,
                                       0,
                                       0x20,
                                       uint8_t(residue >> 24),
                                       uint8_t(residue >> 16),
                                       uint8_t(residue >> 8),
                                       uint8_t(residue),
                                       6,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0};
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

constexpr size_t kPageBytes = size_t(1702) * 2800; // what the memory device holds

void FullLengthPage(CScanner& scanner)
{
    CSetting& s = scanner.Settings();
    scanner.SetResolutions(200, 200);
    s.m_SensorPath = 16;
    s.m_duplex = 0;
    s.m_fullLength = 1;
}

// One ScanPage in this fresh process.
int ChildScanPage(const std::string& device, const std::string& dir)
{
    SettingsStore::SetFile(dir + "/toviktool.toml");
    PageImage page;
    if (device == "virtual") {
        VirtualScannerOptions options;
        VirtualScanner simulator(options);
        UseVirtualScanner(simulator);
        {
            CScanner scanner;
            scanner.LoadCalibrationSettings();
            if (!scanner.Connect(CServiceToolApp::DevicePatterns()))
                return 1;
            FullLengthPage(scanner);
            const Phase phase;
            scanner.ScanPage(page);
            phase.Report();
            scanner.Close();
        }
        SetStillImageProvider({});
    } else {
        CScanner bare(std::make_unique<MemoryPageDevice>(kPageBytes), std::make_unique<MemoryPageDevice>(0));
        bare.Link().SetUseSti(true);
        CSetting& g = bare.Settings();
        g.m_baseXResolution = g.m_baseYResolution = 600;
        g.m_maxWidthBase = 5104;
        g.m_maxLengthBase = 8400;
        g.m_bitsPerSample = 8;
        g.m_samplesPerPixel = 1;
        FullLengthPage(bare);
        const Phase phase;
        bare.ScanPage(page);
        phase.Report();
    }
    std::printf("%zu\n", page.pixels.size());
    return page.pixels.empty() ? 1 : 0;
}

// A memcpy of bytes into memory this process has not touched: the reference of 1.
int ChildCopy(size_t bytes)
{
    std::vector<uint8_t> source(bytes);
    for (size_t i = 0; i < bytes; ++i)
        source[i] = uint8_t(i * 31 + (i >> 11));
    const Phase phase;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes]);
    std::memcpy(copy.get(), source.data(), bytes);
    asm volatile("" ::"r"(copy.get()) : "memory");
    phase.Report();
    std::printf("%zu\n", bytes);
    return 0;
}

// The reference of 2: bytes written to path through the safe-file module as the
// command's file is written (a new file beside it, synced, renamed over it), in pieces of
// `piece` bytes from one buffer.
int ChildWrite(const std::string& path, size_t bytes, size_t piece)
{
    std::vector<uint8_t> line(piece);
    for (size_t i = 0; i < piece; ++i)
        line[i] = uint8_t(i * 31);
    FileWriter file;
    if (!file.Open(path))
        return 1;
    for (size_t done = 0; done < bytes; done += piece) {
        const size_t n = std::min(piece, bytes - done);
        line[0] = uint8_t(done);
        if (!file.Write(line.data(), n))
            return 1;
    }
    return file.Close() ? 0 : 1;
}

// ---- the parent ----

struct ChildFigures {
    Rounds time;
    std::vector<double> faults, peak;
    size_t bytes = 0;
};

bool AddChildFigures(const ChildRun& run, ChildFigures& f)
{
    double wall = 0, cpu = 0;
    long faults = 0, peak = 0;
    size_t bytes = 0;
    if (!run.Ok() ||
        std::sscanf(run.output.c_str(), "%lf %lf %ld %ld %zu", &wall, &cpu, &faults, &peak, &bytes) != 5)
        return false;
    f.time.Add({wall, cpu});
    f.faults.push_back(double(faults));
    f.peak.push_back(double(peak));
    f.bytes = bytes;
    return true;
}

void PrintChild(const char* name, const ChildFigures& f, size_t pageBytes)
{
    const Spread peak = Summarize(f.peak);
    std::printf("   %-26s %-22s %-22s %-22s %6.1f  = %.2f x the page\n", name,
                Text(f.time.Wall(), 1e3, 2).c_str(), Text(f.time.Cpu(), 1e3, 2).c_str(),
                Text(Summarize(f.faults), 1, 0).c_str(), peak.median / 1e6, peak.median / double(pageBytes));
}

void PageScan(const std::string& self, const std::string& dir, int runs)
{
    ChildFigures virtualScan, memoryScan, copy;
    for (int r = 0; r < runs; ++r) {
        if (!AddChildFigures(RunChild({self, "--scan-page", "virtual", dir}, true), virtualScan) ||
            !AddChildFigures(RunChild({self, "--scan-page", "memory", dir}, true), memoryScan) ||
            !AddChildFigures(RunChild({self, "--copy", std::to_string(virtualScan.bytes)}, true), copy)) {
            std::printf("   a run failed\n");
            return;
        }
    }
    const size_t page = virtualScan.bytes;
    std::printf(
        "1. ScanPage of a full-length page at 200 dpi, 8 bits gray: %zu bytes; one fresh process a run,\n",
        page);
    std::printf("   median [quartiles] of %d runs; the scan alone, after the connection\n", runs);
    std::printf(
        "                              wall ms                cpu ms                 page faults            "
        "peak MB added\n");
    PrintChild("in-process virtual scanner", virtualScan, page);
    PrintChild("memory-backed device", memoryScan, memoryScan.bytes);
    PrintChild("memcpy into fresh memory", copy, copy.bytes);
    std::printf(
        "   speed against the memcpy (memcpy wall / scan wall, goal >= 0.3):  virtual scanner %s,  memory "
        "device %s\n",
        Text(RatioByRound(copy.time.wall, virtualScan.time.wall), 1, 3).c_str(),
        Text(RatioByRound(copy.time.wall, memoryScan.time.wall), 1, 3).c_str());
    std::printf(
        "   the same in processor time:                                         virtual scanner %s,  memory "
        "device %s\n",
        Text(RatioByRound(copy.time.cpu, virtualScan.time.cpu), 1, 3).c_str(),
        Text(RatioByRound(copy.time.cpu, memoryScan.time.cpu), 1, 3).c_str());
    std::printf("   peak memory added / the page (goal <= 2.5): virtual scanner %.2f, memory device %.2f\n\n",
                Summarize(virtualScan.peak).median / double(page),
                Summarize(memoryScan.peak).median / double(memoryScan.bytes));
}

struct ProcessFigures {
    Rounds time;
    std::vector<double> faults, peak;
    void Add(const ChildRun& run)
    {
        time.Add({run.wall, run.cpu});
        faults.push_back(double(run.pageFaults));
        peak.push_back(double(run.peakKiB) * 1024);
    }
};

void PrintProcess(const char* name, const ProcessFigures& f)
{
    std::printf("   %-34s %-22s %-22s %-20s %7.1f\n", name, Text(f.time.Wall(), 1e3, 1).c_str(),
                Text(f.time.Cpu(), 1e3, 1).c_str(), Text(Summarize(f.faults), 1, 0).c_str(),
                Summarize(f.peak).median / 1e6);
}

void ScanCommand(const std::string& self, const std::string& cli, const std::string& dir, int runs)
{
    const std::string out = dir + "/scan.bmp";
    const std::string small = dir + "/scan100.bmp";
    const std::string reference = dir + "/written.bmp";
    const auto scan = [&](const std::string& path, const char* dpi) {
        return RunChild(
            {cli, "--simulate", "scan", "--color", "--duplex", "--resolution", dpi, "--out", path}, false,
            true);
    };
    // The files exist before the first measured run: every run replaces its file, as a
    // repeated scan does.
    if (!scan(out, "300").Ok() || !scan(small, "100").Ok()) {
        std::printf("2. the scan command failed\n");
        return;
    }
    const size_t bytes = size_t(std::filesystem::file_size(out));
    const size_t smallBytes = size_t(std::filesystem::file_size(small));
    // A row of the 300 dpi BMP: the file less its 54-byte header over the lines.
    std::ifstream header(out, std::ios::binary);
    uint8_t h[26] = {};
    header.read(reinterpret_cast<char*>(h), sizeof h);
    const int32_t width = int32_t(h[18] | h[19] << 8 | h[20] << 16 | uint32_t(h[21]) << 24);
    const size_t row = (size_t(width) * 3 + 3) / 4 * 4;
    const std::string piece = std::to_string(1u << 20);
    RunChild({self, "--write", reference, std::to_string(bytes), piece});

    ProcessFigures command, write, command100, info;
    for (int r = 0; r < runs; ++r) {
        const ChildRun a = scan(out, "300");
        const ChildRun b = RunChild({self, "--write", reference, std::to_string(bytes), piece});
        const ChildRun c = scan(small, "100");
        const ChildRun d = RunChild({cli, "--simulate", "info"}, false, true);
        if (!a.Ok() || !b.Ok() || !c.Ok() || !d.Ok()) {
            std::printf("2. a run failed (%d %d %d %d)\n", a.status, b.status, c.status, d.status);
            return;
        }
        command.Add(a);
        write.Add(b);
        command100.Add(c);
        info.Add(d);
    }
    std::printf("2. toviktool-cli --simulate scan --color --duplex --resolution 300 --out F.bmp: %zu bytes\n",
                bytes);
    std::printf("   (%d x %zu rows of %zu bytes); whole processes, median [quartiles] of %d runs\n", width,
                (bytes - 54) / row, row, runs);
    std::printf(
        "                                      wall ms                cpu ms                 page faults    "
        "      peak MB\n");
    PrintProcess("scan, 300 dpi", command);
    PrintProcess("writing the same bytes", write);
    PrintProcess("scan, 100 dpi", command100);
    PrintProcess("info on the same simulated scanner", info);
    // What any child of this process shows at least: the copy of this process before exec.
    const ChildRun nothing = RunChild({"true"});
    std::printf("   (a program that does nothing, run the same way: peak %.1f MB)\n",
                double(nothing.peakKiB) * 1024 / 1e6);
    std::printf("   scan / writing the same bytes:  wall %s (goal <= 1.3),  cpu %s\n",
                Text(RatioByRound(command.time.wall, write.time.wall), 1, 2).c_str(),
                Text(RatioByRound(command.time.cpu, write.time.cpu), 1, 2).c_str());
    const double peak = Summarize(command.peak).median;
    const double base = Summarize(info.peak).median;
    const double peak100 = Summarize(command100.peak).median;
    std::printf("   peak above info's / the image:  %.2f (goal <= 1.2 plus a constant)\n",
                (peak - base) / double(bytes));
    std::printf(
        "   peak growth 100 -> 300 dpi / the image's growth: %.2f (the share of the image the scan holds)\n",
        (peak - peak100) / double(bytes - smallBytes));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--scan-page") == 0)
        return ChildScanPage(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--copy") == 0)
        return ChildCopy(size_t(std::atoll(argv[2])));
    if (argc == 5 && std::strcmp(argv[1], "--write") == 0)
        return ChildWrite(argv[2], size_t(std::atoll(argv[3])), size_t(std::atoll(argv[4])));

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    char dir[] = "/tmp/tovik-pagescan-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    // The command line's settings and log stay in the bench's own folder.
    ::setenv("XDG_CONFIG_HOME", (std::string(dir) + "/config").c_str(), 1);
    ::setenv("TMPDIR", (std::string(dir) + "/").c_str(), 1);
    const std::string self = std::filesystem::canonical("/proc/self/exe");
    PageScan(self, dir, runs);
    ScanCommand(self, TOVIK_CLI_PATH, dir, runs);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
