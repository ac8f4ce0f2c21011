/*
 * Drives StiTransport and the CStiLib under it against a fake still image bus and checks what
 * reaches the device: record sizes, request bytes, the preset data area and the order of lock,
 * sequence and release calls. A typical test installs a fake::Bus, may replace its handler to
 * shape the answers, opens the transport, sends commands and then reads back the recorded escapes,
 * calls, log lines or standard error. The installed provider and the library instance outlast a
 * single transport, so a test has to leave both cleared. The fixture does that in TearDown, and
 * the plain tests that install a bus clear the provider by hand.
 */
#include "DeviceLink/StillImage/StiTransport.h"
#include "Base/Log.h"
#include "DeviceLink/CmdError.h"
#include "DeviceLink/StillImage/StiLib.h"
#include "Support/FakeStillImage.h"
#include "Support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The fixture's device matches the second entry, so a successful Open has to get past a candidate
// that does not fit.
const std::vector<std::string> kCandidates = {"STI\\NORVALE TOVIK USB", "STI\\NORVALE KV-70 USB",
                                              "STI\\NORVALE KV-30 USB"};

// Answers a request by index. Past the last name it returns an empty string, which ends the
// search: OpenLogsEveryStep shows a third, empty request after two candidates.
DeviceNameSource Names(std::vector<std::string> names)
{
    return [names](int i) { return (i >= 0 && size_t(i) < names.size()) ? names[size_t(i)] : std::string(); };
}

// The log records without their time and thread prefix.
std::vector<std::string> LogLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(TestEnvironment::ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        // getline splits at the line feed only, so a record ended by CR LF still carries its
        // carriage return here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The record text starts 4 characters after the match, behind the whole separator. A line
        // without the separator is kept as it is.
        const size_t prefix = line.find(") : ");
        lines.push_back(prefix == std::string::npos ? line : line.substr(prefix + 4));
    }
    return lines;
}

// Counts only command escapes, for tests outside the fixture; the sequence escapes that Open sends
// are left out.
int CommandEscapesCount(fake::Bus& bus)
{
    const auto escapes = bus.Escapes();
    return int(std::count_if(escapes.begin(), escapes.end(),
                             [](const fake::EscapeCall& call) { return call.code == StiEscape::kCommand; }));
}

// Whether the thread (of this process) is asleep within the time: blocked, as a thread
// that waits for a lock is. Read from its state in /proc.
bool WaitUntilAsleep(pid_t thread, std::chrono::milliseconds timeout)
{
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // The state is sampled afresh every millisecond. The search runs from the back because a
        // thread name may itself contain a parenthesis: in "12 (a) b) S" only the last one ends
        // the name, and the state stands two characters after it.
        const std::string stat = TestEnvironment::ReadFile(path);
        // "tid (name) S ...": the state follows the name's closing parenthesis
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Gives each test a bus with one matching device and an unopened transport, and checks afterwards
// that nothing was left behind.
class StiTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.devices = {{"dev-0", "NORVALE KV-70 USB"}};
        fake::UseBus(bus);
    }
    void TearDown() override
    {
        // The transport must let go of its device and its library reference first, or the two
        // checks below would fail for any test that ends with it open. Transports local to a test
        // body are already destroyed by now, so a reference they leaked would show here too.
        transport.Close();
        SetStillImageProvider(nullptr);
        StopLog();
        EXPECT_EQ(CStiLib::Instance(), nullptr) << "the library outlived its last user";
        EXPECT_EQ(bus.liveDevices.load(), 0);
    }

    // Drops the sequence escapes sent by Open, so index 0 is the first command the test itself
    // sent.
    std::vector<fake::EscapeCall> CommandEscapes()
    {
        std::vector<fake::EscapeCall> commands;
        for (const auto& call : bus.Escapes())
            if (call.code == StiEscape::kCommand)
                commands.push_back(call);
        return commands;
    }

    // Declared before the transport and therefore destroyed after it, so the transport never
    // outlives the bus it talks to.
    fake::Bus bus;
    StiTransport transport{Names(kCandidates)};
};

