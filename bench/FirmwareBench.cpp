// What a firmware load costs, side by side with what it is measured against:
//  1. reading and assembling an 8 MiB S3 file, against objcopy -I srec -O binary of the
//     same file (time and peak memory of a whole process each);
//  2. one 1 KiB flash command through the whole path, on the in-process virtual scanner
//     and over a device socket, against a bare Unix-socket round trip of the same bytes;
//  3. a whole 1 MiB load with the fixed waits left out, against the sum of its commands'
//     overheads.
// Every figure is the median of several runs; the machine may be shared, so run it twice.
//
//   tovik_firmware_bench [--quick] [--commands]   (--commands: parts 2 and 3 only)

#include "SrecFile.h"

#include "Calibration/Scanner.h"
#include "DeviceLink/StillImage/SocketStillImage.h"
#include "DeviceLink/StillImage/StiEscape.h"
#include "DeviceLink/StillImage/StillImage.h"
#include "Firmware/FirmwareImage.h"
#include "Firmware/FirmwareLoad.h"
#include "Scanner/MemoryBlock.h"
#include "Scanner/MessageQueue.h"
#include "Shell/ServiceToolApp.h"
#include "SimLink/EscapeServer.h"
#include "SimLink/SocketServer.h"
#include "SimLink/VirtualStillImage.h"
#include "VirtualScanner/VirtualScanner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string g_dir;

// An S3 file of about fileBytes.
std::string MakeMotFile(const std::string& name, size_t fileBytes)
{
    const std::string path = g_dir + "/" + name;
    WriteRandomS3File(path, fileBytes / kS3LineBytes * 16);
    return path;
}

struct ProcessRun {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

// Runs a program to its end; wall time and peak resident memory of the child.
ProcessRun RunChild(const std::vector<std::string>& argv)
{
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        ::execvp(args[0], args.data());
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return {Seconds(Clock::now() - start), usage.ru_maxrss, status};
}

// The child's part of 1: reads and assembles the file as the load does.
int ReadAndAssemble(const std::string& path)
{
    const int64_t total = CountMotData(path);
    const FirmwareImage image = AssembleFirmware(path, CFlashMap::Standard());
    std::printf("%lld %zu\n", static_cast<long long>(total), image.regions.size());
    return image.regions.empty() ? 1 : 0;
}

void SrecReading(const std::string& self, int runs)
{
    const std::string path = MakeMotFile("image.mot", 8u << 20);
    const double fileKiB = double(std::filesystem::file_size(path)) / 1024;
    std::vector<double> ours, theirs, oursPeak, theirsPeak;
    for (int i = 0; i < runs; ++i) {
        const ProcessRun a = RunChild({self, "--read", path});
        const ProcessRun b = RunChild({"objcopy", "-I", "srec", "-O", "binary", path, g_dir + "/image.bin"});
        if (a.status != 0 || b.status != 0) {
            std::printf("  a run failed (status %d, %d)\n", a.status, b.status);
            return;
        }
        ours.push_back(a.seconds);
        theirs.push_back(b.seconds);
        oursPeak.push_back(double(a.peakKiB));
        theirsPeak.push_back(double(b.peakKiB));
    }
    std::printf("1. S-record reading and block assembly of a %.1f MiB S3 file (median of %d)\n",
                fileKiB / 1024, runs);
    std::printf("   toviktool reader:  %7.3f s   peak %6.1f MiB\n", Median(ours), Median(oursPeak) / 1024);
    std::printf("   objcopy:           %7.3f s   peak %6.1f MiB\n", Median(theirs),
                Median(theirsPeak) / 1024);
    std::printf("   time ratio          %5.2f   (goal <= 1.0)\n", Median(ours) / Median(theirs));
    std::printf("   peak / file size    %5.2f   (goal <= 2.0)\n\n", Median(oursPeak) / fileKiB);
}

// A scanner object connected through the still-image layer as it stands.
std::unique_ptr<CScanner> Connect()
{
    auto scanner = std::make_unique<CScanner>();
    scanner->LoadCalibrationSettings();
    if (!scanner->Connect(CServiceToolApp::DevicePatterns())) {
        std::printf("   no scanner\n");
        return nullptr;
    }
    return scanner;
}

// Something that runs n commands of one kind.
using Measured = std::function<void(int n)>;

// Runs every measured kind for `commands` commands per round, the kinds one after the
// other in each round, so that they all see the same load of the machine. Returns the
// seconds per command of each round, per kind.
std::vector<std::vector<double>> Rounds(const std::vector<Measured>& kinds, int commands, int rounds)
{
    std::vector<std::vector<double>> perCommand(kinds.size());
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < kinds.size(); ++k) {
            const Clock::time_point start = Clock::now();
            kinds[k](commands);
            perCommand[k].push_back(Seconds(Clock::now() - start) / commands);
        }
    }
    return perCommand;
}

