#include "DeviceLink/StillImage/SocketStillImage.h"
#include "Base/Log.h"
#include "Base/Paths.h"
#include "Base/SettingsStore.h"
#include "DeviceLink/CmdError.h"
#include "DeviceLink/StillImage/SocketDirectory.h"
#include "DeviceLink/StillImage/SocketFrameIo.h"
#include "DeviceLink/StillImage/StiTransport.h"
#include "SimLink/SocketServer.h"
#include "Support/FakeEscapeDevice.h"
#include "Support/ProcessRunner.h"
#include "Support/SilentDevice.h"
#include "Support/StillImageTestSupport.h"
#include "Support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace sti_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory = TestEnvironment::MakeTempDir("devices") + "/sockets";
        server = std::make_unique<SocketServer>(escapes, directory, "kv70");
        std::string error;
        ASSERT_TRUE(server->Start(error)) << error;
        ASSERT_TRUE(UseDeviceDirectory(directory, &error)) << error;
    }
    void TearDown() override
    {
        transport.Close();
        server->Stop();
        SetStillImageProvider(nullptr);
        StopLog();
    }

    std::string directory;
    std::shared_ptr<FakeEscapeDevice> device = std::make_shared<FakeEscapeDevice>();
    std::shared_ptr<EscapeServer> escapes = std::make_shared<EscapeServer>(device);
    std::unique_ptr<SocketServer> server;
    StiTransport transport{KvNames()};
};

TEST_F(SocketTest, ServerMakesAPrivateDirectoryAndSocket)
{
    struct stat st {};
    ASSERT_EQ(::stat(directory.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(server->SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(server->SocketPath(), directory + "/kv70.sock");
}

TEST_F(SocketTest, DeviceListAndCommandsCrossTheSocket)
{
    SocketStillImage sti(directory);
    std::vector<StiDeviceInfo> devices;
    ASSERT_EQ(sti.GetDeviceList(devices), kS_OK);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].friendlyName, "NORVALE KV-70 USB");
    EXPECT_EQ(devices[0].internalName, "fake-1");

    ASSERT_TRUE(transport.Open());
    EXPECT_TRUE(transport.CommandSequence());
    ByteBuffer inquiry(36);
    transport.Read(CommandBlock(Cdb6{0x12, 0, 0, 0, 36, 0}), inquiry);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inquiry.Data()) + 8, 7), "NORVALE");

    ExpectMegabyteRoundTripAndErrorText(transport);
    ExpectShortReadKeepsThePresetRest(transport);
}

TEST_F(SocketTest, LockArbitratesBetweenConnections)
{
    SocketStillImage sti(directory);
    std::unique_ptr<IStiDevice> first, second;
    ASSERT_EQ(sti.CreateDevice("fake-1", first), kS_OK);
    ASSERT_EQ(sti.CreateDevice("fake-1", second), kS_OK);
    EXPECT_EQ(sti.CreateDevice("fake-9", second), kERROR_FILE_NOT_FOUND);
    ASSERT_EQ(first->LockDevice(0), kS_OK);
    EXPECT_EQ(second->LockDevice(150), kWAIT_TIMEOUT);
    first.reset(); // the connection ends, and with it the lock
    EXPECT_EQ(second->LockDevice(2000), kS_OK);
}

TEST_F(SocketTest, DeadServerGivesNotConnected)
{
    SocketStillImage sti(directory);
    std::unique_ptr<IStiDevice> handle;
    ASSERT_EQ(sti.CreateDevice("fake-1", handle), kS_OK);
    server->Stop();
    EXPECT_FALSE(Exists(directory + "/kv70.sock"));
    uint8_t out[4];
    uint32_t actual = 0;
    EXPECT_EQ(handle->Escape(2, nullptr, 0, out, 4, &actual), kERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(handle->LockDevice(0), kERROR_DEVICE_NOT_CONNECTED);
    std::vector<StiDeviceInfo> devices;
    ASSERT_EQ(sti.GetDeviceList(devices), kS_OK);
    EXPECT_TRUE(devices.empty());
}

TEST_F(SocketTest, SocketFollowsThePresenceOfTheDevice)
{
    SocketStillImage sti(directory);
    EventRecorder events;
    auto subscription = sti.SubscribeDeviceEvents(events.Callback());
    ASSERT_TRUE(transport.Open());

    device->SetPresent(false);
    ASSERT_TRUE(events.WaitForCount(1));
    EXPECT_FALSE(Exists(server->SocketPath()));
    EXPECT_THROW(transport.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0})), CCmdError);

    device->SetPresent(true);
    ASSERT_TRUE(events.WaitForCount(2));
    EXPECT_TRUE(Exists(server->SocketPath()));
    EXPECT_THAT(events.Summary(), ElementsAre("-fake-1 NORVALE KV-70 USB", "+fake-1 NORVALE KV-70 USB"));
    EXPECT_THROW(transport.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0})), CCmdError)
        << "the handle of the earlier generation stays stale";
    EXPECT_EQ(transport.RescanBus(), 1);
    EXPECT_NO_THROW(transport.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0})));
}