// The request holds 24 bytes ahead of the write data and is at least 28 long: a write of 4 gives
// 28, of 5 gives 29, of 1024 gives 1048. The answer holds 68 bytes ahead of the read data and is
// at least 72 long: a read of 3 gives 72, of 8 gives 76, of 1024 gives 1092.
TEST_F(StiTransportTest, EscapeRecordSizesFollowTheDirectionAndLength)
{
    ASSERT_TRUE(transport.Open());
    struct Case {
        const char* what;
        uint32_t direction;
        int32_t length;
        size_t requestSize;
        uint32_t outSize;
    } cases[] = {
        {"read of 8", 1, 8, 28, 76},  {"read of 3", 1, 3, 28, 72},          {"read of 4", 1, 4, 28, 72},
        {"read of 0", 1, 0, 28, 72},  {"read of 1024", 1, 1024, 28, 1092},  {"write of 4", 2, 4, 28, 72},
        {"write of 5", 2, 5, 29, 72}, {"write of 1024", 2, 1024, 1048, 72}, {"no data", 0, 0, 28, 72},
    };
    const Cdb6 cdb = {0x12, 0, 0, 0, 0x24, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One byte more than needed, so that data() points at real storage even for a length of 0.
        std::vector<uint8_t> data(size_t(c.length) + 1, 0x5A);
        // The cases share one transport and bus, so the count is taken relative to the escapes
        // already recorded. Exactly one more also shows that no sense request followed.
        const size_t before = CommandEscapes().size();
        if (c.direction == 1)
            transport.Read(CommandBlock(cdb), data.data(), c.length);
        else if (c.direction == 2)
            transport.Write(CommandBlock(cdb), data.data(), c.length);
        else
            transport.Execute(CommandBlock(cdb));
        const auto escapes = CommandEscapes();
        ASSERT_EQ(escapes.size(), before + 1);
        EXPECT_EQ(escapes.back().in.size(), c.requestSize);
        EXPECT_EQ(escapes.back().outSize, c.outSize);
        EXPECT_EQ(StiEscape::GetU32(escapes.back().in.data()), c.direction);
    }
}

TEST_F(StiTransportTest, RequestBlockCarriesTheCommandAndTheWriteData)
{
    ASSERT_TRUE(transport.Open());
    const Cdb10 write = {0x2A, 0, 0x03, 0, 0, 0, 0, 0, 5, 0};
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    transport.Write(CommandBlock(write), data, 5);
    const Cdb6 read = {0x12, 0, 0, 0, 8, 0};
    uint8_t buffer[8];
    transport.Read(CommandBlock(read), buffer, 8);

    const auto escapes = CommandEscapes();
    ASSERT_EQ(escapes.size(), 2u);
    // The direction word comes first, then the command block from offset 4, the block's length at
    // offset 14 and the data length at offset 20, low byte first. The write data follows at offset
    // 24.
    EXPECT_THAT(escapes[0].in, ElementsAreArray<uint8_t>({2,    0, 0, 0,                   // data out
                                                          0x2A, 0, 3, 0, 0, 0, 0, 0, 5, 0, // block
                                                          10,   0, 0, 0, 0, 0, 5, 0, 0, 0, // lengths
                                                          1,    2, 3, 4, 5}));
    // A 6-byte command is padded with zeros to the 10 bytes of the block field, while the length
    // at offset 14 still says 6. The four zeros at the end fill the record up to its minimum of 28
    // bytes.
    EXPECT_THAT(escapes[1].in, ElementsAreArray<uint8_t>({1, 0, 0, 0, 0x12, 0, 0, 0, 8, 0, 0, 0, 0, 0,
                                                          6, 0, 0, 0, 0,    0, 8, 0, 0, 0, 0, 0, 0, 0}));
}

// Below 512 bytes the area stays all zero. From 512 on, its first and last bytes are marked, with
// further marks in between at 256 and then every 512 bytes. Those stop short of the end: 1024
// bytes have a mark at 256 but none at 768.
TEST_F(StiTransportTest, LargeReadsHaveTheirDataAreaPreset)
{
    ASSERT_TRUE(transport.Open());
    struct Case {
        int32_t length;
        std::vector<uint32_t> marks;
    } cases[] = {
        {511, {}},
        {512, {0, 511}},
        {1024, {0, 256, 1023}},
        {2048, {0, 256, 768, 1280, 2047}},
    };
    const Cdb10 cdb = {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> data(size_t(c.length));
        transport.Read(CommandBlock(cdb), data.data(), c.length);
        // The buffer as the device received it, before the handler wrote its answer.
        const std::vector<uint8_t> out = CommandEscapes().back().outAtEntry;
        ASSERT_EQ(out.size(), StiEscape::kStatusBlockSize + size_t(c.length));
        std::vector<uint32_t> marks;
        // Each byte that is not a mark must be zero. A mark value inside the status block also
        // takes the else branch and fails, so the preset may not spill over in front of the data
        // area.
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] == 0x62 && i >= StiEscape::kStatusBlockSize)
                marks.push_back(uint32_t(i - StiEscape::kStatusBlockSize));
            else
                EXPECT_EQ(out[i], 0) << "at out offset " << i;
        }
        EXPECT_EQ(marks, c.marks);
    }
}

