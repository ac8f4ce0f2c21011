/*
 * Follows a virtual scanner across restarts, new instances and concurrent callers, and checks what
 * survives and what it leaves on disk. Restart commands answer first; the device then leaves the
 * bus and returns from a thread of its own, so the tests wait on presence events or poll before
 * they go on. Stored values travel through a JSON state file that a second device loads, either
 * after the first is gone or from a copy taken while it still runs. The trace tests read back one
 * JSON line per command and check which files the device refuses to trace into.
 */
#include "VScannerFixture.h"

#include "Support/PlantedNames.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"

#include "VirtualScanner/StateFile.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace {

// Collects presence changes from the device's thread.
class PresenceLog {
public:
    // Subscribes in the body, when the mutex, condition variable and list already exist, since the
    // callback may run on another thread from then on. The callback holds this, so the log has to
    // stay at its address.
    explicit PresenceLog(VirtualScanner& device) : m_device(device)
    {
        m_id = device.AddPresenceListener([this](bool present) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(present);
            m_changed.notify_all();
        });
    }
    // Unsubscribing comes before the members are destroyed, so the listener is withdrawn while the
    // mutex and list it uses still exist.
    ~PresenceLog() { m_device.RemovePresenceListener(m_id); }
    // Counts events since construction, not since the last call: after a first restart gave 2, a
    // second one needs WaitFor(4). Returns false if the count is not reached within 10 seconds.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_events.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can compare it while the device thread
    // goes on adding events.
    std::vector<bool> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    // Not owned: the device must outlive the log. The tests declare the log after the device, so
    // it is destroyed first.
    VirtualScanner& m_device;
    int m_id = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_events;
};

// The two restart commands differ in what runs afterwards: this one brings up the boot program,
// kReset the main program.
const Bytes kBoot = Cdb10(0xFF, 0x65, 0, 0);
const Bytes kReset = Cdb10(0xFF, 0xC7, 0, 0);
const Bytes kTestUnitReadyBlock = {0x00, 0, 0, 0, 0, 0};

} // namespace