TEST_F(SocketTest, EventsForServersThatComeAndGo)
{
    SocketStillImage sti(directory);
    EventRecorder events;
    auto subscription = sti.SubscribeDeviceEvents(events.Callback());

    auto otherDevice = std::make_shared<FakeEscapeDevice>("NORVALE KV-30 USB", "fake-30");
    SocketServer other(std::make_shared<EscapeServer>(otherDevice), directory, "kv30");
    std::string error;
    ASSERT_TRUE(other.Start(error)) << error;
    ASSERT_TRUE(events.WaitForCount(1));
    other.Stop();
    ASSERT_TRUE(events.WaitForCount(2));

    server->Stop();
    ASSERT_TRUE(events.WaitForCount(3));
    EXPECT_THAT(events.Summary(), ElementsAre("+fake-30 NORVALE KV-30 USB", "-fake-30 NORVALE KV-30 USB",
                                              "-fake-1 NORVALE KV-70 USB"));
}

TEST_F(SocketTest, ServerRefusesLiveSocketsFilesAndBadNames)
{
    std::string error;
    SocketServer twin(escapes, directory, "kv70");
    EXPECT_FALSE(twin.Start(error));
    EXPECT_THAT(error, HasSubstr("already served"));
    EXPECT_TRUE(Exists(server->SocketPath())) << "the live socket stays";

    TestEnvironment::WriteFile(directory + "/plain.sock", "data");
    SocketServer plain(escapes, directory, "plain");
    EXPECT_FALSE(plain.Start(error));
    EXPECT_THAT(error, HasSubstr("not a socket"));
    EXPECT_EQ(TestEnvironment::ReadFile(directory + "/plain.sock"), "data");

    for (const char* name : {"../kv70", "a/b", "", ".hidden"}) {
        SocketServer bad(escapes, directory, name);
        EXPECT_FALSE(bad.Start(error)) << name;
    }
}

TEST_F(SocketTest, OversizedFrameDropsTheConnection)
{
    const int fd = SocketProtocol::Connect(server->SocketPath(), 1000);
    ASSERT_GE(fd, 0);
    uint8_t header[4];
    StiEscape::PutU32(header, SocketProtocol::kMaxPayload + 1);
    ASSERT_EQ(::send(fd, header, 4, MSG_NOSIGNAL), 4);
    std::vector<uint8_t> payload;
    EXPECT_EQ(SocketProtocol::ReadFrame(fd, payload, 5000), SocketProtocol::FrameStatus::Closed);
    ::close(fd);

    // A malformed request in a good frame is answered, and the connection goes on.
    const int again = SocketProtocol::Connect(server->SocketPath(), 1000);
    ASSERT_GE(again, 0);
    ASSERT_TRUE(SocketProtocol::WriteFrame(again, {0x77, 0, 0, 0}));
    ASSERT_EQ(SocketProtocol::ReadFrame(again, payload, 5000), SocketProtocol::FrameStatus::Ok);
    SocketProtocol::Response response;
    ASSERT_TRUE(SocketProtocol::DecodeResponse(payload, response));
    EXPECT_EQ(response.result, kE_INVALIDARG);
    SocketProtocol::Request names;
    ASSERT_TRUE(SocketProtocol::Call(again, names, response, 5000));
    EXPECT_EQ(response.result, kS_OK);
    ::close(again);
}

// A field of /proc/self/status ("VmRSS" in kB, "Threads").
long ProcessStatus(const std::string& field)
{
    const std::string text = TestEnvironment::ReadFile("/proc/self/status");
    const size_t at = text.find("\n" + field + ":");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + field.size() + 2);
}