// A device that writes the data area in place presets only what it did not send: the
// rest of the area then reads as if it had been preset whole before the read.
TEST(StiPresetDataArea, TheUnsentRestIsTheWholePresetsRest)
{
    // Lengths below, at and above the 512 at which marks begin, including some that are not
    // multiples of 256.
    for (uint32_t n : {100u, 512u, 1023u, 2048u, 3000u}) {
        std::vector<uint8_t> whole(n, 0xEE);
        StiEscape::PresetDataArea(whole.data(), 0, n);
        // Starts lie on and beside the marks at 256 and 768, where an error of one byte would
        // show. A start of n leaves nothing to preset, and starts beyond n are skipped.
        for (uint32_t from : {1u, 255u, 256u, 257u, 767u, 768u, 769u, 1500u, n - 1, n}) {
            if (from > n)
                continue;
            SCOPED_TRACE(testing::Message() << n << " bytes from " << from);
            // The filler is neither zero nor the mark value, so a single byte touched in front of
            // the start is noticed.
            std::vector<uint8_t> part(n, 0xEE);
            StiEscape::PresetDataArea(part.data(), from, n);
            EXPECT_TRUE(std::all_of(part.begin(), part.begin() + from, [](uint8_t b) { return b == 0xEE; }));
            EXPECT_TRUE(std::equal(part.begin() + from, part.end(), whole.begin() + from));
        }
    }
}

TEST_F(StiTransportTest, ReadCopiesTheDataAreaBack)
{
    // Non-command escapes go to the stock device, since Open needs their answers to succeed.
    bus.handler = [](const fake::EscapeCall& call, uint8_t* out, uint32_t* actual) {
        if (call.code != StiEscape::kCommand)
            return fake::GoodDevice(call, out, actual);
        // A status word of 1 means the command succeeded; left at 0 it would count as a check
        // condition and bring on a sense request.
        StiEscape::PutU32(out, 1);
        for (uint32_t i = 68; i < call.outSize; ++i)
            out[i] = uint8_t(i - 68 + 1);
        *actual = call.outSize;
        return kS_OK;
    };
    ASSERT_TRUE(transport.Open());
    // Six bytes make an answer of 68 + 6 = 74, so the loop above fills offsets 68 to 73 with 1 to
    // 6.
    ByteBuffer buffer(6);
    transport.Read(CommandBlock(Cdb6{0x12, 0, 0, 0, 6, 0}), buffer);
    EXPECT_THAT(buffer.Bytes(), ElementsAre(1, 2, 3, 4, 5, 6));
}

// A device whose first command fails with a check condition; sense = what REQUEST
// SENSE returns, or nothing when the sense request fails as well.
fake::EscapeHandler FailingCommand(std::vector<uint8_t> sense, int* commandCount)
{
    // The counter includes the sense requests, so one failed command normally counts as 2. It is
    // held by pointer and must outlive the last command sent through this handler.
    return [sense, commandCount](const fake::EscapeCall& call, uint8_t* out, uint32_t* actual) {
        if (call.code != StiEscape::kCommand)
            return fake::GoodDevice(call, out, actual);
        ++*commandCount;
        // Offset 4 is the first byte of the command block, right behind the direction word.
        const bool requestSense = call.in[4] == 0x03;
        if (requestSense && !sense.empty()) {
            StiEscape::PutU32(out, 1);
            std::copy(sense.begin(), sense.end(), out + 68);
        }
        *actual = call.outSize;
        return kS_OK; // status word 0 otherwise: check condition
    };
}

TEST_F(StiTransportTest, FailedCommandFetchesTheSenseDataAutomatically)
{
    int commands = 0;
    // The sense key 3 stands in byte 2, and bytes 12 and 13 hold the codes that, with it, give the
    // cover message expected below.
    bus.handler = FailingCommand({0x70, 0, 0x03, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x80, 0x01}, &commands);
    ASSERT_TRUE(transport.Open());
    try {
        transport.Execute(CommandBlock(Cdb6{0x1B, 0, 0, 0, 0, 0}));
        FAIL() << "no error raised";
    } catch (const CCmdError& error) {
        EXPECT_EQ(error.ErrorText(), "Scanner cover is open.");
        EXPECT_EQ(error.Status().GetByte(1), 4);
        EXPECT_EQ(error.SenseKey(), 3);
    }
    // The command itself and the one sense request that the transport added.
    ASSERT_EQ(commands, 2);
    const auto sense = CommandEscapes().back();
    // The sense request is an ordinary read of 14 bytes: the length appears in the command's fifth
    // byte and again in the data length at offset 20.
    EXPECT_THAT(sense.in, ElementsAreArray<uint8_t>({1, 0, 0, 0, 0x03, 0, 0,  0, 0x0E, 0, 0, 0, 0, 0,
                                                     6, 0, 0, 0, 0,    0, 14, 0, 0,    0, 0, 0, 0, 0}));
    EXPECT_EQ(sense.outSize, 68u + 14u);
}