// The median over the rounds of a / b, each round against itself.
double RatioOfRounds(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size(); ++i)
        ratios.push_back(a[i] / b[i]);
    return Median(ratios);
}

// The flash read of a load's compare: one 1 KiB chunk with its progress line (a region's
// chunks share the translation of its label).
Measured FlashReads(CScanner& scanner)
{
    return [&scanner](int n) {
        CMemoryBlock chunk(0x10000, nullptr, 1024);
        std::string label;
        for (int i = 0; i < n; ++i) {
            if (i % 64 == 0)
                label = CScanner::FlashLabel(false);
            scanner.ReadFlash(chunk, label);
        }
        scanner.StatusQueue().Clear();
    };
}

// The same command without the progress line of a flash transfer.
Measured RawReads(CScanner& scanner)
{
    return [&scanner](int n) {
        std::vector<uint8_t> data(1024);
        CommandBlock block(ScannerCommand::kReadFlash);
        block.SetLong(2, 0x10000);
        block.SetTriple(6, 1024);
        for (int i = 0; i < n; ++i)
            scanner.Read(block, data.data(), 1024);
    };
}

// The write of a load: one 1 KiB chunk, without a progress line.
Measured FlashWrites(CScanner& scanner)
{
    return [&scanner](int n) {
        const std::vector<uint8_t> data(1024, 0xFF);
        for (int i = 0; i < n; ++i)
            scanner.WriteFlashQuiet(0x10000, data.data(), 1024);
    };
}

// The escape of that command straight to the still-image layer, on the calling thread:
// what the command costs without the library's worker thread.
class DirectEscape {
public:
    DirectEscape()
    {
        std::vector<StiDeviceInfo> devices;
        if (StiCreateInstance(m_layer) != kS_OK || m_layer->GetDeviceList(devices) != kS_OK ||
            devices.empty() || m_layer->CreateDevice(devices[0].internalName, m_device) != kS_OK)
            m_device.reset();
        using namespace StiEscape;
        m_request.assign(RequestSize(kDirectionIn, 1024), 0);
        m_out.resize(OutSize(kDirectionIn, 1024));
        const uint8_t cdb[10] = {0x2E, 0, 0, 1, 0, 0, 0, 4, 0, 0};
        PutU32(&m_request[kOffsetDirection], kDirectionIn);
        std::memcpy(&m_request[kOffsetCdb], cdb, sizeof cdb);
        PutU16(&m_request[kOffsetCdbLength], 10);
        PutU32(&m_request[kOffsetDataLength], 1024);
    }
    Measured Run()
    {
        return [this](int n) {
            for (int i = 0; i < n && m_device; ++i) {
                uint32_t actual = 0;
                m_device->Escape(StiEscape::kCommand, m_request.data(), uint32_t(m_request.size()),
                                 m_out.data(), uint32_t(m_out.size()), &actual);
            }
        };
    }

private:
    std::unique_ptr<IStillImage> m_layer;
    std::unique_ptr<IStiDevice> m_device;
    std::vector<uint8_t> m_request, m_out;
};