TEST(VScannerRestart, BootAndResetLeaveTheBusAndComeBack)
{
    VirtualScannerOptions options;
    // A delay above zero keeps the device away long enough for the checks made straight after the
    // restart command to see it off the bus.
    options.reconnectDelayMs = 30;
    Scanner device(options);
    PresenceLog log(device.Device());
    const uint64_t generation = device.Device().Generation();

    ASSERT_TRUE(IsGood(device.None(kBoot)));
    // The command's good status arrives first, but by the time the call returns the device is
    // already gone. The next block therefore gets no SCSI status at all, only offBus.
    EXPECT_FALSE(device.Device().Present());
    EXPECT_TRUE(device.None(kTestUnitReadyBlock).offBus);
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_EQ(log.Events(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(device.Device().Present());
    // The generation goes up by one per restart, which lets a caller notice a device that left and
    // came back between two looks.
    EXPECT_EQ(device.Device().Generation(), generation + 1);
    EXPECT_TRUE(device.Device().BootProgramRunning());
    // The window itself is valid, so 2C can only mean that the boot program does not take this
    // command.
    EXPECT_TRUE(
        IsCheck(device.Out(Cdb10(0x24, 0, 0, 52), WindowDescriptor(0, 300, 2400, 2400, 2, 8)), {5, 0x2C, 0}));

    ASSERT_TRUE(IsGood(device.None(kReset)));
    ASSERT_TRUE(log.WaitFor(4));
    EXPECT_EQ(log.Events(), (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(device.Device().Generation(), generation + 2);
    EXPECT_FALSE(device.Device().BootProgramRunning());
    EXPECT_TRUE(IsGood(device.In({0x12, 0x01, 0xF0, 0x00, 0x1E, 0x00}, 30)));
}

TEST(VScannerRestart, NoReconnectKeepsTheDeviceAway)
{
    VirtualScannerOptions options;
    // With no delay, a device that wrongly came back would do so at once, well within the 100 ms
    // waited below.
    options.reconnectDelayMs = 0;
    options.faults = {"no-reconnect"};
    Scanner device(options);
    PresenceLog log(device.Device());
    ASSERT_TRUE(IsGood(device.None(kReset)));
    ASSERT_TRUE(log.WaitFor(1));
    // Absence of an event cannot be waited for, so the test gives a wrong return time to happen
    // and then checks that the list still holds only the departure.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.Events(), (std::vector<bool>{false}));
    EXPECT_FALSE(device.Device().Present());
}

TEST(VScannerStateFile, StatePersistsAcrossInstances)
{
    const std::string dir = TestEnvironment::MakeTempDir("vscanner-state");
    VirtualScannerOptions options;
    options.stateFile = dir + "/kv70.state";
    options.reconnectDelayMs = 0;
    const Bytes data = {0x12, 0x34, 0x56, 0x78};
    {
        Scanner first(options);
        ASSERT_TRUE(IsGood(first.None(AddressCdb(0x2C, 0x80000, 0))));
        // Written 16 bytes into the erased area, so that the second device can check both the data
        // and the untouched bytes after it.
        ASSERT_TRUE(IsGood(first.Out(AddressCdb(0x2D, 0x80010, 4), data)));
        ASSERT_TRUE(IsGood(first.Out(Cdb10(0xFF, 0x48, 0, 4), {0xFF, 0xFE, 0x00, 0x09})));
        ASSERT_TRUE(IsGood(first.Out(Cdb10(0xFF, 0x80, 168, 2), {0x07, 0x08})));
        // The page is read, changed in one byte and written back whole, because the device accepts
        // it only as a full 128-byte block with a valid serial.
        Bytes page = first.In(Cdb10(0x28, 0x8C, 0, 128), 128).dataIn;
        page[108] = 'X';
        ASSERT_TRUE(IsGood(first.Out(Cdb10(0x2A, 0x8C, 0, 128), page)));
        // Must be the last command: it takes the device off the bus. It also makes the running
        // program part of the state that the second device has to restore.
        ASSERT_TRUE(IsGood(first.None(kBoot)));
    }
    {
        Scanner second(options);
        EXPECT_TRUE(second.Device().BootProgramRunning());
        // Flash can be read while the boot program runs, so it is checked before the reset. The
        // next four bytes must still be 0xFF, the erased value.
        EXPECT_EQ(second.In(AddressCdb(0x2E, 0x80010, 4), 4).dataIn, data);
        EXPECT_EQ(second.In(AddressCdb(0x2E, 0x80014, 4), 4).dataIn, Bytes(4, 0xFF));
        // Registration data, named parameters and the parameter page belong to the main program,
        // so the device has to return to it before they can be read.
        ASSERT_TRUE(IsGood(second.None(kReset)));
        // Polls for at most 1000 * 5 ms, about 5 seconds, because the return happens on another
        // thread. If it does not happen, the reads below fail.
        for (int i = 0; i < 1000 && !second.Device().Present(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(second.In(Cdb10(0xFF, 0x47, 0, 4), 4).dataIn, (Bytes{0xFF, 0xFE, 0x00, 0x09}));
        // Written as number 168 and read as 158: both mean named parameter 0.
        EXPECT_EQ(second.In(Cdb10(0xFF, 0x80, 158, 2), 2).dataIn, (Bytes{0x07, 0x08}));
        EXPECT_EQ(second.In(Cdb10(0x28, 0x8C, 0, 128), 128).dataIn[108], 'X');
    }
    // Once the device is gone, no half-written file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// What a device killed at this moment would come back with: a new device made from a
// copy of the state file as it stands on disk.
std::unique_ptr<Scanner> RestartFromDisk(const std::string& stateFile)
{
    // The new device gets its own copy, so it neither reads a file that changes under it nor
    // writes into the state of the device still running.
    const std::string copy = stateFile + ".copy";
    TestEnvironment::WriteFile(copy, TestEnvironment::ReadFile(stateFile));
    VirtualScannerOptions options;
    options.stateFile = copy;
    return std::make_unique<Scanner>(options);
}

TEST(VScannerStateFile, StoredValuesAreOnDiskWhenTheStatusArrives)
{
    const std::string dir = TestEnvironment::MakeTempDir("vscanner-durable");
    VirtualScannerOptions options;
    options.stateFile = dir + "/kv70.state";
    // This device stays alive through all checks, so nothing here can depend on a save made when
    // it is destroyed.
    Scanner device(options);
    Bytes page = device.In(Cdb10(0x28, 0x8C, 0, 128), 128).dataIn;
    page[7] = 0x2A; // total count
    page[108] = 'Q';
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0x2A, 0x8C, 0, 128), page)));
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x48, 1, 4), {0x00, 0x07, 0xFF, 0xF9})));
    {
        // No other command comes between the last write and this copy: for parameter and
        // registration data, good status alone must mean stored.
        auto restarted = RestartFromDisk(options.stateFile);
        EXPECT_EQ(restarted->In(Cdb10(0x28, 0x8C, 0, 128), 128).dataIn, page);
        EXPECT_EQ(restarted->In(Cdb10(0xFF, 0x47, 1, 4), 4).dataIn, (Bytes{0x00, 0x07, 0xFF, 0xF9}));
    }
    // A run of flash chunks is on disk once a command of another kind follows it.
    ASSERT_TRUE(IsGood(device.None(AddressCdb(0x2C, 0x90000, 0))));
    ASSERT_TRUE(IsGood(device.Out(AddressCdb(0x2D, 0x90000, 4), {1, 2, 3, 4})));
    ASSERT_TRUE(IsGood(device.Out(AddressCdb(0x2D, 0x90004, 4), {5, 6, 7, 8})));
    // Flash chunks may be saved together, so the run is ended by a command that has nothing to do
    // with flash. Only then is the file copied and expected to hold both chunks.
    ASSERT_TRUE(IsGood(device.None(kTestUnitReadyBlock)));
    auto restarted = RestartFromDisk(options.stateFile);
    EXPECT_EQ(restarted->In(AddressCdb(0x2E, 0x90000, 8), 8).dataIn, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(VScannerStateFile, CorruptStateFileIsReportedNotUsed)
{
    const std::string dir = TestEnvironment::MakeTempDir("vscanner-corrupt");
    VirtualScannerOptions options;
    options.stateFile = dir + "/bad.state";
    // Three depths of damage: text that is not JSON, JSON of another format, and the right format
    // and version with a parameter page of one byte instead of 128.
    for (const std::string& contents : {std::string("not json at all"), std::string("{\"format\":\"other\"}"),
                                        std::string("{\"format\":\"tovik-vscanner-state\",\"version\":1,"
                                                    "\"program\":\"main\",\"parameterPage\":\"00\"}")}) {
        TestEnvironment::WriteFile(options.stateFile, contents);
        try {
            // Construction has to fail. Falling back to factory state would hide the damage, and a
            // later save could overwrite the file.
            VirtualScanner device(options);
            ADD_FAILURE() << "accepted: " << contents;
        } catch (const std::runtime_error& e) {
            // The message must contain the path so that the user knows which file to look at.
            EXPECT_NE(std::string(e.what()).find(options.stateFile), std::string::npos) << e.what();
        }
        // The bad file is left for the user to look at.
        EXPECT_EQ(TestEnvironment::ReadFile(options.stateFile), contents);
    }
}

// Numbers of the file are whole and within their range, or the file is corrupt: a
// fraction is not cut off, and a number beyond 64 bits does not wrap into the range.
TEST(VScannerStateFile, NumbersThatAreNotWholeOrOutOfRangeMakeTheFileCorrupt)
{
    const std::string path = TestEnvironment::MakeTempDir("vscanner-numbers") + "/kv70.state";
    // A saved factory state supplies a valid file. Each case then changes a single number, so a
    // refusal can have only that cause.
    StateFile::Save(path, DeviceState::Factory());
    const nlohmann::json good = nlohmann::json::parse(TestEnvironment::ReadFile(path));
    // Narrowed to a signed type this would become -1, a legal registration value, so the range
    // check has to come before the conversion.
    const uint64_t beyond = 18446744073709551615u; // reads as -1 in 64 signed bits
    const std::vector<std::pair<std::string, std::function<void(nlohmann::json&)>>> cases = {
        {"version 1.5", [](nlohmann::json& d) { d["version"] = 1.5; }},
        {"version 1e87", [](nlohmann::json& d) { d["version"] = 1e87; }},
        {"version 2^64 - 1", [&](nlohmann::json& d) { d["version"] = beyond; }},
        {"registration 2^64 - 1", [&](nlohmann::json& d) { d["registration"][0][1] = beyond; }},
        {"registration 7.5", [](nlohmann::json& d) { d["registration"][1][0] = 7.5; }},
        {"named parameter 65536", [](nlohmann::json& d) { d["namedParameters"][0] = 65536; }},
        {"dfdRegister -1", [](nlohmann::json& d) { d["dfdRegister"] = -1; }},
    };
    DeviceState state = DeviceState::Factory();
    EXPECT_TRUE(StateFile::Load(path, state));
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        // Starts again from the valid document; otherwise the damage of one case would still be
        // present in the next.
        nlohmann::json doc = good;
        change(doc);
        TestEnvironment::WriteFile(path, doc.dump());
        EXPECT_THROW(StateFile::Load(path, state), std::runtime_error);
    }
    // The edge values themselves load.
    nlohmann::json edges = good;
    // Outer index is the qualifier, inner index the value of the pair. -32768 and 32767 are the
    // ends of the signed 16-bit range, and 65535 and 255 below are the largest 16-bit and 8-bit
    // values.
    edges["registration"] = {{-32768, 32767}, {0, 1}};
    edges["namedParameters"][0] = 65535;
    edges["dfdRegister"] = 255;
    TestEnvironment::WriteFile(path, edges.dump());
    ASSERT_TRUE(StateFile::Load(path, state));
    EXPECT_EQ(state.registration[0][0], -32768);
    EXPECT_EQ(state.registration[0][1], 32767);
    EXPECT_EQ(state.namedParameters[0], 65535);
    EXPECT_EQ(state.dfdRegister, 255);
}