// The sense request goes out as a command too and fails the same way. It must not ask for sense
// data in its turn, or a device that keeps failing would cause endless requests.
TEST_F(StiTransportTest, FailedSenseRequestGivesUnknownErrorAndNoThirdRequest)
{
    int commands = 0;
    bus.handler = FailingCommand({}, &commands);
    ASSERT_TRUE(transport.Open());
    try {
        uint8_t data[4];
        transport.Read(CommandBlock(Cdb6{0x12, 0, 0, 0, 4, 0}), data, 4);
        FAIL() << "no error raised";
    } catch (const CCmdError& error) {
        EXPECT_EQ(error.ErrorText(), "Unknown error.");
    }
    EXPECT_EQ(commands, 2);
}

TEST_F(StiTransportTest, FailedSenseRequestDoesNotReportAnEarlierSense)
{
    int commands = 0;
    // The first failure delivers valid sense data, which gives the transport something stale it
    // could wrongly reuse for the second one.
    bus.handler = FailingCommand({0x70, 0, 0x05, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x24, 0x00}, &commands);
    ASSERT_TRUE(transport.Open());
    EXPECT_THROW(transport.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0})), CCmdError);
    {
        // The handler is called on the library's worker thread, so it is exchanged under the bus
        // mutex.
        std::lock_guard lock(bus.mutex);
        bus.handler = FailingCommand({}, &commands);
    }
    try {
        transport.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0}));
        FAIL() << "no error raised";
    } catch (const CCmdError& error) {
        EXPECT_EQ(error.ErrorText(), "Unknown error.");
    }
}

// Like a real device, the fake holds the sense data of its last failed command only
// until the next command. The other thread's command is posted while the failed one is
// still at the device: the fake holds the failed command until that thread waits for its
// turn (asleep in the device's command lock), so that the test shows the sense request
// going first rather than a thread that happened to come late.
TEST_F(StiTransportTest, SenseRequestFollowsItsCommandWhileAnotherThreadSendsOne)
{
    // The two promises tie the threads together: the fake sets failed once the failing command has
    // arrived, and the other thread answers through posting with its thread id just before it
    // sends. The order list records the opcodes as they reach the device.
    struct Device {
        std::mutex mutex;
        std::vector<uint8_t> pending;
        std::promise<void> failed;
        std::promise<pid_t> posting; // the other thread, about to send its command
        std::vector<uint8_t> order;
        bool otherWaited = false;
    };
    auto state = std::make_shared<Device>();
    std::future<pid_t> posting = state->posting.get_future();
    // The handler shares ownership of the state but holds the future by reference. The future is
    // touched only for opcode 0x1B, which this test sends once; a second one would set the promise
    // again and throw.
    bus.handler = [state, &posting](const fake::EscapeCall& call, uint8_t* out, uint32_t* actual) {
        if (call.code != StiEscape::kCommand)
            return fake::GoodDevice(call, out, actual);
        *actual = call.outSize;
        const uint8_t op = call.in[4];
        std::unique_lock lock(state->mutex);
        state->order.push_back(op);
        if (op == 0x1B) {
            state->pending = {0x70, 0, 0x03, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x80, 0x01};
            // Released before the wait below, which can last up to a minute in total.
            lock.unlock();
            state->failed.set_value();
            // Both waits are bounded. If the other thread never gets as far as blocking,
            // otherWaited stays false and the test fails instead of hanging.
            if (posting.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
                state->otherWaited = WaitUntilAsleep(posting.get(), std::chrono::seconds(30));
            return kS_OK; // status word 0: check condition
        }
        if (op == 0x03)
            std::copy(state->pending.begin(), state->pending.end(), out + 68);
        // Any command other than the failing one wipes the sense data. Had the other thread's
        // command slipped in first, the sense request would have copied nothing and the cover
        // message would be lost.
        state->pending.clear();
        StiEscape::PutU32(out, 1);
        return kS_OK;
    };
    ASSERT_TRUE(transport.Open());
    std::future<void> failed = state->failed.get_future();
    // Starts sending only after the failing command has reached the device, so its own command
    // cannot come first by chance.
    std::thread other([&] {
        failed.wait();
        state->posting.set_value(pid_t(::gettid()));
        transport.Execute(CommandBlock(Cdb6{0x00, 0, 0, 0, 0, 0}));
    });
    try {
        transport.Execute(CommandBlock(Cdb6{0x1B, 0, 0, 0, 0, 0}));
        // Records the failure without returning. FAIL would leave the function while the other
        // thread is still joinable, and destroying such a thread ends the process.
        ADD_FAILURE() << "no error raised";
    } catch (const CCmdError& error) {
        EXPECT_EQ(error.ErrorText(), "Scanner cover is open.");
    }
    other.join();
    EXPECT_TRUE(state->otherWaited) << "the other thread's command was never posted while the failed one ran";
    // The sense request directly follows its command, although the other thread's command was
    // already waiting.
    EXPECT_THAT(state->order, ElementsAre(0x1B, 0x03, 0x00));
}

// Here the escape call itself returns an error, so there is no check condition to ask about and
// exactly one command is recorded.
TEST_F(StiTransportTest, EscapeThatFailsRaisesWithoutSenseRequest)
{
    bus.handler = [](const fake::EscapeCall& call, uint8_t* out, uint32_t* actual) {
        if (call.code == StiEscape::kCommand)
            return kERROR_DEVICE_NOT_CONNECTED;
        return fake::GoodDevice(call, out, actual);
    };
    ASSERT_TRUE(transport.Open());
    try {
        transport.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0}));
        ADD_FAILURE() << "no error raised";
    } catch (const CCmdError& error) {
        // the scanner has gone: said so, not "Unknown error."
        EXPECT_EQ(error.ErrorText(), "The scanner is not connected.");
    }
    EXPECT_EQ(CommandEscapes().size(), 1u);
}

