// What a firmware load costs, side by side with what it is measured against, each part
// doing the same work as its reference:
//  1. reading and assembling an S3 file of 1 MiB of data from address 0 (exactly the flash
//     map's regions 0 to 18, so that the load keeps every byte of it, as objcopy does),
//     against objcopy -I srec -O binary of the same file: whole processes, their wall and
//     processor time, and their peak memory above what each program holds doing nothing;
//  2. one 1 KiB flash command through the whole path, on the in-process virtual scanner
//     and over a device socket, against bare Unix-socket round trips of the same bytes,
//     one that blocks in read and one that waits as the socket protocol does (looks again
//     for a while, offering the processor, then sleeps in poll); in several fresh
//     processes, since where the kernel puts the threads moves every hand-over;
//  3. a whole 1 MiB load with the fixed waits left out, against the sum of its parts.
// Every figure is the median with its quartiles [low-high] of several rounds, wall time
// beside processor time (user + system of every thread of the process, the library's
// worker and the device's server included). The machine may be shared: run it twice.
//
//   tovik_firmware_bench [--quick] [--commands]   (--commands: sections 2 and 3 only)

#include "BenchSupport.h"
#include "SrecFile.h"

#include "Base/SpinYield.h"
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Bench;

std::string g_dir;

// The flash map's regions 0 to 18: 1 MiB from address 0.
constexpr size_t kImageBytes = 1u << 20;

// The child's part of 1: reads and assembles the file as the load does, and says how
// much it kept.
int ReadAndAssemble(const std::string& path)
{
    const int64_t total = CountMotData(path);
    const FirmwareImage image = AssembleFirmware(path, CFlashMap::Standard());
    std::printf("%lld %llu\n", static_cast<long long>(total),
                static_cast<unsigned long long>(image.RegionBytes()));
    return image.regions.empty() ? 1 : 0;
}

double MiB(double kib)
{
    return kib / 1024;
}

