// The still-image layer over the real virtual scanner: in this process, and served by
// tovik-vscanner in another one.

#include "DeviceLink/CmdError.h"
#include "DeviceLink/StillImage/SocketFrameIo.h"
#include "DeviceLink/StillImage/SocketStillImage.h"
#include "DeviceLink/StillImage/StiEscape.h"
#include "DeviceLink/StillImage/StiTransport.h"
#include "SimLink/VirtualStillImage.h"
#include "Support/ProcessRunner.h"
#include "Support/StillImageTestSupport.h"
#include "Support/TestEnvironment.h"
#include "VirtualScanner/VirtualScanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using sti_test::EventRecorder;
using sti_test::Exists;
using sti_test::KvNames;
using ::testing::HasSubstr;

namespace {

// INQUIRY answers with 36 bytes, of which the first 8 are header. The remaining 28 are vendor (8),
// product (16) and revision (4), without a terminator, so the length is given.
std::string Inquiry(StiTransport& transport)
{
    ByteBuffer data(36);
    transport.Read(CommandBlock(Cdb6{0x12, 0, 0, 0, 36, 0}), data);
    return std::string(reinterpret_cast<const char*>(data.Data()) + 8, 28);
}

TEST(VirtualScannerLayer, InProcessTransportReachesTheScanner)
{
    VirtualScannerOptions options;
    options.model = "KV-30";
    VirtualScanner scanner(options);
    UseVirtualScanner(scanner);
    {
        // The inner block ends the transport's life before the provider is cleared and the scanner
        // destroyed.
        StiTransport transport(KvNames());
        ASSERT_TRUE(transport.Open());
        EXPECT_EQ(transport.OpenedDeviceName(), "STI\\NORVALE KV-30 USB");
        EXPECT_THAT(Inquiry(transport), HasSubstr("KV-30"));
        EXPECT_NO_THROW(transport.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0})));
    }
    SetStillImageProvider(nullptr);
}

// Makes the scanner leave the bus and come back after its reconnect delay. Used in this process
// and over the socket, so both layers are held to the same behaviour.
const CommandBlock kReset(Cdb10{0xFF, 0x00, 0xC7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});

TEST(VirtualScannerLayer, ResetTakesTheScannerOffTheBusAndBack)
{
    VirtualScannerOptions options;
    options.reconnectDelayMs = 200;
    VirtualScanner scanner(options);
    UseVirtualScanner(scanner);
    std::unique_ptr<IStillImage> sti;
    ASSERT_EQ(StiCreateInstance(sti), kS_OK);
    EventRecorder events;
    // Subscribed before the reset is sent, so the removal cannot be missed.
    auto subscription = sti->SubscribeDeviceEvents(events.Callback());
    {
        StiTransport transport(KvNames());
        ASSERT_TRUE(transport.Open());
        transport.Execute(kReset);
        // Both events are awaited first: by then the scanner is back, so the failure below comes
        // from the old handle and not from an absent device.
        ASSERT_TRUE(events.WaitForCount(2));
        EXPECT_EQ(events.Events()[0].kind, DeviceEventKind::Removal);
        EXPECT_EQ(events.Events()[1].kind, DeviceEventKind::Arrival);
        // The scanner returns under the same internal name, which lets clients recognise it.
        EXPECT_EQ(events.Events()[1].internalName, scanner.InternalName());
        EXPECT_THROW(transport.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0})), CCmdError)
            << "the handle from before the reset is stale";
        // The rescan finds the one device and opens it again, so the transport works without a
        // separate Open.
        EXPECT_EQ(transport.RescanBus(), 1);
        EXPECT_NO_THROW(transport.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0})));
    }
    subscription.reset();
    SetStillImageProvider(nullptr);
}

// tovik-vscanner in the background, its standard error in a file.
class VScannerProcess : public SpawnedProcess {
public:
    VScannerProcess(const std::vector<std::string>& args, const std::string& errorFile)
        : SpawnedProcess(BuiltProgram("tovik-vscanner"), args, "/dev/null", errorFile)
    {
    }
};