// Runs through all three ways of sending a command on a transport that was never opened. Each
// raises an error with an empty status, and the bus sees no call at all.
TEST_F(StiTransportTest, CommandWithoutOpenDeviceSaysTheScannerIsNotConnected)
{
    for (int kind = 0; kind < 3; ++kind) {
        try {
            uint8_t data[4] = {};
            if (kind == 0)
                transport.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0}));
            else if (kind == 1)
                transport.Read(CommandBlock(Cdb6{0x12, 0, 0, 0, 4, 0}), data, 4);
            else
                transport.Write(CommandBlock(Cdb6{0x15, 0, 0, 0, 4, 0}), data, 4);
            FAIL() << "no error raised";
        } catch (const CCmdError& error) {
            EXPECT_TRUE(error.Status().Empty());
            EXPECT_EQ(error.ErrorText(), "The scanner is not connected.");
        }
    }
    EXPECT_TRUE(bus.Calls().empty());
}

TEST_F(StiTransportTest, OpenLocksAndSetsCommandSequenceOne)
{
    ASSERT_TRUE(transport.Open());
    EXPECT_TRUE(transport.Locked());
    EXPECT_TRUE(transport.CommandSequence());
    EXPECT_EQ(transport.OpenedDeviceName(), "STI\\NORVALE KV-70 USB");
    // The device is locked before the first escape. Escape 2 asks for the current sequence and
    // gets 4 bytes back; escape 3 then sets sequence 1. The 5000 is the lock's time limit in
    // milliseconds.
    EXPECT_THAT(bus.Calls(), ElementsAre("list", "create dev-0", "lock 5000", "escape 2", "escape 3"));
    const auto escapes = bus.Escapes();
    EXPECT_EQ(escapes[0].outSize, 4u);
    EXPECT_THAT(escapes[1].in, ElementsAre(1, 0, 0, 0));

    EXPECT_TRUE(transport.Open()) << "a second Open keeps the open device";
    transport.Close();
    EXPECT_FALSE(transport.IsOpen());
    const auto calls = bus.Calls();
    // The lock must be given back while the device object still exists, so the unlock comes before
    // the release.
    EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()), ElementsAre("unlock", "release"));
}

// A device that cannot report its sequence is still usable: Open succeeds, CommandSequence is
// false, and escape 3 is not sent.
TEST_F(StiTransportTest, RejectedGetSequenceMeansSequenceTwo)
{
    bus.handler = [](const fake::EscapeCall& call, uint8_t* out, uint32_t* actual) {
        if (call.code == StiEscape::kGetUsbCommandSequence)
            return kE_NOTIMPL;
        return fake::GoodDevice(call, out, actual);
    };
    ASSERT_TRUE(transport.Open());
    EXPECT_FALSE(transport.CommandSequence());
    EXPECT_THAT(bus.Calls(), ElementsAre("list", "create dev-0", "lock 5000", "escape 2"));
}