// The trace may be asked for in a folder that others can write: what someone else put at
// its name is not written into, and a FIFO does not hold up the device.
TEST(VScannerTrace, NeverWrittenThroughALinkAFifoOrAFileNotOursAlone)
{
    const std::string dir = TestEnvironment::MakeTempDir("vscanner-trace-planted");
    const PlantedNames names(dir, ".jsonl");
    std::vector<std::string> planted = {names.link, names.hard, names.fifo};
    // Giving a file to another owner needs root, so this case is added only then; the link, hard
    // link and FIFO are tried under any account.
    if (::geteuid() == 0) {
        TestEnvironment::WriteFile(dir + "/foreign.jsonl", "");
        ASSERT_EQ(::chown((dir + "/foreign.jsonl").c_str(), 65534, 65534), 0);
        planted.push_back(dir + "/foreign.jsonl");
    }
    for (const std::string& path : planted) {
        VirtualScannerOptions options;
        options.traceFile = path;
        try {
            Scanner device(options);
            // The refusal may come from the constructor or from the first command. Sending one
            // covers a trace file that is opened only when there is something to write.
            device.None({0x00, 0, 0, 0, 0, 0});
            ADD_FAILURE() << "traced into " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(names.Untouched());
    EXPECT_EQ(TestEnvironment::ReadFile(dir + "/foreign.jsonl"), "");
}

TEST(VScannerTrace, OneJsonLinePerCommandBlock)
{
    const std::string dir = TestEnvironment::MakeTempDir("vscanner-trace");
    VirtualScannerOptions options;
    // The inner scope destroys the device before the trace is read, so its output is complete by
    // then.
    options.traceFile = dir + "/bus.jsonl";
    {
        Scanner device(options);
        device.In({0x12, 0, 0, 0, 0x24, 0}, 36);
        device.Out(AddressCdb(0x2D, 0x80000, 3), {0x0A, 0xBC, 0xFF});
        device.None({0x99, 0, 0, 0, 0, 0});
        // An image of 600 x 6 bytes read with one request of 16384: a short transfer.
        device.Out(Cdb10(0x24, 0, 0, 52), WindowDescriptor(0, 300, 2400, 24, 2, 8));
        // The one data byte names window 0, set by the command before; without that window there
        // would be nothing to scan.
        device.Out({0x1B, 0, 0, 0, 1, 0}, {0x00});
        device.In(Cdb10(0x28, 0, 0, 16384), 16384);
    }
    const Trace trace = Trace::Read(options.traceFile);
    ASSERT_EQ(trace.Size(), 6u);
    // named as the command table names them; a block the firmware lacks has no name
    EXPECT_EQ(trace.Names(),
              (std::vector<std::string>{"INQUIRY", "WRITE FLASH", "", "SET WINDOW", "SCAN", "READ IMAGE"}));
    std::vector<nlohmann::json> lines;
    for (const TracedCommand& c : trace.Commands())
        lines.push_back(c.line);
    // Data-in lines record the length asked for and the length returned, but not the data;
    // data-out lines carry the bytes themselves. The name is not part of the line.
    EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"cdb":"12 00 00 00 24 00","direction":"in","length":36,
                                                  "returned":36,"outcome":"good"})"));
    EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"cdb":"2D 00 00 08 00 00 00 00 03 00","direction":"out",
                                                  "length":3,"data":"0A BC FF","outcome":"good"})"));
    // Sense values are decimal in the trace: asc 32 is 0x20, the unknown operation code.
    EXPECT_EQ(lines[2], nlohmann::json::parse(R"({"cdb":"99 00 00 00 00 00","direction":"none","length":0,
                                                  "outcome":"check","sense_key":5,"asc":32,"ascq":0})"));
    // 2400 by 24 units of 1/1200 inch at 300 dpi are 600 by 6 pixels of one byte, 3600 in total.
    // The information field holds the shortfall, 16384 - 3600 = 12784. Key 0 with the
    // incorrect-length flag marks a short transfer, not a failure.
    EXPECT_EQ(lines[5], nlohmann::json::parse(R"({"cdb":"28 00 00 00 00 00 00 40 00 00","direction":"in",
                                                  "length":16384,"returned":3600,"outcome":"check",
                                                  "sense_key":0,"asc":0,"ascq":0,"ili":true,
                                                  "information":12784})"));
}