TEST(VScannerProgram, ServesTheScannerOnASocketUntilTerminated)
{
    const std::string directory = TestEnvironment::MakeTempDir("vscanner") + "/devices";
    const std::string socket = directory + "/kv30.sock";
    const std::string errors = TestEnvironment::Root() + "/vscanner-errors.txt";
    // This test creates the directory itself, because the leftover socket has to be in it before
    // the program starts.
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);

    // A socket file that nobody listens on, left by a program that died.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must fit into sun_path with its terminator. A longer one would be cut short,
        // and the leftover would lie under another name.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
        // bind creates the file, and closing the descriptor does not remove it. The program has to
        // recognise it as dead and take the name over.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }

    VScannerProcess process({"--device-dir", directory, "--model", "KV-30", "--name", "kv30"}, errors);
    ASSERT_TRUE(process.Started());
    std::string error;
    ASSERT_TRUE(UseDeviceDirectory(directory, &error)) << error;
    StiTransport transport(KvNames());
    bool open = false;
    // The program needs time to start, so the open is retried, 100 times with 50 ms between
    // attempts, before its error output is shown.
    for (int i = 0; i < 100 && !open; ++i) {
        open = transport.Open();
        if (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(open) << TestEnvironment::ReadFile(errors);
    EXPECT_EQ(transport.OpenedDeviceName(), "STI\\NORVALE KV-30 USB");
    EXPECT_THAT(Inquiry(transport), HasSubstr("KV-30"));

    // The same name again while the first program is alive. It must give up with exit code 1, and
    // its messages go to a separate file so as not to mix with the first one's.
    VScannerProcess twin({"--device-dir", directory, "--name", "kv30"}, errors + ".twin");
    EXPECT_EQ(twin.Wait(), 1);
    EXPECT_THAT(TestEnvironment::ReadFile(errors + ".twin"), HasSubstr("already served"));

    transport.Close();
    process.Signal(SIGTERM);
    // Termination by signal counts as a normal end: exit code 0, and the socket file is removed.
    EXPECT_EQ(process.Wait(), 0);
    EXPECT_FALSE(Exists(socket));
    SetStillImageProvider(nullptr);
}

// A program that dies leaves its socket file behind: the watcher's probe notices, and
// the next program of that name replaces the file.
TEST(VScannerProgram, WatchersSeeAKilledProgramGoAndANewOneCome)
{
    const std::string directory = TestEnvironment::MakeTempDir("vscanner-kill") + "/devices";
    const std::string socket = directory + "/kv70.sock";
    const std::string errors = TestEnvironment::Root() + "/vscanner-kill.txt";
    // Watches the directory from before the program starts, so the first arrival is seen as an
    // event.
    SocketStillImage sti(directory);
    EventRecorder events;
    auto subscription = sti.SubscribeDeviceEvents(events.Callback());

    // Held by pointer, so that the process can be killed in the middle of the test.
    auto first = std::make_unique<VScannerProcess>(
        std::vector<std::string>{"--device-dir", directory, "--name", "kv70"}, errors);
    ASSERT_TRUE(events.WaitForCount(1)) << TestEnvironment::ReadFile(errors);
    first.reset(); // SIGKILL: no chance to remove the socket
    ASSERT_TRUE(events.WaitForCount(2));
    // The file is still there, so the removal event cannot have come from its disappearance; the
    // watcher must have noticed that nobody answers.
    EXPECT_TRUE(Exists(socket));

    VScannerProcess second({"--device-dir", directory, "--name", "kv70"}, errors);
    // The third event is the arrival of the new program under the old name, which requires that it
    // replaced the leftover file.
    ASSERT_TRUE(events.WaitForCount(3)) << TestEnvironment::ReadFile(errors);
    const auto kinds = events.Events();
    EXPECT_EQ(kinds[0].kind, DeviceEventKind::Arrival);
    EXPECT_EQ(kinds[1].kind, DeviceEventKind::Removal);
    EXPECT_EQ(kinds[2].kind, DeviceEventKind::Arrival);
    EXPECT_EQ(kinds[2].friendlyName, "NORVALE KV-70 USB");
}

TEST(VScannerProgram, SocketLeavesAndReturnsWithTheDevice)
{
    const std::string directory = TestEnvironment::MakeTempDir("vscanner-reset") + "/devices";
    const std::string errors = TestEnvironment::Root() + "/vscanner-reset.txt";
    SocketStillImage sti(directory);
    EventRecorder events;
    auto subscription = sti.SubscribeDeviceEvents(events.Callback());
    VScannerProcess process({"--device-dir", directory, "--reconnect-delay", "300"}, errors);
    // Start-up gives the first event. The reset adds a removal and an arrival, hence the wait for
    // three further down.
    ASSERT_TRUE(events.WaitForCount(1)) << TestEnvironment::ReadFile(errors);
    std::string error;
    ASSERT_TRUE(UseDeviceDirectory(directory, &error)) << error;
    StiTransport transport(KvNames());
    ASSERT_TRUE(transport.Open());
    EXPECT_EQ(transport.OpenedDeviceName(), "STI\\NORVALE KV-70 USB");
    transport.Execute(kReset);
    ASSERT_TRUE(events.WaitForCount(3));
    EXPECT_EQ(events.Events()[1].kind, DeviceEventKind::Removal);
    EXPECT_EQ(events.Events()[2].kind, DeviceEventKind::Arrival);
    // No name was passed, so the socket is named after the model.
    EXPECT_TRUE(Exists(directory + "/KV-70.sock"));
    // The connection from before the reset is gone with the old socket, so the transport has to
    // find the device again before the next inquiry.
    EXPECT_EQ(transport.RescanBus(), 1);
    EXPECT_THAT(Inquiry(transport), HasSubstr("KV-70"));
    transport.Close();
    SetStillImageProvider(nullptr);
}

// A field of /proc/PID/status ("VmRSS" in kB, "Threads"); -1 when it cannot be read.
long ChildStatus(int pid, const std::string& field)
{
    const std::string text = TestEnvironment::ReadFile("/proc/" + std::to_string(pid) + "/status");
    // The leading newline ties the match to the start of a line, so a longer field name that ends
    // the same way is not taken.
    const size_t at = text.find("\n" + field + ":");
    // Skips the newline, the name and the colon: 5 + 2 = 7 characters for VmRSS. atol passes over
    // the blanks and stops before the unit, so a line with 5120 kB gives 5120.
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + field.size() + 2);
}