// The cases fail at successive steps of Open, so each has one more thing to undo than an earlier
// failure would. The expected log line identifies the step that failed.
TEST_F(StiTransportTest, OpenFailuresUndoEverything)
{
    const std::string log = TestEnvironment::MakeTempDir("stilog") + "/open.log";
    struct Case {
        const char* what;
        std::function<void(fake::Bus&)> arrange;
        const char* logLine;
    } cases[] = {
        {"list fails", [](fake::Bus& b) { b.listResult = kE_FAIL; },
         "Error! S_OK != (hRes = m_pSti->GetDeviceList(&dwStiTotal, &pDevInfo))"},
        {"no devices", [](fake::Bus& b) { b.devices.clear(); },
         "Error! dwStiTotal==0 // total number of STI devices found"},
        {"create fails", [](fake::Bus& b) { b.createResult = kE_FAIL; }, "Error! m_pDevice == NULL"},
        {"lock fails", [](fake::Bus& b) { b.lockResult = kWAIT_TIMEOUT; },
         "Error! S_OK != (hRes = m_pDevice->LockDevice(5 * 1000))"},
        {"set sequence fails",
         [](fake::Bus& b) {
             b.handler = [](const fake::EscapeCall& call, uint8_t* out, uint32_t* actual) {
                 return call.code == StiEscape::kSetUsbCommandSequence ? kE_FAIL
                                                                       : fake::GoodDevice(call, out, actual);
             };
         },
         "Error! S_OK != (hRes = m_pDevice->SetUsbCommandSequence(CommandSequenceNorvale))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh bus for each case, so one arranged failure does not carry over into the next. It
        // is declared before the transport that uses it and so outlives it.
        fake::Bus failing;
        failing.devices = {{"dev-0", "NORVALE KV-70 USB"}};
        c.arrange(failing);
        fake::UseBus(failing);
        StartLog(log);
        StiTransport sti(Names(kCandidates));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(sti.Open());
        const std::string said = testing::internal::GetCapturedStderr();
        // A device held by another program is named as such, not left for "no scanner".
        EXPECT_EQ(said.find("in use by another program") != std::string::npos,
                  std::string(c.what) == "lock fails")
            << said;
        EXPECT_FALSE(sti.IsOpen());
        EXPECT_FALSE(sti.Locked());
        EXPECT_EQ(CStiLib::Instance(), nullptr);
        EXPECT_EQ(failing.liveDevices.load(), 0);
        const auto lines = LogLines(log);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.logLine), lines.end());
        EXPECT_EQ(lines.back(), "UnLoadDevice() is called");
        const auto calls = failing.Calls();
        // Of these cases only this one fails with the lock already held, so only here must an
        // unlock precede the release.
        if (std::string(c.what) == "set sequence fails") {
            EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()),
                        ElementsAre("unlock", "release"));
        }
    }
    // The last failing bus is gone by now, so the provider is pointed back at the fixture's bus.
    fake::UseBus(bus);
}

