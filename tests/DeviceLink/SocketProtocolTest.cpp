// The device socket protocol's frames and the checks of the device folder, without a
// server.
#include "DeviceLink/StillImage/SocketProtocol.h"
#include "Base/Log.h"
#include "Base/Paths.h"
#include "DeviceLink/StillImage/SocketDirectory.h"
#include "DeviceLink/StillImage/SocketFrameIo.h"
#include "DeviceLink/StillImage/SocketStillImage.h"
#include "Support/ProcessRunner.h"
#include "Support/StillImageTestSupport.h"
#include "Support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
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

TEST(SocketProtocol, RequestsRoundTripAndShortPayloadsAreRejected)
{
    SocketProtocol::Request escape;
    escape.kind = SocketProtocol::RequestKind::Escape;
    escape.code = 1;
    escape.value = 76;
    escape.data = {1, 2, 3};
    EXPECT_THAT(SocketProtocol::EncodeRequest(escape),
                ElementsAre(5, 0, 0, 0, 1, 0, 0, 0, 76, 0, 0, 0, 1, 2, 3));
    SocketProtocol::Request decoded;
    ASSERT_TRUE(SocketProtocol::DecodeRequest(SocketProtocol::EncodeRequest(escape), decoded));
    EXPECT_EQ(decoded.code, 1u);
    EXPECT_EQ(decoded.value, 76u);
    EXPECT_EQ(decoded.data, escape.data);

    EXPECT_FALSE(SocketProtocol::DecodeRequest({5, 0, 0, 0, 1, 0, 0, 0}, decoded));
    EXPECT_FALSE(SocketProtocol::DecodeRequest({3, 0, 0, 0, 1}, decoded));
    EXPECT_FALSE(SocketProtocol::DecodeRequest({1, 0}, decoded));
    std::string friendly, internal;
    EXPECT_TRUE(SocketProtocol::DecodeNames(SocketProtocol::EncodeNames("A B", "x"), friendly, internal));
    EXPECT_EQ(friendly, "A B");
    EXPECT_EQ(internal, "x");
    EXPECT_FALSE(SocketProtocol::DecodeNames({9, 0, 0, 0, 'a'}, friendly, internal));
}