// Sixteen connections at once each read 16 MiB of work RAM in one frame and close: the
// server gives the memory of those frames back instead of keeping it for good.
TEST(VScannerProgram, GivesBackTheMemoryOfLargeFramesOnceTheirConnectionsClosed)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory in quarantine";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // The condition is nested because a compiler without __has_feature could not parse the call in
    // the same line as the defined test.
    GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory in quarantine";
#endif
#endif
    const std::string directory = TestEnvironment::MakeTempDir("vscanner-memory") + "/devices";
    const std::string errors = TestEnvironment::Root() + "/vscanner-memory.txt";
    VScannerProcess process({"--device-dir", directory}, errors);
    ASSERT_TRUE(process.Started());
    const std::string socket = directory + "/KV-70.sock";
    // Waits up to about four seconds for the socket file, the sign that the program is serving.
    for (int i = 0; i < 200 && !Exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Exists(socket)) << TestEnvironment::ReadFile(errors);

    constexpr int kConnections = 16;
    // The length field of the command has three bytes, so this is 16,777,215, one byte short of 16
    // MiB.
    constexpr uint32_t kLength = 0xFFFFFF; // the largest transfer of one command
    std::vector<int> fds;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = SocketProtocol::Connect(socket, 2000);
        ASSERT_GE(fd, 0);
        SocketProtocol::Request names;
        SocketProtocol::Response response;
        // A default request asks for the device names. The internal one in the answer is needed
        // for the open that follows.
        ASSERT_TRUE(SocketProtocol::Call(fd, names, response, 5000));
        std::string friendly, internal;
        ASSERT_TRUE(SocketProtocol::DecodeNames(response.data, friendly, internal));
        SocketProtocol::Request open;
        open.kind = SocketProtocol::RequestKind::Open;
        open.data.assign(internal.begin(), internal.end());
        ASSERT_TRUE(SocketProtocol::Call(fd, open, response, 5000));
        ASSERT_EQ(response.result, kS_OK);
        fds.push_back(fd);
    }
    // Both values are taken with all connections open and idle. The cost of the connections is
    // thus part of the baseline, and the difference later shows just what the large frames leave
    // behind.
    const long threads = ChildStatus(process.Pid(), "Threads");
    const long before = ChildStatus(process.Pid(), "VmRSS");
    ASSERT_GT(before, 0);

    // READ MEMORY of the work RAM, 16 MiB - 1 from 0x10000000, in escape 1.
    uint8_t request[StiEscape::kMinRequestSize] = {};
    // Bytes 2 to 5 are the address, high byte first, 0x10000000; bytes 6 to 8 are the length
    // 0xFFFFFF, the same as in the request block.
    const uint8_t cdb[10] = {0x3B, 0, 0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    StiEscape::PutU32(request + StiEscape::kOffsetDirection, StiEscape::kDirectionIn);
    std::copy(cdb, cdb + 10, request + StiEscape::kOffsetCdb);
    StiEscape::PutU16(request + StiEscape::kOffsetCdbLength, 10);
    StiEscape::PutU32(request + StiEscape::kOffsetDataLength, kLength);
    // Holds the readers until all of them have their buffers, so the large frames are in progress
    // together and the server's memory use peaks.
    std::barrier together(kConnections);
    std::vector<std::thread> readers;
    // One int per thread, because vector<bool> packs several flags into a byte and threads writing
    // neighbouring ones would race.
    std::vector<int> completed(kConnections, 0);
    for (int i = 0; i < kConnections; ++i) {
        // The index is captured by value, since the loop goes on changing it while the thread
        // runs. Everything else is shared and outlives the threads because of the joins.
        readers.emplace_back([&, i] {
            std::vector<uint8_t> out(StiEscape::kStatusBlockSize + kLength);
            together.arrive_and_wait();
            HRESULT result = kE_FAIL;
            uint32_t actual = 0;
            // Counts as complete only if the call got through, the server returned success, all
            // bytes arrived and the status word says completed.
            completed[i] =
                SocketProtocol::CallEscape(fds[i], StiEscape::kCommand, request, sizeof request, out.data(),
                                           uint32_t(out.size()), result, actual, 30000) &&
                result == kS_OK && actual == out.size() &&
                StiEscape::GetU32(out.data()) == StiEscape::kStatusCompleted;
            ::close(fds[i]);
        });
    }
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(std::count(completed.begin(), completed.end(), 1), kConnections);
    // The server's threads of those connections have ended.
    for (int i = 0; i < 500 && ChildStatus(process.Pid(), "Threads") > threads - kConnections; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taken after the thread count has dropped by the number of connections, or the wait has run
    // out; a thread still finishing could hold its frame and spoil the figure.
    const long after = ChildStatus(process.Pid(), "VmRSS");
    // Each frame held 16 MiB on the way, several times over; what stays is far less
    // than even one of them.
    EXPECT_LT(after - before, 16 * 1024) << "kB kept after " << kConnections << " frames of 16 MiB";
    process.Signal(SIGTERM);
    EXPECT_EQ(process.Wait(), 0);
}

TEST(VScannerProgram, RejectsBadArguments)
{
    // The directory itself is used here, without a subdirectory, so the name with ../ would lead
    // to the root that is checked at the end.
    const std::string directory = TestEnvironment::MakeTempDir("vscanner-bad");
    const std::string errors = TestEnvironment::Root() + "/vscanner-bad.txt";
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--device-dir", directory, "--model", "KV-99"},
             {"--device-dir", directory, "--fault", "no-such-fault"},
             {"--device-dir", directory, "--name", "../outside"},
         }) {
        SCOPED_TRACE(args[2] + " " + args[3]);
        VScannerProcess process(args, errors);
        ASSERT_TRUE(process.Started());
        const int code = process.Wait();
        EXPECT_NE(code, 0);
        // An exit status lies between 0 and 255, so -1 cannot be one; the program has to have
        // ended by itself with an error code.
        EXPECT_NE(code, -1);
    }
    // The rejected name must not have created a socket outside the device directory.
    EXPECT_FALSE(Exists(TestEnvironment::Root() + "/outside.sock"));
}

} // namespace