// A candidate fits when it starts with "STI\" and the rest is a case-sensitive prefix of the
// device's friendly name. "NORVALE KV-30 USB 2" therefore fits, while the shorter "NORVALE KV-30
// US" does not.
TEST_F(StiTransportTest, CandidateMatching)
{
    struct Case {
        std::string friendlyName;
        std::vector<std::string> candidates;
        bool opens;
    } cases[] = {
        {"NORVALE KV-30 USB", {"STI\\NORVALE KV-30 USB"}, true},
        {"NORVALE KV-30 USB 2", {"STI\\NORVALE KV-30 USB"}, true},
        {"NORVALE KV-30 US", {"STI\\NORVALE KV-30 USB"}, false},
        {"NORVALE KV-30 USB", {"NORVALE KV-30 USB"}, false},
        {"NORVALE KV-30 USB", {"ASPI\\NORVALE KV-30 USB"}, false},
        {"norvale kv-30 usb", {"STI\\NORVALE KV-30 USB"}, false},
        {"NORVALE KV-30 USB",
         {"STI\\NORVALE TOVIK USB", "STI\\NORVALE KV-70 USB", "STI\\NORVALE KV-30 USB"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.friendlyName + " / " + c.candidates.back());
        bus.devices = {{"dev-x", c.friendlyName}};
        StiTransport sti(Names(c.candidates));
        EXPECT_EQ(sti.Open(), c.opens);
        // The name reported is the candidate, not the friendly name, so the device ending in "USB
        // 2" is reported without the 2. In each case that opens, the fitting candidate is the last
        // one.
        EXPECT_EQ(sti.OpenedDeviceName(), c.opens ? c.candidates.back() : "");
        sti.Close();
    }
}

TEST_F(StiTransportTest, OpenLogsEveryStep)
{
    const std::string log = TestEnvironment::MakeTempDir("stilog") + "/open.log";
    StartLog(log);
    // The first device fits no candidate, so the whole list is tried, up to the empty name, before
    // the second device is looked at and found by prefix.
    bus.devices = {{"scanner-a", "OTHER CAMERA"}, {"scanner-b", "NORVALE KV-30 USB 1"}};
    StiTransport sti(Names({"STI\\NORVALE KV-70 USB", "STI\\NORVALE KV-30 USB"}));
    ASSERT_TRUE(sti.Open());
    EXPECT_THAT(
        LogLines(log),
        ElementsAre("Now NULL == m_pSti", "Load() is Successed", "Error m_pDevice is NULL NULL",
                    "Start Compare Device Name_______________________", "Allocate the device information",
                    "pInfo is allocated.  dwStiCnt:0", "Device Name scanner-a",
                    "Get Device Name is : ", "STI\\NORVALE KV-70 USB",
                    "That is too bad. The FusionTool could not Conected to Scanner! ****************",
                    "Get Device Name is : ", "STI\\NORVALE KV-30 USB",
                    "That is too bad. The FusionTool could not Conected to Scanner! ****************",
                    "Get Device Name is : ", "That is too bad. The FusionTool could not Conected to Scanner!",
                    "Error ! The Set Device Name is NULL", "pInfo is allocated.  dwStiCnt:1",
                    "Device Name scanner-b", "Get Device Name is : ", "STI\\NORVALE KV-70 USB",
                    "That is too bad. The FusionTool could not Conected to Scanner! ****************",
                    "Get Device Name is : ", "STI\\NORVALE KV-30 USB",
                    "The FusionTool is Conected to Scanner ****************", "Connected", "Free Device info",
                    "m_pDevice != NULL", "Device Loc Flag become TRUE"));
    // Starting the log again on the same path empties it, so only the lines of the second Open
    // remain. With the device already open, nothing is searched or locked again.
    StartLog(log);
    EXPECT_TRUE(sti.Open());
    EXPECT_THAT(LogLines(log), ElementsAre("NULL != m_pSti", "Load() is Successed"));
}

TEST_F(StiTransportTest, OpenWithoutProviderFailsAndLogs)
{
    SetStillImageProvider(nullptr);
    const std::string log = TestEnvironment::MakeTempDir("stilog") + "/open.log";
    StartLog(log);
    EXPECT_FALSE(transport.Open());
    EXPECT_THAT(LogLines(log),
                ElementsAre("Now NULL == m_pSti",
                            "Error ! S_OK != (hRes = CStiLib::CreateInstance(GetModuleHandle(), &m_pSti))",
                            "Error ! Load() is failed", "UnLoadDevice() is called"));
}

// With the log off, standard error still says why no device was opened.
TEST_F(StiTransportTest, FailedOpenSaysWhyOnStandardErrorWhileTheLogIsOff)
{
    StopLog();
    bus.devices = {{"camera", "OTHER CAMERA"}};
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(transport.Open());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "That is too bad. The FusionTool could not Conected to Scanner!\n"
              "Error ! The Set Device Name is NULL\n");

    // The failed Open above released the library. The next one therefore has to create it anew and
    // meets the missing provider.
    SetStillImageProvider(nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(transport.Open());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error ! S_OK != (hRes = CStiLib::CreateInstance(GetModuleHandle(), &m_pSti))\n");
}

TEST_F(StiTransportTest, RescanBusReopens)
{
    ASSERT_TRUE(transport.Open());
    EXPECT_EQ(transport.RescanBus(), 1);
    EXPECT_TRUE(transport.IsOpen());
    // The transport still holds the device at this point. The rescan has to close it before
    // searching again, and with nothing found it stays closed.
    bus.devices.clear();
    EXPECT_EQ(transport.RescanBus(), 0);
    EXPECT_FALSE(transport.IsOpen());
}

TEST(StiLib, RequestResultCodes)
{
    fake::Bus bus;
    fake::UseBus(bus);
    CStiLib* lib = nullptr;
    ASSERT_EQ(CStiLib::CreateInstance(nullptr, &lib), kS_OK);
    CStiLib* again = nullptr;
    // A second creation hands out the same instance and adds a reference, so each successful call
    // needs its own Release.
    ASSERT_EQ(CStiLib::CreateInstance(nullptr, &again), kS_OK);
    EXPECT_EQ(lib, again);
    EXPECT_EQ(lib->ReferenceCount(), 2);
    again->Release();

    StiRequest unknown;
    unknown.type = 3;
    EXPECT_EQ(lib->Request(unknown), kE_FAIL);
    unknown.type = 99;
    EXPECT_EQ(lib->Request(unknown), kE_FAIL);
    StiRequest create;
    create.type = StiRequestType::kCreateDevice;
    const std::string name = "dev-0";
    // The request carries a pointer to the name as an integer, so the string must live until the
    // request has returned. The remaining arguments stay unset, and the request is turned down
    // before it reaches the bus.
    create.args[0] = reinterpret_cast<uintptr_t>(&name);
    EXPECT_EQ(lib->Request(create), kRPC_E_INVALID_PARAMETER);
    EXPECT_TRUE(bus.Calls().empty()) << "no call without a device holder";
    lib->Release();
    EXPECT_EQ(CStiLib::Instance(), nullptr);

    // A provider that succeeds without an instance leaves nothing to call.
    SetStillImageProvider([](std::unique_ptr<IStillImage>&) { return kS_OK; });
    // Creation goes by the provider's result code alone and succeeds; the missing instance only
    // shows once a call needs it.
    ASSERT_EQ(CStiLib::CreateInstance(nullptr, &lib), kS_OK);
    std::vector<StiDeviceInfo> devices;
    EXPECT_EQ(lib->GetDeviceList(devices), kE_FAIL);
    lib->Release();

    SetStillImageProvider(nullptr);
    EXPECT_EQ(CStiLib::CreateInstance(nullptr, &lib), kTYPE_E_CANTLOADLIBRARY);
    // The pointer still held the released instance from before, so this shows that a failed
    // creation overwrites it with null.
    EXPECT_EQ(lib, nullptr);
    EXPECT_EQ(CStiLib::Instance(), nullptr);
}

TEST(StiLib, EveryCallRunsOnOneWorkerThread)
{
    fake::Bus bus;
    bus.devices = {{"dev-0", "NORVALE KV-70 USB"}};
    bus.handler = [](const fake::EscapeCall& call, uint8_t* out, uint32_t* actual) {
        // Makes each call last long enough that two of them running at once would be likely to
        // overlap.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return fake::GoodDevice(call, out, actual);
    };
    fake::UseBus(bus);
    StiTransport transport(Names(kCandidates));
    ASSERT_TRUE(transport.Open());

    std::set<std::thread::id> callers;
    std::mutex callersMutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            {
                std::lock_guard lock(callersMutex);
                // Collected so that the worker can be told apart from the sending threads as well
                // as from the test's own.
                callers.insert(std::this_thread::get_id());
            }
            uint8_t data[8];
            for (int i = 0; i < 40; ++i)
                transport.Read(CommandBlock(Cdb6{0x12, 0, 0, 0, 8, 0}), data, 8);
        });
    for (auto& thread : threads)
        thread.join();
    transport.Close();

    EXPECT_FALSE(bus.overlapped.load()) << "two calls into the layer ran at the same time";
    // Read directly from the bus once the senders are joined and the transport is closed.
    std::set<std::thread::id> workers(bus.threads.begin(), bus.threads.end());
    EXPECT_EQ(workers.size(), 1u);
    EXPECT_EQ(callers.count(*workers.begin()), 0u);
    EXPECT_NE(*workers.begin(), std::this_thread::get_id());
    // 6 threads with 40 reads each give 240, so no read was dropped, repeated or followed by a
    // sense request.
    EXPECT_EQ(CommandEscapesCount(bus), 240);
    SetStillImageProvider(nullptr);
}