// A bare round trip over a Unix stream socket: a frame of the request's size out, one
// of the response's size back, answered by a thread of its own as the device socket is.
class BareLink {
public:
    BareLink(size_t requestBytes, size_t responseBytes)
        : m_request(4 + requestBytes, 0xA5), m_response(4 + responseBytes)
    {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds);
        m_server = std::thread([this, requestBytes, responseBytes] {
            std::vector<uint8_t> in(4 + requestBytes), out(4 + responseBytes, 0x5A);
            while (ReadAll(m_fds[1], in.data(), in.size()) && WriteAll(m_fds[1], out.data(), out.size())) {
            }
        });
    }
    ~BareLink()
    {
        ::shutdown(m_fds[0], SHUT_RDWR);
        m_server.join();
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    Measured Run()
    {
        return [this](int n) {
            for (int i = 0; i < n; ++i) {
                WriteAll(m_fds[0], m_request.data(), m_request.size());
                ReadAll(m_fds[0], m_response.data(), m_response.size());
            }
        };
    }

private:
    static bool ReadAll(int fd, uint8_t* p, size_t n)
    {
        while (n > 0) {
            const ssize_t got = ::read(fd, p, n);
            if (got <= 0)
                return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    static bool WriteAll(int fd, const uint8_t* p, size_t n)
    {
        while (n > 0) {
            const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
            if (put <= 0)
                return false;
            p += put;
            n -= size_t(put);
        }
        return true;
    }

    int m_fds[2] = {-1, -1};
    std::vector<uint8_t> m_request, m_response;
    std::thread m_server;
};

struct LoadRun {
    double seconds = 0;
    int commands = 0;
    double reading = 0; // reading and assembling the file, as the load does it
};

// 1 MiB from address 0 (regions 0 to 18), loaded without the fixed waits.
LoadRun WholeLoad(CScanner& scanner, const std::string& path, int runs)
{
    std::vector<double> times;
    LoadRun run;
    for (int r = 0; r < runs; ++r) {
        CFirmwareLoad load(
            scanner, path,
            {std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
        const Clock::time_point start = Clock::now();
        load.Start();
        load.Join();
        times.push_back(Seconds(Clock::now() - start));
        const FirmwareLoadReport report = load.Report();
        if (!report.Succeeded()) {
            std::printf("   the load failed: %s\n", report.message.c_str());
            return {};
        }
        // The reconnect's two TEST UNIT READY, the guarded area's erase, and per region its
        // erase, its writes and its reads.
        run.commands = 2 + (report.guardedErase ? 1 : 0);
        for (const FirmwareRegionReport& region : report.regions)
            run.commands += 1 + int((region.size + 1023) / 1024) * 2;
        load.DisplayQueue().Clear();
        scanner.StatusQueue().Clear();
    }
    run.seconds = Median(times);
    std::vector<double> reading;
    for (int r = 0; r < runs; ++r) {
        const Clock::time_point start = Clock::now();
        CountMotData(path);
        AssembleFirmware(path, scanner.FlashMap());
        reading.push_back(Seconds(Clock::now() - start));
    }
    run.reading = Median(reading);
    return run;
}

void PrintLoad(const char* where, const LoadRun& load, double perRead, double perWrite)
{
    // A load's commands: half are reads with their progress line, the rest writes (and a
    // few erases); before them the file is read and assembled.
    const double commands = load.commands / 2.0 * perRead + load.commands / 2.0 * perWrite;
    std::printf("   %-12s %7.3f s   bound: reading %.3f s + commands %.3f s = %.3f s   ratio %.2f\n", where,
                load.seconds, load.reading, commands, load.reading + commands,
                load.seconds / (load.reading + commands));
}

void CommandOverhead(bool quick)
{
    const int commands = 200;
    const int rounds = quick ? 9 : 31;
    std::vector<uint8_t> random(1u << 20);
    std::mt19937 generator(3);
    for (uint8_t& b : random)
        b = uint8_t(generator());
    const std::string binary = g_dir + "/load.bin";
    std::ofstream(binary, std::ios::binary)
        .write(reinterpret_cast<const char*>(random.data()), long(random.size()));
    const std::string mot = g_dir + "/load.mot";
    if (std::system(("objcopy -I binary -O srec --srec-forceS3 " + binary + " " + mot).c_str()) != 0) {
        std::printf("   objcopy failed\n");
        return;
    }
    VirtualScannerOptions options;
    options.startInBootProgram = true;

    // The ESCAPE frame of a 1 KiB read: kind, code, out-size and the request block out;
    // the HRESULT, the status block and the data back.
    const size_t requestBytes = 12 + StiEscape::RequestSize(StiEscape::kDirectionIn, 1024);
    const size_t responseBytes = 4 + StiEscape::OutSize(StiEscape::kDirectionIn, 1024);
    BareLink bare(requestBytes, responseBytes);

    std::printf("2. Command overhead: one 1 KiB flash read (median of %d rounds of %d commands)\n", rounds,
                commands);
    std::vector<std::vector<double>> local, remote;
    LoadRun localLoad, remoteLoad;
    {
        VirtualScanner device(options);
        UseVirtualScanner(device);
        {
            auto scanner = Connect();
            if (!scanner)
                return;
            DirectEscape direct;
            local = Rounds({FlashReads(*scanner), RawReads(*scanner), direct.Run(), FlashWrites(*scanner)},
                           commands, rounds);
            localLoad = WholeLoad(*scanner, mot, quick ? 1 : 5);
            scanner->Close();
        }
        SetStillImageProvider(nullptr); // before the device goes
    }
    {
        VirtualScanner device(options);
        SocketServer server(std::make_shared<EscapeServer>(MakeVirtualScannerDevice(device)),
                            g_dir + "/devices", "KV-70");
        std::string error;
        if (!server.Start(error) || !UseDeviceDirectory(g_dir + "/devices", &error)) {
            std::printf("   no device socket: %s\n", error.c_str());
            return;
        }
        {
            auto scanner = Connect();
            if (!scanner)
                return;
            DirectEscape direct;
            remote = Rounds(
                {FlashReads(*scanner), RawReads(*scanner), direct.Run(), bare.Run(), FlashWrites(*scanner)},
                commands, rounds);
            remoteLoad = WholeLoad(*scanner, mot, quick ? 1 : 5);
            scanner->Close();
        }
        SetStillImageProvider(nullptr);
        server.Stop();
    }
    const auto us = [](const std::vector<double>& v) { return Median(v) * 1e6; };
    std::printf("   in-process virtual scanner\n");
    std::printf("     flash read with its progress line %7.1f us   (goal <= 20)\n", us(local[0]));
    std::printf("     the command alone                 %7.1f us\n", us(local[1]));
    std::printf("     its escape on the calling thread  %7.1f us   (no hand-off to the library's worker)\n",
                us(local[2]));
    std::printf("     flash write (no progress line)    %7.1f us\n", us(local[3]));
    std::printf("   device socket\n");
    std::printf("     flash read with its progress line %7.1f us\n", us(remote[0]));
    std::printf("     the command alone                 %7.1f us\n", us(remote[1]));
    std::printf("     its escape on the calling thread  %7.1f us\n", us(remote[2]));
    std::printf("     bare Unix-socket round trip       %7.1f us   (%zu bytes out, %zu back)\n",
                us(remote[3]), requestBytes + 4, responseBytes + 4);
    std::printf("     command / bare round trip          %5.2f      (goal <= 1.5)\n",
                RatioOfRounds(remote[1], remote[3]));
    std::printf("     flash read / bare round trip       %5.2f\n", RatioOfRounds(remote[0], remote[3]));
    std::printf("     flash write (no progress line)    %7.1f us\n\n", us(remote[4]));

    std::printf("3. Whole 1 MiB load without the fixed waits (%d commands)\n", localLoad.commands);
    PrintLoad("in process", localLoad, Median(local[0]), Median(local[3]));
    PrintLoad("over socket", remoteLoad, Median(remote[0]), Median(remote[4]));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0)
        return ReadAndAssemble(argv[2]);
    bool quick = false;
    bool commandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        commandsOnly = commandsOnly || std::strcmp(argv[i], "--commands") == 0;
    }

    char dir[] = "/tmp/tovik-firmware-bench-XXXXXX";
    if (!::mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = dir;
    // The settings and the log stay in the bench's own folder.
    ::setenv("XDG_CONFIG_HOME", (g_dir + "/config").c_str(), 1);
    ::setenv("TMPDIR", (g_dir + "/").c_str(), 1);

    if (!commandsOnly)
        SrecReading(std::filesystem::canonical("/proc/self/exe"), quick ? 3 : 7);
    CommandOverhead(quick);
    std::filesystem::remove_all(g_dir);
    return 0;
}