// Frame headers that announce the largest payload and send a byte of it cost the server
// no more than what arrived, and it serves only so many connections at once: the rest
// are told that the device is busy and closed, and once the flood is gone a host is
// served again.
TEST_F(SocketTest, ConnectionsAndAnnouncedFramesAreBounded)
{
    const long threadsBefore = ProcessStatus("Threads");
    const long rssBefore = ProcessStatus("VmRSS");
    constexpr int kFlood = 64;
    std::vector<int> flood;
    for (int i = 0; i < kFlood; ++i) {
        const int fd = SocketProtocol::Connect(server->SocketPath(), 5000);
        ASSERT_GE(fd, 0);
        uint8_t start[5];
        StiEscape::PutU32(start, SocketProtocol::kMaxPayload);
        start[4] = 5;
        ::send(fd, start, sizeof start, MSG_NOSIGNAL);
        flood.push_back(fd);
    }
    // A refused connection is closed by the server; a served one waits for its frame.
    constexpr int kServed = 16;
    std::vector<pollfd> waiting;
    for (int fd : flood)
        waiting.push_back({fd, POLLIN, 0});
    for (int round = 0; round < 100 && waiting.size() > size_t(kServed); ++round) {
        ::poll(waiting.data(), waiting.size(), 100);
        std::erase_if(waiting, [](const pollfd& p) { return p.revents != 0; });
    }
    // The ones still waiting stay served: no more are closed.
    ::poll(waiting.data(), waiting.size(), 200);
    std::erase_if(waiting, [](const pollfd& p) { return p.revents != 0; });
    EXPECT_EQ(waiting.size(), size_t(kServed));
    EXPECT_LE(ProcessStatus("Threads") - threadsBefore, kServed + 2);
    EXPECT_LT(ProcessStatus("VmRSS") - rssBefore, 64 * 1024)
        << "kB, for " << kFlood << " announced frames of 16 MiB";
    for (int fd : flood)
        ::close(fd);

    // The served connections end with their peers; a host gets in again.
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        const int fd = SocketProtocol::Connect(server->SocketPath(), 1000);
        SocketProtocol::Request names;
        SocketProtocol::Response response;
        served = fd >= 0 && SocketProtocol::Call(fd, names, response, 1000) && response.result == kS_OK;
        if (fd >= 0)
            ::close(fd);
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);
}

// With every place taken, a host is told that the device is busy, not that there is
// none: the device list, the device's creation and the transport's open say so. Once a
// place is free again it is served.
TEST_F(SocketTest, EveryPlaceTakenAnswersThatTheDeviceIsBusy)
{
    const std::string log = TestEnvironment::MakeTempDir("busy") + "/TovikTool.log";
    StartLog(log);
    std::vector<int> places;
    SocketProtocol::Request names;
    SocketProtocol::Response response;
    for (int i = 0; i < 16; ++i) {
        places.push_back(SocketProtocol::Connect(server->SocketPath(), 1000));
        ASSERT_TRUE(SocketProtocol::Call(places.back(), names, response, 1000));
        ASSERT_EQ(response.result, kS_OK);
    }
    const int extra = SocketProtocol::Connect(server->SocketPath(), 1000);
    ASSERT_GE(extra, 0);
    ASSERT_TRUE(SocketProtocol::Call(extra, names, response, 3000));
    EXPECT_EQ(response.result, kERROR_BUSY);
    ::close(extra);

    SocketStillImage sti(directory);
    std::vector<StiDeviceInfo> devices;
    EXPECT_EQ(sti.GetDeviceList(devices), kERROR_BUSY);
    EXPECT_TRUE(devices.empty());
    std::unique_ptr<IStiDevice> handle;
    EXPECT_EQ(sti.CreateDevice("fake-1", handle), kERROR_BUSY);
    EXPECT_FALSE(transport.Open());
    EXPECT_THAT(TestEnvironment::ReadFile(log), HasSubstr(kDeviceBusyMessage));

    ::close(places.back());
    places.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        served = transport.Open();
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(served);
    for (int fd : places)
        ::close(fd);
}