// Callers that post at the same time, with pauses long enough for the worker to fall
// asleep between them and answers slow enough for callers to fall asleep waiting: every
// request runs once, none is lost or left waiting.
TEST(StiLib, NoRequestIsLostWhileWorkerAndCallersSleepAndWake)
{
    fake::Bus bus;
    bus.devices = {{"dev-0", "NORVALE KV-70 USB"}};
    std::atomic<int> calls{0};
    bus.handler = [&calls](const fake::EscapeCall& call, uint8_t* out, uint32_t* actual) {
        // fetch_add returns the old count, so the first call and every seventh after it are slow.
        // The count includes the escapes sent by Open.
        if (calls.fetch_add(1) % 7 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        return fake::GoodDevice(call, out, actual);
    };
    fake::UseBus(bus);
    StiTransport transport(Names(kCandidates));
    ASSERT_TRUE(transport.Open());

    constexpr int kThreads = 4;
    // More than 256, so the request number needs two bytes of the command.
    constexpr int kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&transport, t] {
            uint8_t data[8];
            for (int i = 0; i < kEach; ++i) {
                // Pauses before requests 59, 119, 179, 239 and 299, five times in each thread.
                if (i % 60 == 59)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // The command carries its thread and its number: request 299 is sent as 1 and 43,
                // since 1 * 256 + 43 = 299.
                transport.Read(CommandBlock(Cdb6{0x12, uint8_t(t), uint8_t(i >> 8), uint8_t(i), 8, 0}), data,
                               8);
            }
        });
    for (auto& thread : threads)
        thread.join();
    transport.Close();

    std::vector<int> seen(kThreads * kEach, 0);
    for (const fake::EscapeCall& call : bus.Escapes()) {
        if (call.code != StiEscape::kCommand)
            continue;
        const uint8_t* cdb = &call.in[StiEscape::kOffsetCdb];
        // Rebuilds the slot from the command bytes: thread 2 with request 299 gives 2 * 300 + 299
        // = 899. The opcode test keeps out commands of other kinds, such as sense requests.
        if (cdb[0] == 0x12 && cdb[1] < kThreads)
            ++seen[size_t(cdb[1] * kEach + (cdb[2] << 8 | cdb[3]))];
    }
    // A lost request would leave a 0 in its slot and a repeated one a 2, so all 1200 slots must
    // hold exactly 1.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kThreads * kEach);
    SetStillImageProvider(nullptr);
}

} // namespace