void SrecReading(const std::string& self, int runs)
{
    const std::string path = g_dir + "/image.mot";
    WriteRandomS3File(path, kImageBytes);
    // One line: what objcopy holds for a file that is next to nothing.
    const std::string tiny = g_dir + "/tiny.mot";
    WriteRandomS3File(tiny, 16);
    const double fileMiB = double(std::filesystem::file_size(path)) / (1 << 20);
    const std::string bin = g_dir + "/image.bin";

    Rounds ours, theirs;
    std::vector<double> oursPeak, theirsPeak, oursIdle, theirsIdle;
    unsigned long long kept = 0;
    for (int i = 0; i < runs; ++i) {
        const ChildRun a = RunChild({self, "--read", path}, true);
        const ChildRun b = RunChild({"objcopy", "-I", "srec", "-O", "binary", path, bin});
        const ChildRun idleA = RunChild({self, "--idle"});
        const ChildRun idleB = RunChild({"objcopy", "-I", "srec", "-O", "binary", tiny, g_dir + "/tiny.bin"});
        if (!a.Ok() || !b.Ok() || !idleA.Ok() || !idleB.Ok()) {
            std::printf("  a run failed (status %d, %d, %d, %d)\n", a.status, b.status, idleA.status,
                        idleB.status);
            return;
        }
        long long total = 0;
        if (std::sscanf(a.output.c_str(), "%lld %llu", &total, &kept) != 2)
            kept = 0;
        ours.Add({a.wall, a.cpu});
        theirs.Add({b.wall, b.cpu});
        oursPeak.push_back(double(a.peakKiB));
        theirsPeak.push_back(double(b.peakKiB));
        oursIdle.push_back(double(idleA.peakKiB));
        theirsIdle.push_back(double(idleB.peakKiB));
    }
    // The same work: every byte of the file kept, by both.
    const uintmax_t converted = std::filesystem::file_size(bin);
    std::printf(
        "1. S-record reading and block assembly: a %.2f MiB S3 file of %zu KiB of data from address 0\n",
        fileMiB, kImageBytes / 1024);
    std::printf("   (the flash map's regions 0-18), whole processes, median [quartiles] of %d runs\n", runs);
    std::printf("   kept: the load %llu bytes, objcopy %ju bytes%s\n", kept, converted,
                kept == converted && converted == kImageBytes ? " (the same work)" : "  NOT THE SAME WORK");
    std::printf(
        "                          wall ms              cpu ms               peak MiB  above its idle run\n");
    const Spread idleA = Summarize(oursIdle), idleB = Summarize(theirsIdle);
    const Spread peakA = Summarize(oursPeak), peakB = Summarize(theirsPeak);
    std::printf("   toviktool reader    %-20s %-20s %6.1f    %6.2f (idle run %.1f)\n",
                Text(ours.Wall(), 1e3, 2).c_str(), Text(ours.Cpu(), 1e3, 2).c_str(), MiB(peakA.median),
                MiB(peakA.median - idleA.median), MiB(idleA.median));
    std::printf("   objcopy             %-20s %-20s %6.1f    %6.2f (one-line file %.1f)\n",
                Text(theirs.Wall(), 1e3, 2).c_str(), Text(theirs.Cpu(), 1e3, 2).c_str(), MiB(peakB.median),
                MiB(peakB.median - idleB.median), MiB(idleB.median));
    std::printf("   wall / objcopy's wall   %s   (goal <= 1.0)\n",
                Text(RatioByRound(ours.wall, theirs.wall), 1, 2).c_str());
    std::printf("   cpu / objcopy's cpu     %s   (goal <= 1.0)\n",
                Text(RatioByRound(ours.cpu, theirs.cpu), 1, 2).c_str());
    std::printf("   memory above the idle run / the file's size   %.2f   (goal <= 2.0; objcopy's above its "
                "own: %.2f)\n\n",
                (peakA.median - idleA.median) / 1024 / fileMiB,
                (peakB.median - idleB.median) / 1024 / fileMiB);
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
// other in each round, so that they all see the same load of the machine. Between two
// kinds the process rests for a moment, so that the threads that wait by looking again
// (the library's worker, a server) have gone to sleep and the processor time of one kind's
// last wait is not counted for the next.
std::vector<Rounds> Measure(const std::vector<Measured>& kinds, int commands, int rounds)
{
    std::vector<Rounds> perCommand(kinds.size());
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < kinds.size(); ++k) {
            kinds[k](commands / 20); // the same start for every kind: the threads awake
            const Stopwatch watch;
            kinds[k](commands);
            perCommand[k].Add(watch.Elapsed(), commands);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return perCommand;
}

// A 1 KiB flash read as `read-flash` does it, chunk after chunk: each with its progress
// line, whose label it looks up in the language table.
Measured FlashReads(CScanner& scanner)
{
    return [&scanner](int n) {
        CMemoryBlock chunk(0x10000, nullptr, 1024);
        for (int i = 0; i < n; ++i)
            scanner.ReadFlash(chunk);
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
// Blocking: both ends sleep in read until the bytes are there. Looking: both ends wait as
// the socket protocol's do, reading without blocking and offering the processor between
// looks for up to 100 us (unless a yield shows the processor is shared), then sleeping in
// poll.
class BareLink {
public:
    enum class Wait { Blocking, Looking };

    BareLink(size_t requestBytes, size_t responseBytes, Wait wait)
        : m_wait(wait), m_request(4 + requestBytes, 0xA5), m_response(4 + responseBytes)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0)
            std::perror("socketpair");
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
    bool ReadAll(int fd, uint8_t* p, size_t n) const
    {
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
        bool looking = m_wait == Wait::Looking;
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd, p + got, n - got, m_wait == Wait::Looking ? MSG_DONTWAIT : 0);
            if (r > 0) {
                got += size_t(r);
                continue;
            }
            if (r == 0 || (errno != EAGAIN && errno != EINTR))
                return false;
            if (errno == EINTR)
                continue;
            if (looking && got == 0 && std::chrono::steady_clock::now() < spinUntil) {
                looking = !YieldGaveWay();
                continue;
            }
            pollfd waiting{fd, POLLIN, 0};
            ::poll(&waiting, 1, -1);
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

    Wait m_wait;
    int m_fds[2] = {-1, -1};
    std::vector<uint8_t> m_request, m_response;
    std::thread m_server;
};

struct LoadRun {
    Rounds load;
    Rounds reading; // reading and assembling the file, as the load does it
    int commands = 0;
};

// 1 MiB from address 0 (regions 0 to 18), loaded without the fixed waits.
LoadRun WholeLoad(CScanner& scanner, const std::string& path, int runs)
{
    LoadRun run;
    for (int r = 0; r < runs; ++r) {
        CFirmwareLoad load(
            scanner, path,
            {std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
        const Stopwatch watch;
        load.Start();
        load.Join();
        run.load.Add(watch.Elapsed());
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
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const Stopwatch reading;
        CountMotData(path);
        AssembleFirmware(path, scanner.FlashMap());
        run.reading.Add(reading.Elapsed());
    }
    return run;
}

// A load's commands: half are reads with their progress line, the rest writes (and a few
// erases); before them the file is read and assembled.
void PrintLoad(const char* where, const LoadRun& load, const Rounds& reads, const Rounds& writes)
{
    const auto bound = [&](const std::vector<double>& reading, const std::vector<double>& read,
                           const std::vector<double>& write) {
        return Summarize(reading).median +
               load.commands / 2.0 * (Summarize(read).median + Summarize(write).median);
    };
    const double wallBound = bound(load.reading.wall, reads.wall, writes.wall);
    const double cpuBound = bound(load.reading.cpu, reads.cpu, writes.cpu);
    std::printf("   %-12s wall %s ms / bound %.1f ms = %.2f   cpu %s ms / bound %.1f ms = %.2f\n", where,
                Text(load.load.Wall(), 1e3).c_str(), wallBound * 1e3, load.load.Wall().median / wallBound,
                Text(load.load.Cpu(), 1e3).c_str(), cpuBound * 1e3, load.load.Cpu().median / cpuBound);
}

void PrintKind(const char* name, const Rounds& r, const char* reference = "")
{
    std::printf("     %-38s %-20s %-20s %s\n", name, Text(r.Wall(), 1e6).c_str(), Text(r.Cpu(), 1e6).c_str(),
                reference);
}

void PrintRatio(const char* name, const Rounds& a, const Rounds& b, const char* wallGoal, const char* cpuGoal)
{
    std::printf("     %-38s wall %-17s %-9s cpu %-17s %s\n", name,
                Text(RatioByRound(a.wall, b.wall), 1, 2).c_str(), wallGoal,
                Text(RatioByRound(a.cpu, b.cpu), 1, 2).c_str(), cpuGoal);
}

// The figures of one session, one line each: "<group> <kind> <wall s> <cpu s>".
void PrintRounds(const char* group, const std::vector<Rounds>& kinds)
{
    for (size_t k = 0; k < kinds.size(); ++k)
        for (size_t r = 0; r < kinds[k].wall.size(); ++r)
            std::printf("%s %zu %.9f %.9f\n", group, k, kinds[k].wall[r], kinds[k].cpu[r]);
}

// The ESCAPE frame of a 1 KiB read: kind, code, out-size and the request block out; the
// HRESULT, the status block and the data back.
const size_t kRequestBytes = 12 + StiEscape::RequestSize(StiEscape::kDirectionIn, 1024);
const size_t kResponseBytes = 4 + StiEscape::OutSize(StiEscape::kDirectionIn, 1024);

// Sections 2 and 3 in this process, with threads of its own: the kernel places the threads of
// each session anew, and where they land moves a hand-over between them by a microsecond.
int Session(const std::string& mot, bool quick)
{
    const int commands = quick ? 500 : 1000;
    const int rounds = quick ? 5 : 9;
    VirtualScannerOptions options;
    options.startInBootProgram = true;
    std::vector<Rounds> local, remote;
    LoadRun localLoad, remoteLoad;
    {
        VirtualScanner device(options);
        UseVirtualScanner(device);
        {
            auto scanner = Connect();
            if (!scanner)
                return 1;
            DirectEscape direct;
            local = Measure({FlashReads(*scanner), RawReads(*scanner), direct.Run(), FlashWrites(*scanner)},
                            commands, rounds);
            localLoad = WholeLoad(*scanner, mot, quick ? 2 : 3);
            scanner->Close();
        }
        SetStillImageProvider(nullptr); // before the device goes
    }
    {
        BareLink blocking(kRequestBytes, kResponseBytes, BareLink::Wait::Blocking);
        BareLink looking(kRequestBytes, kResponseBytes, BareLink::Wait::Looking);
        VirtualScanner device(options);
        const std::string devices = g_dir + "/devices-" + std::to_string(::getpid());
        SocketServer server(std::make_shared<EscapeServer>(MakeVirtualScannerDevice(device)), devices,
                            "KV-70");
        std::string error;
        if (!server.Start(error) || !UseDeviceDirectory(devices, &error)) {
            std::fprintf(stderr, "no device socket: %s\n", error.c_str());
            return 1;
        }
        {
            auto scanner = Connect();
            if (!scanner)
                return 1;
            DirectEscape direct;
            remote = Measure({FlashReads(*scanner), RawReads(*scanner), direct.Run(), blocking.Run(),
                              looking.Run(), FlashWrites(*scanner)},
                             commands, rounds);
            remoteLoad = WholeLoad(*scanner, mot, quick ? 2 : 3);
            scanner->Close();
        }
        SetStillImageProvider(nullptr);
        server.Stop();
    }
    PrintRounds("local", local);
    PrintRounds("remote", remote);
    PrintRounds("load", {localLoad.load, remoteLoad.load});
    PrintRounds("reading", {localLoad.reading, remoteLoad.reading});
    std::printf("commands 0 %d 0\n", localLoad.commands);
    return 0;
}

void CommandOverhead(const std::string& self, bool quick)
{
    std::vector<uint8_t> random(kImageBytes);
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
    const int sessions = quick ? 3 : 7;
    std::vector<Rounds> local(4), remote(6), load(2), reading(2);
    int loadCommands = 0;
    int rounds = 0, commands = 0;
    for (int i = 0; i < sessions; ++i) {
        std::vector<std::string> argv = {self, "--session", g_dir, mot};
        if (quick)
            argv.push_back("--quick");
        const ChildRun run = RunChild(argv, true);
        if (!run.Ok()) {
            std::printf("   a session failed (status %d)\n", run.status);
            return;
        }
        std::istringstream lines(run.output);
        std::string group;
        size_t kind = 0;
        double wall = 0, cpu = 0;
        while (lines >> group >> kind >> wall >> cpu) {
            std::vector<Rounds>* into = group == "local"     ? &local
                                        : group == "remote"  ? &remote
                                        : group == "load"    ? &load
                                        : group == "reading" ? &reading
                                                             : nullptr;
            if (into && kind < into->size())
                (*into)[kind].Add({wall, cpu});
            if (group == "commands")
                loadCommands = int(wall);
        }
    }
    rounds = int(local[0].wall.size());
    commands = quick ? 500 : 1000;
    std::printf(
        "2. Command overhead: one 1 KiB flash read, per command, median [quartiles] of %d rounds of %d\n",
        rounds, commands);
    std::printf(
        "   commands in %d sessions (fresh processes: the kernel places their threads anew); processor\n",
        sessions);
    std::printf("   time of every thread of the process\n");
    std::printf("                                            wall us              cpu us\n");
    std::printf("   in-process virtual scanner\n");
    PrintKind("flash read with its progress line", local[0],
              "(as read-flash: the label looked up per chunk)");
    PrintKind("the command alone", local[1]);
    PrintKind("its escape on the calling thread", local[2], "(no hand-off to the library's worker)");
    PrintKind("flash write (no progress line)", local[3]);
    std::printf("     flash read, goal: wall <= 20 us\n");
    PrintRatio("flash read / the command alone", local[0], local[1], "", "(the progress line's share)");
    std::printf("   device socket\n");
    PrintKind("flash read with its progress line", remote[0], "(as read-flash)");
    PrintKind("the command alone", remote[1]);
    PrintKind("its escape on the calling thread", remote[2]);
    char frames[96];
    std::snprintf(frames, sizeof frames, "(%zu bytes out, %zu back)", kRequestBytes + 4, kResponseBytes + 4);
    PrintKind("bare round trip, blocking in read", remote[3], frames);
    PrintKind("bare round trip, looking then poll", remote[4], "(the protocol's way of waiting)");
    PrintKind("flash write (no progress line)", remote[5]);
    // The better of the two bare round trips in wall time is the reference of both goals.
    const size_t better = remote[3].Wall().median <= remote[4].Wall().median ? 3 : 4;
    std::printf("     the better bare round trip: %s\n", better == 3 ? "blocking" : "looking");
    PrintRatio("command / the better bare", remote[1], remote[better], "(<= 1.3)", "(<= 2.0)");
    PrintRatio("flash read / the better bare", remote[0], remote[better], "(<= 1.3)", "(<= 2.0)");
    PrintRatio("command / bare, blocking", remote[1], remote[3], "", "");
    PrintRatio("command / bare, looking", remote[1], remote[4], "", "");
    std::printf("\n3. Whole 1 MiB load without the fixed waits (%d commands), median [quartiles];\n",
                loadCommands);
    std::printf(
        "   bound: reading the file + the commands at the medians of section 2 (half reads, half writes)\n");
    LoadRun localLoad{load[0], reading[0], loadCommands};
    LoadRun remoteLoad{load[1], reading[1], loadCommands};
    PrintLoad("in process", localLoad, local[0], local[3]);
    PrintLoad("over socket", remoteLoad, remote[0], remote[5]);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0)
        return ReadAndAssemble(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--idle") == 0)
        return 0;
    if (argc >= 4 && std::strcmp(argv[1], "--session") == 0) {
        g_dir = argv[2];
        return Session(argv[3], argc > 4 && std::strcmp(argv[4], "--quick") == 0);
    }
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
        SrecReading(std::filesystem::canonical("/proc/self/exe"), quick ? 5 : 11);
    CommandOverhead(std::filesystem::canonical("/proc/self/exe"), quick);
    std::filesystem::remove_all(g_dir);
    return 0;
}