// Peers that connect and say nothing, that hold the lock and do not read their answers,
// or that fill every place: none of them keeps a host out for longer than the server's
// limits. (A host that holds the lock and is idle keeps it: hosts lock for their session.)
TEST_F(SocketTest, PeersThatStopTalkingDoNotHoldTheServer)
{
    server->Stop();
    SocketServer::Limits limits;
    limits.firstRequestMs = 200;
    limits.responseMs = 200;
    limits.evictIdleMs = 200;
    server = std::make_unique<SocketServer>(escapes, directory, "kv70", limits);
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
    SocketStillImage sti(directory);

    // The server ends the connection: what the peer then reads is the end of the stream
    // (after any answers it did not read).
    const auto endedByServer = [](int fd) {
        uint8_t sink[65536];
        for (int i = 0; i < 100; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    return true;
            }
        }
        return false;
    };
    const auto connectAndLock = [&](int& fd) {
        fd = SocketProtocol::Connect(server->SocketPath(), 1000);
        ASSERT_GE(fd, 0);
        SocketProtocol::Request open;
        open.kind = SocketProtocol::RequestKind::Open;
        const std::string name = device->InternalName();
        open.data.assign(name.begin(), name.end());
        SocketProtocol::Request lock;
        lock.kind = SocketProtocol::RequestKind::Lock;
        lock.value = 1000;
        SocketProtocol::Response response;
        ASSERT_TRUE(SocketProtocol::Call(fd, open, response, 1000));
        ASSERT_EQ(response.result, kS_OK);
        ASSERT_TRUE(SocketProtocol::Call(fd, lock, response, 1000));
        ASSERT_EQ(response.result, kS_OK);
    };
    const auto hostGetsTheLock = [&] {
        std::unique_ptr<IStiDevice> host;
        return sti.CreateDevice("fake-1", host) == kS_OK && host->LockDevice(3000) == kS_OK;
    };

    {
        SCOPED_TRACE("a peer that asks for nothing");
        const int fd = SocketProtocol::Connect(server->SocketPath(), 1000);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(endedByServer(fd));
        ::close(fd);
    }
    {
        SCOPED_TRACE("a peer that holds the lock and does not read its answers");
        int fd = -1;
        connectAndLock(fd);
        const std::vector<uint8_t> names = {4, 0, 0, 0, 1, 0, 0, 0}; // NAMES, again and again
        std::vector<uint8_t> flood;
        for (int i = 0; i < 20000; ++i)
            flood.insert(flood.end(), names.begin(), names.end());
        ::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        EXPECT_TRUE(hostGetsTheLock());
        EXPECT_TRUE(endedByServer(fd));
        ::close(fd);
    }
    {
        SCOPED_TRACE("every place taken by hosts that went quiet");
        std::vector<std::unique_ptr<IStiDevice>> quiet(16);
        for (auto& handle : quiet)
            ASSERT_EQ(sti.CreateDevice("fake-1", handle), kS_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(400)); // longer idle than the limit
        EXPECT_TRUE(hostGetsTheLock()) << "the one idle longest makes room";
    }
}

// A device that takes the lock and then never answers: the get-sequence escape of the
// open waits for the reply time-out of the settings, the device is dropped, and every
// command then fails at once with a text that says why.
TEST(SocketTimeout, SilentDeviceIsDroppedAfterTheReplyTimeout)
{
    const std::string base = TestEnvironment::MakeTempDir("silent");
    SettingsStore::SetFile(base + "/settings.toml");
    ASSERT_TRUE(SettingsStore::WriteInt("General", "DeviceReplyTimeout", 1));
    const std::string directory = base + "/devices";
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    auto silent = std::make_unique<SilentDevice>(directory);
    std::string error;
    ASSERT_TRUE(UseDeviceDirectory(directory, &error)) << error;

    StiTransport transport{KvNames()};
    auto run = std::async(std::launch::async, [&] {
        std::vector<std::string> errors;
        if (!transport.Open())
            return errors;
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                transport.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0}));
                errors.push_back("(none)");
            } catch (const CCmdError& e) {
                errors.push_back(e.ErrorText());
            }
        }
        return errors;
    });
    // Without a time-out the client would wait for ever; ending the device ends the wait.
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the transport is still waiting for the silent device";
        silent.reset();
    }
    const std::string text = "The scanner did not answer within 1 s; it is treated as disconnected.";
    EXPECT_THAT(run.get(), ElementsAre(text, text));
    if (silent) {
        EXPECT_EQ(silent->Unanswered(), 1) << "only the get-sequence escape went out";
    }
    transport.Close();
    SetStillImageProvider(nullptr);
    SettingsStore::SetFile("");
}