TEST(VScannerThreads, CommandsFromSeveralThreadsDuringARestart)
{
    VirtualScannerOptions options;
    options.reconnectDelayMs = 5;
    Scanner device(options);
    PresenceLog log(device.Device());
    std::vector<std::thread> threads;
    // One counter per thread, so they need no lock; they are read only after the joins.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // The threads' addresses lie 0x1000 apart and each uses 4 bytes, so a value from
            // another thread can appear only if the device mixes commands up.
            const uint32_t address = 0x10000000u + uint32_t(t) * 0x1000u;
            for (int i = 0; i < 200; ++i) {
                // Holds the thread and the round, so a stale value from an earlier round differs
                // from the current one just as a foreign value does.
                const Bytes value = {uint8_t(t), uint8_t(i), uint8_t(i >> 8), 0x5A};
                const ScsiResult w = device.Out(AddressCdb(0x3C, address, 4), value);
                // Write and read are two separate commands, and the restart may fall between them.
                // Rounds that hit the bus while the device is away, or get a check condition, are
                // not counted.
                const ScsiResult r = device.In(AddressCdb(0x3B, address, 4), 4);
                // A restart in between clears the RAM; only a torn or foreign value is wrong.
                if (!w.offBus && !r.offBus && !r.checkCondition && r.dataIn != value &&
                    r.dataIn != Bytes(4, 0)) {
                    ++mismatches[size_t(t)];
                }
            }
        });
    }
    // Sent from the main thread while the workers are running, so the restart lands somewhere
    // among their commands.
    ASSERT_TRUE(IsGood(device.None(kReset)));
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    ASSERT_TRUE(log.WaitFor(2));
    // One reset must give one departure and one return, however many commands arrived while the
    // device was away.
    EXPECT_EQ(log.Events(), (std::vector<bool>{false, true}));
}