// The serving side reads ahead: frames that come in one send, frames in pieces and a
// payload longer than what it reads at once all come out whole and in order; the end of
// the stream is a clean close between frames and an error inside one.
TEST(SocketProtocol, RequestFramesAreReadWholeAndInOrder)
{
    std::vector<uint8_t> large(SocketProtocol::FrameReader::kStageBytes * 3 + 5);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = uint8_t(i * 7);
    const std::vector<std::vector<uint8_t>> frames = {{1, 2, 3}, {}, large, {9}, {4, 5}};
    std::vector<uint8_t> stream;
    for (const std::vector<uint8_t>& frame : frames) {
        const size_t at = stream.size();
        stream.resize(at + 4);
        StiEscape::PutU32(&stream[at], uint32_t(frame.size()));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // The last frame's header and a byte of its payload, then the end: an error, not a close.
    for (size_t cut : {stream.size(), stream.size() - 1}) {
        SCOPED_TRACE(cut == stream.size() ? "the stream ends after a frame"
                                          : "the stream ends inside a frame");
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::thread peer([&] {
            // The first three frames and part of the fourth's header at once, the rest in
            // small pieces with pauses.
            const size_t first = 4 + 3 + 4 + 4 + large.size() + 2;
            ASSERT_EQ(::send(fds[1], stream.data(), first, 0), ssize_t(first));
            for (size_t at = first; at < cut; at += 3) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const size_t n = std::min<size_t>(3, cut - at);
                ASSERT_EQ(::send(fds[1], stream.data() + at, n, 0), ssize_t(n));
            }
            ::shutdown(fds[1], SHUT_WR);
        });
        SocketProtocol::FrameReader reader(5000, 50);
        std::vector<uint8_t> payload;
        const size_t whole = cut == stream.size() ? frames.size() : frames.size() - 1;
        for (size_t i = 0; i < whole; ++i) {
            ASSERT_EQ(reader.Next(fds[0], payload), SocketProtocol::FrameStatus::Ok) << "frame " << i;
            EXPECT_EQ(payload, frames[i]) << "frame " << i;
        }
        EXPECT_EQ(reader.Next(fds[0], payload), cut == stream.size() ? SocketProtocol::FrameStatus::Closed
                                                                     : SocketProtocol::FrameStatus::Error);
        peer.join();
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

// The answer of a call is read as it comes: in pieces that arrive late, and refused when
// the peer sends more than one frame; the same for an escape read into the caller's area.
TEST(SocketProtocol, AnswersInPiecesAndAnswersThatRunOn)
{
    SocketProtocol::Request names;
    names.kind = SocketProtocol::RequestKind::Names;
    const std::vector<uint8_t> answer = {8, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd'}; // S_OK and 4 bytes
    for (bool escape : {false, true})
        for (bool runOn : {false, true}) {
            SCOPED_TRACE(std::string(escape ? "escape, " : "names, ") +
                         (runOn ? "a second frame behind the answer" : "the answer in three pieces"));
            int fds[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            std::thread peer([&] {
                std::vector<uint8_t> request;
                ASSERT_EQ(SocketProtocol::ReadFrame(fds[1], request), SocketProtocol::FrameStatus::Ok);
                if (runOn) {
                    std::vector<uint8_t> both = answer;
                    both.insert(both.end(), answer.begin(), answer.end());
                    ASSERT_EQ(::send(fds[1], both.data(), both.size(), 0), ssize_t(both.size()));
                    return;
                }
                for (auto [from, to] : {std::pair<size_t, size_t>{0, 2}, {2, 9}, {9, 12}}) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    ASSERT_EQ(::send(fds[1], answer.data() + from, to - from, 0), ssize_t(to - from));
                }
            });
            SocketProtocol::Response response;
            SocketProtocol::FrameStatus status{};
            bool ok = false;
            if (escape) {
                const uint8_t in[3] = {7, 8, 9};
                std::vector<uint8_t> out(16, 0xEE);
                uint32_t actual = 0;
                ok = SocketProtocol::CallEscape(fds[0], 1, in, sizeof in, out.data(), uint32_t(out.size()),
                                                response.result, actual, 5000, &status);
                response.data.assign(out.begin(), out.begin() + actual);
            } else {
                ok = SocketProtocol::Call(fds[0], names, response, 5000, &status);
            }
            peer.join();
            ::close(fds[0]);
            ::close(fds[1]);
            if (runOn) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(status, SocketProtocol::FrameStatus::Error);
            } else {
                ASSERT_TRUE(ok);
                EXPECT_EQ(response.result, kS_OK);
                EXPECT_THAT(response.data, ElementsAre('a', 'b', 'c', 'd'));
            }
        }
}

TEST(SocketDirectory, DefaultFollowsTheRuntimeDirectory)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime = saved ? saved : "";
    const std::string fallback = "/tmp/tovik-" + std::to_string(::getuid()) + "/devices";
    struct Case {
        const char* value; // null: unset
        std::string directory;
    } cases[] = {
        {"/run/user/1234", "/run/user/1234/tovik/devices"},
        {"", fallback},
        {nullptr, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            ::setenv("XDG_RUNTIME_DIR", c.value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(Paths::DefaultDeviceDirectory(), c.directory);
    }
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SocketDirectory, RefusesDirectoriesOthersControl)
{
    const std::string base = TestEnvironment::MakeTempDir("dirs");
    std::string error;
    // A directory that does not exist is reported, not made.
    EXPECT_FALSE(UseDeviceDirectory(base + "/new/devices", &error));
    EXPECT_THAT(error, HasSubstr(base + "/new/devices does not exist"));
    EXPECT_FALSE(Exists(base + "/new"));
    // Preparing it makes every missing folder private.
    ASSERT_TRUE(SocketProtocol::PreparePrivateDirectory(base + "/new/devices", error)) << error;
    for (const char* made : {"/new", "/new/devices"}) {
        struct stat st {};
        ASSERT_EQ(::stat((base + made).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    ASSERT_TRUE(UseDeviceDirectory(base + "/new/devices", &error)) << error;

    const std::string open = base + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    EXPECT_FALSE(UseDeviceDirectory(open, &error));
    EXPECT_THAT(error, HasSubstr("writable by other users"));
    SocketStillImage sti(open);
    std::vector<StiDeviceInfo> devices;
    EXPECT_EQ(sti.GetDeviceList(devices), kE_ACCESSDENIED);

    TestEnvironment::WriteFile(base + "/file", "x");
    EXPECT_FALSE(UseDeviceDirectory(base + "/file", &error));
    EXPECT_THAT(error, HasSubstr("not a directory"));
    SetStillImageProvider(nullptr);
}

// The fallback /tmp/tovik-$UID/devices: a folder on the way that another user made, or
// that others may write without the sticky bit, is refused before anything is made in it.
TEST(SocketDirectory, EveryFolderOnTheWayIsChecked)
{
    const std::string base = TestEnvironment::MakeTempDir("ancestors");
    std::string error;
    const std::string planted = base + "/tovik-1";
    ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
    EXPECT_FALSE(SocketProtocol::PreparePrivateDirectory(planted + "/devices", error));
    EXPECT_THAT(error,
                HasSubstr("the folder " + planted + " is writable by other users without the sticky bit"));
    EXPECT_FALSE(Exists(planted + "/devices"));
    ASSERT_EQ(::mkdir((planted + "/devices").c_str(), 0700), 0);
    EXPECT_FALSE(SocketProtocol::CheckPrivateDirectory(planted + "/devices", error))
        << "made by someone else";

    // A shared folder with the sticky bit, as /tmp, is fine.
    const std::string sticky = base + "/sticky";
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    EXPECT_TRUE(SocketProtocol::PreparePrivateDirectory(sticky + "/tovik-1/devices", error)) << error;

    if (::getuid() == 0) {
        const std::string foreign = base + "/foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(SocketProtocol::PreparePrivateDirectory(foreign + "/devices", error));
        EXPECT_THAT(error, HasSubstr("belongs to another user"));
        EXPECT_FALSE(Exists(foreign + "/devices"));
        EXPECT_FALSE(UseDeviceDirectory(foreign, &error));
        EXPECT_THAT(error, HasSubstr("belongs to another user"));
        // A link in a sticky folder, planted by another user, pointing at our own folder.
        const std::string link = sticky + "/tovik-2";
        ASSERT_EQ(::symlink((sticky + "/tovik-1").c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(SocketProtocol::PreparePrivateDirectory(link + "/devices", error));
        EXPECT_THAT(error, HasSubstr("is a link that belongs to another user"));
    }
}

// A socket served by a process of another user is left out of the device list.
TEST(SocketDirectory, SkipsPeersOfOtherUsers)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a server as another user";
    const std::string directory = TestEnvironment::MakeTempDir("peers");
    ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);
    const std::string log = directory + "/../peers.log";
    StartLog(log);
    const std::string path = directory + "/foreign.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int child = ForkProcess(
        [fd] {
            // The credentials of a listening socket are those of the process that listens.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 4) != 0)
                return 1;
            for (;;)
                ::pause();
        },
        "a socket server of uid 65534");
    ::close(fd);
    // Wait until the child listens.
    bool listening = false;
    for (int i = 0; i < 200 && !listening; ++i) {
        const int probe = SocketProtocol::Connect(path, 100);
        listening = probe >= 0;
        if (probe >= 0)
            ::close(probe);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SocketStillImage sti(directory);
    std::vector<StiDeviceInfo> devices;
    EXPECT_EQ(sti.GetDeviceList(devices), kS_OK);
    EXPECT_TRUE(devices.empty());
    ::kill(child, SIGKILL);
    WaitProcess(child);
    StopLog();
    ASSERT_TRUE(listening);
    EXPECT_THAT(TestEnvironment::ReadFile(log), HasSubstr("runs as uid 65534"));
}

} // namespace
