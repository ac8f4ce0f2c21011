// The state file as several devices (in several processes) share it, and when it cannot
// be written.

#include "VScannerFixture.h"

#include "Support/TestEnvironment.h"

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;

const Bytes kReadPage = Cdb10(0x28, 0x8C, 0, 128);
const Bytes kWritePage = Cdb10(0x2A, 0x8C, 0, 128);

// Serial number (bytes 108..) and total count (byte 7) as the host changes them:
// read the page, change it, write it back.
void SetInPage(Scanner& device, size_t offset, uint8_t value)
{
    Bytes page = device.In(kReadPage, 128).dataIn;
    ASSERT_EQ(page.size(), 128u);
    page[offset] = value;
    ASSERT_TRUE(IsGood(device.Out(kWritePage, page)));
}

uint8_t InPage(Scanner& device, size_t offset)
{
    return device.In(kReadPage, 128).dataIn.at(offset);
}

// Files above this size cannot be written while it is set (root included).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { Lift(); }
    void Lift() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    rlimit m_saved{};
};

} // namespace

// Two devices on one file take turns: a host's claim keeps the other out, and each
// sees what the other stored before it changes the page, so neither change is lost.
TEST(VScannerSharedState, ClaimsTakeTurnsAndSeeEachOthersChanges)
{
    VirtualScannerOptions options;
    options.stateFile = TestEnvironment::MakeTempDir("shared") + "/kv70.state";
    Scanner first(options);
    Scanner second(options);

    ASSERT_TRUE(first.Device().ClaimState(1000));
    std::string error;
    EXPECT_FALSE(second.Device().ClaimState(100, &error));
    EXPECT_THAT(error, HasSubstr("in use by another process"));
    EXPECT_THAT(error, HasSubstr(options.stateFile));
    SetInPage(first, 108, 'A');
    first.Device().ReleaseState();

    ASSERT_TRUE(second.Device().ClaimState(1000, &error)) << error;
    EXPECT_EQ(InPage(second, 108), 'A');
    SetInPage(second, 7, 0x2A);
    second.Device().ReleaseState();

    // Commands outside a claim take the file for themselves.
    EXPECT_EQ(InPage(first, 7), 0x2A);
    EXPECT_EQ(InPage(first, 108), 'A');
    SetInPage(first, 109, 'B');
    EXPECT_EQ(InPage(second, 109), 'B');
}

// A fault of the run is no part of the file: the worn flash cell of one device stays worn
// when it takes in what another device stored.
TEST(VScannerSharedState, TheWornFlashCellStaysWhenAnotherDevicesStateIsTakenIn)
{
    VirtualScannerOptions options;
    options.stateFile = TestEnvironment::MakeTempDir("worn") + "/kv70.state";
    VirtualScannerOptions worn = options;
    worn.faults = {"flash-bad-cell=80005"};
    Scanner first(worn);
    Scanner second(options);
    ASSERT_TRUE(IsGood(first.None(AddressCdb(0x2C, 0x80000, 0))));
    ASSERT_TRUE(IsGood(first.Out(AddressCdb(0x2D, 0x80000, 8), Bytes(8, 0x3C))));
    EXPECT_NE(first.In(AddressCdb(0x2E, 0x80000, 8), 8).dataIn.at(5), 0x3C);
    SetInPage(second, 108, 'W');
    EXPECT_EQ(InPage(first, 108), 'W'); // taken in
    const Bytes back = first.In(AddressCdb(0x2E, 0x80000, 8), 8).dataIn;
    ASSERT_EQ(back.size(), 8u);
    EXPECT_EQ(back[4], 0x3C);
    EXPECT_NE(back[5], 0x3C);
    EXPECT_EQ(second.In(AddressCdb(0x2E, 0x80000, 8), 8).dataIn, Bytes(8, 0x3C));
}

TEST(VScannerSharedState, AChangeThatCannotBeStoredFailsItsCommandAndIsTriedAgain)
{
    VirtualScannerOptions options;
    options.stateFile = TestEnvironment::MakeTempDir("full") + "/kv70.state";
    Scanner device(options);
    const Bytes setNamed = Cdb10(0xFF, 0x80, 169, 2);
    {
        FileSizeLimit full(64);
        const ScsiResult r = device.Out(setNamed, {0x0A, 0x0B});
        EXPECT_TRUE(IsCheck(r, {3, 0x0C, 0x00}));
        const Bytes sense = device.RequestSense();
        EXPECT_EQ(sense.at(2), 3);
        EXPECT_EQ(sense.at(12), 0x0C);
        EXPECT_THAT(device.Device().StateError(), HasSubstr(options.stateFile));
        // A run of flash chunks that cannot be stored fails the command that ends it.
        ASSERT_TRUE(IsGood(device.None(AddressCdb(0x2C, 0x90000, 0))));
        ASSERT_TRUE(IsGood(device.Out(AddressCdb(0x2D, 0x90000, 4), {1, 2, 3, 4})));
        EXPECT_TRUE(IsCheck(device.In(AddressCdb(0x2E, 0x90000, 4), 4), {3, 0x0C, 0x00}));
    }
    // Once the file can be written again the device writes what waits by itself.
    for (int i = 0; i < 1000 && !device.Device().StateError().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(device.Device().StateError(), "");
    VirtualScannerOptions copy;
    copy.stateFile = options.stateFile + ".copy";
    TestEnvironment::WriteFile(copy.stateFile, TestEnvironment::ReadFile(options.stateFile));
    Scanner restarted(copy);
    EXPECT_EQ(restarted.In(Cdb10(0xFF, 0x80, 159, 2), 2).dataIn, (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(restarted.In(AddressCdb(0x2E, 0x90000, 4), 4).dataIn, (Bytes{1, 2, 3, 4}));
}

TEST(VScannerSharedState, UnusableStateFilesAreRefusedAtTheStart)
{
    const std::string dir = TestEnvironment::MakeTempDir("unusable");
    VirtualScannerOptions options;
    struct Case {
        std::string stateFile;
        std::string message;
    } cases[] = {
        {dir + "/missing/kv70.state", "cannot use the state file"},
        {dir + "/fifo.state", "not a regular file"},
        {dir + "/linked.state", "lock file"},
        // Larger than any state file: not read into memory.
        {dir + "/huge.state", "more than a state file can"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    ASSERT_EQ(::mkfifo((dir + "/fifo.state").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((dir + "/elsewhere").c_str(), (dir + "/linked.state.lock").c_str()), 0);
    TestEnvironment::WriteFile(dir + "/huge.state", "{");
    ASSERT_EQ(::truncate((dir + "/huge.state").c_str(), off_t(65) << 20), 0);
    // A lock file that another user put beside the state file would let that user keep
    // the device; only root can make one here.
    if (::geteuid() == 0) {
        TestEnvironment::WriteFile(dir + "/foreign.state.lock", "");
        ASSERT_EQ(::chown((dir + "/foreign.state.lock").c_str(), 65534, 65534), 0);
        all.push_back({dir + "/foreign.state", "belongs to another user"});
    }
    for (const Case& c : all) {
        options.stateFile = c.stateFile;
        try {
            VirtualScanner device(options);
            ADD_FAILURE() << "accepted " << c.stateFile;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.stateFile));
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
    EXPECT_FALSE(TestEnvironment::ReadFile(dir + "/elsewhere").size()) << "nothing written through the link";
    EXPECT_FALSE(std::filesystem::exists(dir + "/elsewhere"));
}