// A device that answers with garbage: what it sends is never taken for the answer of a
// command. A command answer without its whole status block, and an answer larger than
// the request can have (a stray answer to something else), end the connection as a
// device that has gone.
TEST(SocketGarbage, AnswersThatCannotBeTheCommandsEndTheConnection)
{
    using namespace SocketProtocol;
    std::vector<uint8_t> completed(StiEscape::kStatusBlockSize + 36, 0);
    StiEscape::PutU32(completed.data(), StiEscape::kStatusCompleted);
    std::vector<uint8_t> shortStatus(completed.begin(), completed.begin() + 30);
    struct Case {
        const char* name;
        std::vector<uint8_t> answer; // to every command escape
    } cases[] = {
        {"a status block cut short", AnswerFrame(kS_OK, shortStatus)},
        {"no status block at all", AnswerFrame(kS_OK, {})},
        {"no HRESULT", {2, 0, 0, 0, 0, 0}},
        {"more than the out area", AnswerFrame(kS_OK, std::vector<uint8_t>(completed.size() + 72, 0))},
        {"the answer given twice",
         [&] {
             std::vector<uint8_t> twice = AnswerFrame(kS_OK, completed);
             const std::vector<uint8_t> again = twice;
             twice.insert(twice.end(), again.begin(), again.end());
             return twice;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string directory = TestEnvironment::MakeTempDir("garbage") + "/devices";
        ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
        SilentDevice device(directory, [&](const Request& request) {
            if (request.code == StiEscape::kGetUsbCommandSequence)
                return AnswerFrame(kS_OK, {2, 0, 0, 0});
            return c.answer;
        });
        std::string error;
        ASSERT_TRUE(UseDeviceDirectory(directory, &error)) << error;
        StiTransport transport{KvNames()};
        ASSERT_TRUE(transport.Open());
        std::vector<std::string> outcomes;
        for (int i = 0; i < 2; ++i) {
            try {
                ByteBuffer inquiry(36);
                transport.Read(CommandBlock(Cdb6{0x12, 0, 0, 0, 36, 0}), inquiry);
                outcomes.push_back("done");
            } catch (const CCmdError& e) {
                outcomes.push_back(e.ErrorText());
            }
        }
        // The first answer twice: the first read takes one of them, and the second is not
        // taken for the next command's answer.
        if (std::string(c.name) == "the answer given twice")
            outcomes.erase(outcomes.begin());
        EXPECT_THAT(outcomes, ::testing::Each(CCmdError::NotConnected().ErrorText()));
        transport.Close();
        SetStillImageProvider(nullptr);
    }
}

TEST(SocketTimeout, ReplyTimeoutSettingIsBounded)
{
    const std::string base = TestEnvironment::MakeTempDir("timeouts");
    SettingsStore::SetFile(base + "/settings.toml");
    EXPECT_EQ(SocketStillImage::ReplyTimeoutMs(), SocketStillImage::kDefaultReplyTimeoutSeconds * 1000);
    for (const auto& [seconds, expected] : std::vector<std::pair<int, int>>{
             {5, 5000}, {0, 60000}, {-3, 60000}, {SocketStillImage::kMaxReplyTimeoutSeconds + 1, 60000}}) {
        ASSERT_TRUE(SettingsStore::WriteInt("General", "DeviceReplyTimeout", seconds));
        EXPECT_EQ(SocketStillImage::ReplyTimeoutMs(), expected) << seconds;
    }
    SettingsStore::SetFile("");
}

// A value that is no whole number of seconds from 1 to 86400 is not taken silently: it is
// said once, on standard error and in the log, and the default stands.
TEST(SocketTimeout, AnInvalidReplyTimeoutIsSaidOnce)
{
    const std::string base = TestEnvironment::MakeTempDir("timeouts-said");
    const std::string settings = base + "/settings.toml";
    const std::string log = base + "/log";
    SettingsStore::SetFile(settings);
    StartLog(log);
    const std::pair<const char*, const char*> values[] = {
        {"0", "0"}, {"nan", "nan"}, {"0.5", "0.5"}, {"86401", "86401"}, {"\"long\"", "'long'"}};
    for (const auto& [written, value] : values) {
        SCOPED_TRACE(written);
        TestEnvironment::WriteFile(settings,
                                   std::string("[General]\nDeviceReplyTimeout = ") + written + "\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(SocketStillImage::ReplyTimeoutMs(), 60000);
        EXPECT_EQ(SocketStillImage::ReplyTimeoutMs(), 60000);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string expected =
            std::string("DeviceReplyTimeout = ") + value +
            " under [General] is not a whole number of seconds from 1 to 86400; using 60 s";
        EXPECT_NE(said.find(expected), std::string::npos) << said;
        EXPECT_EQ(said.find(expected), said.rfind(expected)) << "said twice: " << said;
        EXPECT_NE(TestEnvironment::ReadFile(log).find(expected), std::string::npos);
    }
    StopLog();
    SettingsStore::SetFile("");
}

} // namespace
