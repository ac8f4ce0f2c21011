// The USB backend of the still-image layer against the gadget's command server, over a bus
// of the test (FakeUsbBus.h): the wire format, the lock, the sequence requests, recovery
// from stalls, phase errors and silence, the cable pulled, the device list, permissions and
// device events.

#include "Support/FakeEscapeDevice.h"
#include "Support/FakeUsbBus.h"
#include "Support/StillImageTestSupport.h"

#include "Base/SettingsStore.h"
#include "DeviceLink/CmdError.h"
#include "DeviceLink/StillImage/StiTransport.h"
#include "DeviceLink/StillImage/StillImageSet.h"
#include "DeviceLink/StillImage/UsbStillImage.h"
#include "SimLink/VirtualStillImage.h"
#include "Support/TraceReader.h"
#include "VirtualScanner/VirtualScanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace sti_test;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr UsbStillImageTiming kQuick{300, 50};

// The provider keeps its own reference to the bus and builds a new UsbStillImage on it at each
// call, so what is plugged, frozen or spoiled on that bus reaches a transport opened later. It
// stays installed until SetStillImageProvider is called again.
void UseBus(const std::shared_ptr<fakeusb::Bus>& bus, UsbStillImageTiming timing = kQuick)
{
    SetStillImageProvider([bus, timing](std::unique_ptr<IStillImage>& instance) {
        instance = std::make_unique<UsbStillImage>(bus, timing);
        return kS_OK;
    });
}

// Takes ints so that character literals and values above 127 can stand in one list without a
// narrowing error; each is cut to its low eight bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> bytes;
    for (int v : values)
        bytes.push_back(uint8_t(v));
    return bytes;
}

// Chains a fake scanner, its EscapeServer, the bus and the USB layer. A StiTransport reaches the
// bus through the installed provider, while CreateDevice below goes to the layer directly, for
// tests that need the raw escapes.
class UsbPath : public ::testing::Test {
protected:
    void SetUp() override { Attach(std::make_shared<FakeEscapeDevice>()); }
    // Builds a new bus around the given scanner and makes it the provider's. It does not stop the
    // bus it replaces, so a test that attaches a scanner of its own calls bus->Stop() first.
    void Attach(std::shared_ptr<FakeEscapeDevice> fake)
    {
        device = std::move(fake);
        bus = std::make_shared<fakeusb::Bus>(std::make_shared<EscapeServer>(device));
        bus->Start();
        UseBus(bus);
    }
    // The provider goes first, so that no new layer can be built on a bus that is being stopped.
    void TearDown() override
    {
        SetStillImageProvider(nullptr);
        bus->Stop();
    }

    // The layer is a local and is gone when this returns: the device handed out has to work
    // without the layer that created it.
    std::unique_ptr<IStiDevice> CreateDevice()
    {
        UsbStillImage layer(bus, kQuick);
        std::unique_ptr<IStiDevice> created;
        EXPECT_EQ(layer.CreateDevice("usb:1-1", created), kS_OK);
        return created;
    }

    std::shared_ptr<FakeEscapeDevice> device;
    std::shared_ptr<fakeusb::Bus> bus;
};

// Turns the outcome of a command into text, so that success and failure are compared the same way.
// Only CCmdError is caught; another exception leaves the helper and fails the test.
std::string ErrorOf(const std::function<void()>& command)
{
    try {
        command();
    } catch (const CCmdError& error) {
        return error.ErrorText();
    }
    return "(no error)";
}

// Operation code 0 and no data stage, which makes it the cheapest way to ask whether the link
// works.
const CommandBlock kTestUnitReady(Cdb6{0x00, 0, 0, 0, 0, 0});

TEST_F(UsbPath, CarriesAMegabyteBothWaysAndTheSenseDataOfAFailedCommand)
{
    StiTransport transport(KvNames());
    ASSERT_TRUE(transport.Open());
    EXPECT_EQ(transport.OpenedDeviceName(), "STI\\NORVALE KV-70 USB");
    EXPECT_TRUE(transport.CommandSequence());
    ExpectMegabyteRoundTripAndErrorText(transport);
    // The failed command's sense came by REQUEST SENSE, 14 bytes in.
    const std::vector<std::vector<uint8_t>> writes = bus->HostWrites();
    ASSERT_GE(writes.size(), 2u);
    // The last thing the host sent is a command wrapper: 13 bytes of a status wrapper plus 18 make
    // the 31 bytes of a command wrapper.
    const std::vector<uint8_t>& sense = writes.back();
    ASSERT_EQ(sense.size(), UsbProtocol::kCswSize + 18);
    // From offset 8: the data length 14 in four bytes, low byte first, then 0x80 for data in, unit
    // 0, a block length of 6, and the block itself, 0x03 with 14 as its allocation length.
    EXPECT_EQ(std::vector<uint8_t>(sense.begin() + 8, sense.begin() + 21),
              Bytes({14, 0, 0, 0, 0x80, 0, 6, 0x03, 0, 0, 0, 14, 0}));
}

TEST_F(UsbPath, AShortReadEndsWithAHaltAndKeepsThePresetRest)
{
    StiTransport transport(KvNames());
    ASSERT_TRUE(transport.Open());
    // Drops what opening the transport put on the bus, so that the halt and its clearing can only
    // come from the short read.
    bus->ClearTraffic();
    ExpectShortReadKeepsThePresetRest(transport);
    EXPECT_THAT(bus->Traffic(), Contains("halt in"));
    EXPECT_THAT(bus->Traffic(), Contains("clear in"));

    // Data that end on a packet boundary: the halt itself ends the data stage.
    ByteBuffer sent(512);
    sent.Fill(0x5A);
    // Leaves 512 known bytes in the device for the read below: bytes 6 to 8 of the block hold the
    // length, 0x000200.
    transport.Write(CommandBlock(Cdb10{0x3B, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0}), sent);
    bus->ClearTraffic();
    ByteBuffer back(1024);
    // Asks for 0x000400, 1024 bytes, twice what was written, so the device runs out of data
    // halfway.
    transport.Read(CommandBlock(Cdb10{0x3C, 0, 0, 0, 0, 0, 0, 0x04, 0, 0}), back);
    EXPECT_EQ(back[0], 0x5A);
    EXPECT_EQ(back[511], 0x5A);
    // Only bytes 0 to 511 came from the device. The rest still holds what was there before the
    // data arrived, zero at 512 and 0x62 in the last byte.
    EXPECT_EQ(back[512], 0);
    EXPECT_EQ(back[1023], 0x62);
    // 512 bytes fill whole packets, so no short packet marks the end. The single data read
    // therefore brings both the 512 bytes and the stall, and the host must clear the endpoint
    // before it can read the 13 bytes of status.
    EXPECT_EQ(bus->Traffic(),
              (std::vector<std::string>{"out 31", "halt in", "in 512 stalled", "clear in", "in 13"}));
}

// One read command as it crosses the bus: the command wrapper, the data, the status.
TEST_F(UsbPath, TheWireFormatOfAReadCommand)
{
    std::unique_ptr<IStiDevice> sti = CreateDevice();
    ASSERT_EQ(sti->LockDevice(1000), kS_OK);
    bus->ClearTraffic();
    // An INQUIRY with data in; its allocation length 0x24 is the same 36 as the data length given
    // beside it.
    const std::vector<uint8_t> request =
        CommandRequest(StiEscape::kDirectionIn, {0x12, 0, 0, 0, 0x24, 0}, 36);
    // The answer is one buffer, the status block first and the command's data right behind it, so
    // its size is the sum of both.
    std::vector<uint8_t> out(StiEscape::kStatusBlockSize + 36);
    uint32_t actual = 0;
    ASSERT_EQ(sti->Escape(StiEscape::kCommand, request.data(), uint32_t(request.size()), out.data(),
                          uint32_t(out.size()), &actual),
              kS_OK);
    EXPECT_EQ(actual, out.size());
    EXPECT_EQ(StiEscape::GetU32(out.data()), StiEscape::kStatusCompleted);
    // The data start at 68, after the status block. The first 8 bytes of inquiry data are binary;
    // the 28 that follow are the vendor in 8 characters, the product in 16 and the revision in 4,
    // padded with spaces.
    EXPECT_EQ(std::string(out.begin() + 68 + 8, out.begin() + 68 + 36), "NORVALE KV-70           1.05");

    const std::vector<std::vector<uint8_t>> writes = bus->HostWrites();
    const std::vector<uint8_t>& cbw = writes.back();
    // Signature, tag 1, data length 36, 0x80 for data in, unit 0, block length 6, then the block.
    // The block's field is 16 bytes wide whatever its length, so ten zeros follow the six bytes
    // and the wrapper is 31 bytes long.
    EXPECT_EQ(cbw, Bytes({'U', 'S', 'B', 'C',  1, 0, 0, 0, 36, 0, 0, 0, 0x80, 0, 6, 0x12,
                          0,   0,   0,   0x24, 0, 0, 0, 0, 0,  0, 0, 0, 0,    0, 0}));
    const std::vector<std::vector<uint8_t>> answers = bus->DeviceWrites();
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(answers[answers.size() - 2].size(), 36u);
    // The status repeats the tag of the command, which is how the host pairs the two; the zeros
    // after it are a residue of 0 and the status good.
    EXPECT_EQ(answers.back(), Bytes({'U', 'S', 'B', 'S', 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bus->Traffic(), (std::vector<std::string>{"out 31", "in 36", "in 13"}));
}

TEST_F(UsbPath, TheLockIsTheClaimOfTheInterface)
{
    // Two handles for the same scanner: both can be open at once, and only the lock decides which
    // may use it.
    std::unique_ptr<IStiDevice> first = CreateDevice();
    std::unique_ptr<IStiDevice> second = CreateDevice();
    // Nothing goes out before the lock.
    uint8_t value[4] = {};
    uint32_t actual = 0;
    EXPECT_EQ(first->Escape(StiEscape::kGetUsbCommandSequence, nullptr, 0, value, 4, &actual),
              kERROR_NOT_LOCKED);

    ASSERT_EQ(first->LockDevice(1000), kS_OK);
    // The clock is read to show that the second handle waits its full 200 ms for the claim instead
    // of giving up at the first refusal.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(second->LockDevice(200), kWAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_EQ(first->UnLockDevice(), kS_OK);
    EXPECT_EQ(second->LockDevice(200), kS_OK);
    EXPECT_EQ(second->UnLockDevice(), kS_OK);
    // The unlock before this one gave up the claim, so a second is refused like an escape without
    // a lock.
    EXPECT_EQ(second->UnLockDevice(), kERROR_NOT_LOCKED);
}

TEST_F(UsbPath, TheCommandSequenceIsAVendorRequest)
{
    std::unique_ptr<IStiDevice> sti = CreateDevice();
    ASSERT_EQ(sti->LockDevice(1000), kS_OK);
    bus->ClearTraffic();
    uint8_t value[4] = {};
    uint32_t actual = 0;
    ASSERT_EQ(sti->Escape(StiEscape::kGetUsbCommandSequence, nullptr, 0, value, 4, &actual), kS_OK);
    EXPECT_EQ(StiEscape::GetU32(value), EscapeServer::kDefaultUsbCommandSequence);
    EXPECT_EQ(actual, 4u);
    uint8_t two[4];
    StiEscape::PutU32(two, 2);
    ASSERT_EQ(sti->Escape(StiEscape::kSetUsbCommandSequence, two, 4, nullptr, 0, &actual), kS_OK);
    // Read on the device's side, which shows that the value crossed the bus and was not just kept
    // by the host.
    EXPECT_EQ(bus->Server().Server().UsbCommandSequence(), 2u);
    // The first byte is the request type: 0xc1 is a vendor request to the interface with data in,
    // 0x41 the same with data out. Request 2 reads the sequence and 3 sets it; neither uses the
    // bulk endpoints.
    EXPECT_EQ(bus->Traffic(), (std::vector<std::string>{"control c1 02", "control 41 03"}));
}

// Whatever goes wrong on the way, the command fails with the link's own text, the link is
// reset, and the next command goes through.
TEST_F(UsbPath, StallsPhaseErrorsAndNonsenseAreRecoveredAndReported)
{
    StiTransport transport(KvNames());
    ASSERT_TRUE(transport.Open());
    // Each entry arms one fault for the command that follows: three spoil the status on its way
    // back, the last halts the out endpoint so that the wrapper itself is not taken.
    const std::vector<std::pair<std::string, std::function<void()>>> faults = {
        {"phase error", [&] { bus->ChangeNextStatus(UsbProtocol::kStatusPhaseError); }},
        {"unknown status", [&] { bus->ChangeNextStatus(7); }},
        {"status without its signature", [&] { bus->SpoilNextStatus(); }},
        {"command wrapper refused", [&] { bus->HaltOutFromDevice(); }},
    };
    for (const auto& [name, fault] : faults) {
        SCOPED_TRACE(name);
        fault();
        // Cleared after the fault is armed, so that the record holds only the command and the
        // recovery it sets off.
        bus->ClearTraffic();
        EXPECT_EQ(ErrorOf([&] { transport.Execute(kTestUnitReady); }),
                  "The transfer to the scanner failed and its link was reset; the command did not complete.");
        const std::vector<std::string> traffic = bus->Traffic();
        // Request 0xff of the class, sent to the interface, is the Bulk-Only reset. It has to go
        // with clearing the halt of both endpoints, or host and device would not agree again on
        // where the next wrapper starts.
        EXPECT_THAT(traffic, Contains("control 21 ff"));
        EXPECT_THAT(traffic, Contains("clear in"));
        EXPECT_THAT(traffic, Contains("clear out"));
        // The same transport without closing or opening it: the recovery must leave the link ready
        // for use.
        EXPECT_EQ(ErrorOf([&] { transport.Execute(kTestUnitReady); }), "(no error)");
    }
}

TEST_F(UsbPath, ADeviceThatFallsSilentIsDroppedAfterTheReplyTimeOut)
{
    // One second, the figure that comes back in the error text below.
    ASSERT_TRUE(SettingsStore::WriteInt("General", "DeviceReplyTimeout", 1));
    StiTransport transport(KvNames());
    ASSERT_TRUE(transport.Open());
    bus->Freeze(true);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { transport.Execute(kTestUnitReady); }),
              "The scanner did not answer within 1 s; it is treated as disconnected.");
    // A generous limit: the command must end by itself after the time-out and its clean-up, but a
    // slow machine should not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // Dropped: the next command fails at once, without a transfer.
    bus->ClearTraffic();
    EXPECT_EQ(ErrorOf([&] { transport.Execute(kTestUnitReady); }),
              "The scanner did not answer within 1 s; it is treated as disconnected.");
    EXPECT_TRUE(bus->Traffic().empty());
    bus->Freeze(false);
    // The transport stays dropped until it is closed and opened again, which is the way back once
    // the device answers.
    transport.Close();
    ASSERT_TRUE(transport.Open());
    EXPECT_EQ(ErrorOf([&] { transport.Execute(kTestUnitReady); }), "(no error)");
}

// A device that pulls its own cable when it gets a command of this operation code.
class CablePulledAt : public FakeEscapeDevice {
public:
    CablePulledAt(uint8_t opcode, std::function<void()> pull) : m_opcode(opcode), m_pull(std::move(pull)) {}
    ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                       size_t dataOutLength, size_t dataInLength) override
    {
        // The cable goes before the command is carried out. The scanner still finishes it, but the
        // data and the status no longer have a host to go to.
        if (cdb[0] == m_opcode && m_pull)
            m_pull();
        return FakeEscapeDevice::Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength);
    }

private:
    uint8_t m_opcode;
    std::function<void()> m_pull;
};

TEST_F(UsbPath, ACablePulledInTheMiddleOfACommandSaysNotConnectedAndTheScannerIsFoundAgain)
{
    bus->Stop();
    // The scanner has to exist before the bus that is built around it, so its callback gets a box
    // that is filled after Attach. The box holds a weak reference, as a shared one would close a
    // ring from bus to server to scanner and back. Emptying it later disarms the callback.
    auto pulled = std::make_shared<std::weak_ptr<fakeusb::Bus>>();
    Attach(std::make_shared<CablePulledAt>(0x3C, [pulled] {
        if (auto b = pulled->lock())
            b->Unplug();
    }));
    *pulled = bus;
    StiTransport transport(KvNames());
    ASSERT_TRUE(transport.Open());
    ByteBuffer data(4096);
    // The block asks for 0x001000, 4096 bytes, the size of the buffer. The scanner pulls the cable
    // on receiving it, so the host is already in the data stage or about to enter it.
    EXPECT_EQ(ErrorOf([&] {
                  transport.Read(CommandBlock(Cdb10{0x3C, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}), data);
              }),
              "The scanner is not connected.");
    EXPECT_EQ(ErrorOf([&] { transport.Execute(kTestUnitReady); }), "The scanner is not connected.");
    transport.Close();
    // With the scanner off the bus there is nothing to open; the call reports this by its result.
    EXPECT_FALSE(transport.Open());
    // Back on the same port under a new address: found by the same name.
    pulled->reset();
    bus->Plug();
    ASSERT_TRUE(transport.Open());
    EXPECT_EQ(ErrorOf([&] { transport.Execute(kTestUnitReady); }), "(no error)");
}

// A device that holds every command of this operation code until the test lets it go.
class HeldAt : public FakeEscapeDevice {
public:
    explicit HeldAt(uint8_t opcode) : m_opcode(opcode) {}
    ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                       size_t dataOutLength, size_t dataInLength) override
    {
        if (cdb[0] == m_opcode) {
            // The lock covers only the waiting and ends with this block, before the command itself
            // is run. The wait gives the mutex up, so WaitUntilHeld and LetGo can get in while the
            // command is held.
            std::unique_lock lock(m_mutex);
            m_held = true;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return m_released; });
        }
        return FakeEscapeDevice::Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength);
    }
    // Returns once a command has arrived and is being held, or false after ten seconds. A test
    // calls it before acting, so that it acts in the middle of the command and not before it.
    bool WaitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_held; });
    }
    // Releases for good: m_released is not set back, so later commands of the same operation code
    // pass without waiting.
    void LetGo()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }

private:
    const uint8_t m_opcode;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    bool m_released = false;
};

// The cable pulled and plugged in again while the device works on a command: the data and
// the status of that command are not for the host that has configured the device since,
// whose commands go through as if it had never been there.
TEST_F(UsbPath, ACommandOfAHostThatHasGoneNeverAnswersTheNextOne)
{
    ASSERT_TRUE(SettingsStore::WriteInt("General", "DeviceReplyTimeout", 2));
    bus->Stop();
    auto held = std::make_shared<HeldAt>(0x3C);
    Attach(held);
    {
        StiTransport first(KvNames());
        ASSERT_TRUE(first.Open());
        std::string error;
        // The read blocks until the cable is pulled, so it needs a thread of its own. The text it
        // writes is read only after the join.
        std::thread reading([&] {
            ByteBuffer data(4096);
            error = ErrorOf([&] {
                first.Read(CommandBlock(Cdb10{0x3C, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}), data);
            });
        });
        ASSERT_TRUE(held->WaitUntilHeld());
        bus->Unplug();
        reading.join();
        EXPECT_EQ(error, "The scanner is not connected.");
    }
    // Plugged in before the held command is let go, so that its late answer falls into the new
    // connection, the case in which it could be taken for an answer to the second host.
    bus->Plug();
    held->LetGo(); // the device ends the command of the host that has gone
    StiTransport second(KvNames());
    ASSERT_TRUE(second.Open());
    ByteBuffer inquiry(36);
    // An inquiry comes first because it has data: leftovers of the 4096-byte read would show up in
    // its 36 bytes or upset its status.
    EXPECT_EQ(ErrorOf([&] { second.Read(CommandBlock(Cdb6{0x12, 0, 0, 0, 36, 0}), inquiry); }), "(no error)");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&inquiry[8]), 13), "NORVALE KV-70");
    EXPECT_EQ(ErrorOf([&] { second.Execute(kTestUnitReady); }), "(no error)");
}

// The endpoints of a device plugged in again carry the host's first wrapper before the
// device has been told of its configuration (the gadget reads that event on another
// thread): the wrapper waits for it and is answered.
TEST_F(UsbPath, AWrapperThatComesBeforeTheConfigurationIsToldIsAnsweredAfterIt)
{
    // Two seconds, well above the 300 ms for which the configuration is held back below, so the
    // wrapper can wait without timing out.
    ASSERT_TRUE(SettingsStore::WriteInt("General", "DeviceReplyTimeout", 2));
    bus->Unplug();
    // Plugged in without telling the device of its configuration; Configure does that later.
    bus->Plug(false);
    // Stays as it is if the transport cannot be opened, which tells that failure apart from a
    // failed command.
    std::string error = "(not run)";
    std::thread command([&] {
        StiTransport transport(KvNames());
        if (transport.Open())
            error = ErrorOf([&] { transport.Execute(kTestUnitReady); });
    });
    // Time for the other thread to open the scanner and send its wrapper while the device still
    // knows of no configuration.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bus->Configure();
    command.join();
    EXPECT_EQ(error, "(no error)");
}

// Whatever the gadget framework says ends the host's configuration lets another handle
// have the device (and with it the state file) while the cable is out.
TEST(UsbCommandServerEvents, EveryEventThatEndsTheConfigurationGivesUpTheDevice)
{
    using Event = UsbCommandServer::FunctionEvent;
    // Each event is paired with whether it must free the device. Suspend and resume leave the
    // configuration in place, so the host keeps the device through them.
    for (const auto& [event, given] : std::vector<std::pair<Event, bool>>{
             {Event::Disable, true},
             {Event::Unbind, true}, // a disable not yet read is dropped when the unbind is queued
             {Event::Bind, true},   // and when a bind is
             {Event::Suspend, false},
             {Event::Resume, false},
         }) {
        SCOPED_TRACE(int(event));
        auto escape = std::make_shared<EscapeServer>(std::make_shared<FakeEscapeDevice>());
        UsbCommandServer server(escape);
        // Enabling is what takes the device for the USB host; the check with a lock time of 0
        // confirms it before the event under test, as otherwise a lock gained afterwards would
        // prove nothing.
        server.OnEvent(Event::Enable);
        EscapeServer::Session other;
        ASSERT_EQ(escape->Open("fake-1", other), kS_OK);
        ASSERT_EQ(escape->Lock(other, 0), kWAIT_TIMEOUT) << "the configured host has the device";
        server.OnEvent(event);
        EXPECT_EQ(escape->Lock(other, 0) == kS_OK, given);
        escape->Close(other);
    }
}

// The device side's own recovery: a wrapper that is none halts both endpoints until the
// host's reset; one the device cannot take gets a phase error.
TEST_F(UsbPath, TheDeviceWaitsForTheResetAfterAnInvalidWrapperAndAnswersAPhaseError)
{
    // Works on the bare link, below the USB layer, to send wrappers that the layer itself would
    // not and to take each recovery step alone.
    std::unique_ptr<UsbDeviceLink> link;
    ASSERT_EQ(bus->Open(bus->Devices(UsbProtocol::kVendorId).at(0), link), UsbStatus::Ok);
    ASSERT_EQ(link->ClaimInterface(), UsbStatus::Ok);
    size_t done = 0;
    const std::vector<uint8_t> garbage(20, 0x55);
    // 20 bytes without the signature, where a wrapper has 31. The transfer itself succeeds; the
    // refusal shows only afterwards, as a stall on both endpoints.
    ASSERT_EQ(link->BulkOut(garbage.data(), garbage.size(), done, 1000), UsbStatus::Ok);
    uint8_t csw[UsbProtocol::kCswSize] = {};
    EXPECT_EQ(link->BulkIn(csw, sizeof csw, done, 1000), UsbStatus::Stall);

    UsbProtocol::CommandWrapper cbw;
    cbw.tag = 7;
    cbw.blockLength = 6; // TEST UNIT READY
    uint8_t wrapper[UsbProtocol::kCbwSize];
    UsbProtocol::EncodeCommandWrapper(cbw, wrapper);
    EXPECT_EQ(link->BulkOut(wrapper, sizeof wrapper, done, 1000), UsbStatus::Stall);
    // Clearing the halts alone is not enough: the device still waits for the reset, and
    // halts both again (the halt of the in endpoint comes once it has taken the wrapper).
    ASSERT_EQ(link->ClearHalt(false), UsbStatus::Ok);
    ASSERT_EQ(link->ClearHalt(true), UsbStatus::Ok);
    ASSERT_EQ(link->BulkOut(wrapper, sizeof wrapper, done, 1000), UsbStatus::Ok);
    EXPECT_EQ(link->BulkIn(csw, sizeof csw, done, 1000), UsbStatus::Stall);

    // The reset makes the device ready for a wrapper again but leaves the halts to the host, so
    // both are cleared before the same wrapper is sent once more.
    ASSERT_EQ(link->Control(UsbProtocol::kRequestTypeClassOut, UsbProtocol::kRequestBulkOnlyReset, 0, nullptr,
                            0, done, 1000),
              UsbStatus::Ok);
    ASSERT_EQ(link->ClearHalt(true), UsbStatus::Ok);
    ASSERT_EQ(link->ClearHalt(false), UsbStatus::Ok);
    ASSERT_EQ(link->BulkOut(wrapper, sizeof wrapper, done, 1000), UsbStatus::Ok);
    ASSERT_EQ(link->BulkIn(csw, sizeof csw, done, 1000), UsbStatus::Ok);
    UsbProtocol::StatusWrapper status;
    ASSERT_TRUE(UsbProtocol::DecodeStatusWrapper(csw, done, status));
    // The tag of the wrapper sent above, so this status answers that command and is not a leftover
    // of the refused ones.
    EXPECT_EQ(status.tag, 7u);
    EXPECT_EQ(status.status, UsbProtocol::kStatusGood);

    // A command block longer than the scanner takes, with data in: the data stage is
    // halted and the status says phase error.
    cbw.tag = 8;
    cbw.blockLength = 12;
    cbw.dataIn = true;
    cbw.dataLength = 64;
    UsbProtocol::EncodeCommandWrapper(cbw, wrapper);
    ASSERT_EQ(link->BulkOut(wrapper, sizeof wrapper, done, 1000), UsbStatus::Ok);
    uint8_t data[64];
    EXPECT_EQ(link->BulkIn(data, sizeof data, done, 1000), UsbStatus::Stall);
    // Only the in endpoint was halted, and the status comes through it, so it is cleared before
    // the status is read.
    ASSERT_EQ(link->ClearHalt(true), UsbStatus::Ok);
    ASSERT_EQ(link->BulkIn(csw, sizeof csw, done, 1000), UsbStatus::Ok);
    ASSERT_TRUE(UsbProtocol::DecodeStatusWrapper(csw, done, status));
    EXPECT_EQ(status.tag, 8u);
    EXPECT_EQ(status.status, UsbProtocol::kStatusPhaseError);
    // All 64 bytes that were asked for are still outstanding, as the data stage was halted before
    // any was sent.
    EXPECT_EQ(status.residue, 64u);
}

TEST_F(UsbPath, TheDeviceListNamesThePortAndSaysWhatAccessIsMissing)
{
    bus->AddForeignDevice();
    UsbStillImage layer(bus, kQuick);
    std::vector<StiDeviceInfo> devices;
    ASSERT_EQ(layer.GetDeviceList(devices), kS_OK);
    ASSERT_EQ(devices.size(), 1u) << "only the scanner, not the other device of the vendor";
    // The internal name is made from the port, which stays the same when the scanner is plugged in
    // again; the location also shows the device node, whose number changes with the address.
    EXPECT_EQ(devices[0].internalName, "usb:1-1");
    EXPECT_EQ(devices[0].friendlyName, "NORVALE KV-70 USB");
    EXPECT_EQ(devices[0].bus, "USB");
    EXPECT_EQ(devices[0].location, "USB port 1-1, /dev/bus/usb/001/003");
    EXPECT_EQ(devices[0].problem, "");

    // An open refused while udev sets the permissions is tried again.
    bus->DenyOpens(2);
    // Two opens are refused and the third works, all inside one CreateDevice call, so the caller
    // sees no error.
    std::unique_ptr<IStiDevice> sti;
    EXPECT_EQ(layer.CreateDevice("usb:1-1", sti), kS_OK);
    sti.reset();

    // A scanner that may not be used stays in the list with the reason in its problem field, so
    // the user learns what to change instead of finding nothing.
    bus->SetAccessible(false);
    ASSERT_EQ(layer.GetDeviceList(devices), kS_OK);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_THAT(devices[0].problem, HasSubstr("this user may not use /dev/bus/usb/001/003"));
    EXPECT_THAT(devices[0].problem, HasSubstr("70-toviktool.rules"));
    // The error tells a scanner that is there but barred from a name that is not on this bus. The
    // scanner's own name in the fake, "fake-1", is unknown here too.
    EXPECT_EQ(layer.CreateDevice("usb:1-1", sti), kE_ACCESSDENIED);
    EXPECT_EQ(layer.CreateDevice("usb:9-9", sti), kERROR_FILE_NOT_FOUND);
    EXPECT_EQ(layer.CreateDevice("fake-1", sti), kERROR_FILE_NOT_FOUND);
}

TEST_F(UsbPath, ArrivalsAndRemovalsIncludingAReEnumeration)
{
    UsbStillImage layer(bus, kQuick);
    EventRecorder events;
    // Events come for as long as the subscription is held; resetting it ends them.
    auto subscription = layer.SubscribeDeviceEvents(events.Callback());
    bus->Unplug();
    // Waiting for each event before the next change makes sure that the removal and the arrival
    // are noticed separately; the second round below leaves the wait out on purpose.
    ASSERT_TRUE(events.WaitForCount(1));
    bus->Plug();
    ASSERT_TRUE(events.WaitForCount(2));
    // Gone and back between two looks: the new address tells.
    bus->Unplug();
    bus->Plug();
    // Four in all: two from the first round and, from the quick change, a removal as well as an
    // arrival, although the port never looked empty to a layer that compares ports only.
    ASSERT_TRUE(events.WaitForCount(4));
    subscription.reset();
    EXPECT_EQ(events.Summary(),
              (std::vector<std::string>{"-usb:1-1 NORVALE KV-70 USB", "+usb:1-1 NORVALE KV-70 USB",
                                        "-usb:1-1 NORVALE KV-70 USB", "+usb:1-1 NORVALE KV-70 USB"}));
}

TEST_F(UsbPath, TheSocketAndUsbLayersSideBySide)
{
    auto inProcess = std::make_shared<FakeEscapeDevice>("NORVALE KV-30 USB", "fake-30");
    std::vector<std::unique_ptr<IStillImage>> layers;
    // This layer is served in process by an EscapeServer of its own, with a second scanner under
    // another name, so the two layers have nothing in common.
    layers.push_back(std::make_unique<VirtualStillImage>(std::make_shared<EscapeServer>(inProcess)));
    layers.push_back(std::make_unique<UsbStillImage>(bus, kQuick));
    StillImageSet set(std::move(layers));
    std::vector<StiDeviceInfo> devices;
    ASSERT_EQ(set.GetDeviceList(devices), kS_OK);
    ASSERT_EQ(devices.size(), 2u);
    // The list keeps the order in which the layers were put into the set.
    EXPECT_EQ(devices[0].internalName, "fake-30");
    EXPECT_EQ(devices[1].internalName, "usb:1-1");
    std::unique_ptr<IStiDevice> created;
    // The set finds the layer that knows the name; a name that none of them knows ends as not
    // found.
    EXPECT_EQ(set.CreateDevice("usb:1-1", created), kS_OK);
    EXPECT_EQ(set.CreateDevice("fake-30", created), kS_OK);
    EXPECT_EQ(set.CreateDevice("nobody", created), kERROR_FILE_NOT_FOUND);

    EventRecorder events;
    auto subscription = set.SubscribeDeviceEvents(events.Callback());
    inProcess->SetPresent(false);
    bus->Unplug();
    ASSERT_TRUE(events.WaitForCount(2));
    subscription.reset();
    // The two removals are reported by separate layers, so only their presence is checked and not
    // their order.
    EXPECT_THAT(events.Summary(), Contains("-usb:1-1 NORVALE KV-70 USB"));
    EXPECT_THAT(events.Summary(), Contains("-fake-30 NORVALE KV-30 USB"));
}

TEST(UsbSysfs, TheScannersOfTheVendorInPortOrder)
{
    const std::string root = ::testing::TempDir() + "usb-sysfs";
    const std::string devices = root + "/sys/bus/usb/devices";
    // Writes one device directory with a file for each attribute, each value ended by a newline as
    // in sysfs, which the scan has to strip.
    const auto device = [&](const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& files) {
        ::mkdir((devices + "/" + name).c_str(), 0755);
        for (const auto& [file, text] : files)
            std::ofstream(devices + "/" + name + "/" + file) << text << "\n";
    };
    // Starts from an empty tree, since an earlier run may have left one. Only the node directory
    // of bus 002 is made, so the scanner on bus 001 has no node.
    ASSERT_EQ(
        std::system(("rm -rf " + root + " && mkdir -p " + devices + " " + root + "/dev/bus/usb/002").c_str()),
        0);
    device("usb1", {{"idVendor", "1d6b"}, {"idProduct", "0002"}, {"busnum", "1"}, {"devnum", "1"}});
    // Written before 1-1 but expected after it: the result is ordered by port and not by the order
    // of creation.
    device("2-1.4", {{"idVendor", "3f1d"},
                     {"idProduct", "0030"},
                     {"busnum", "2"},
                     {"devnum", "7"},
                     {"product", "NORVALE KV-30 USB"},
                     {"manufacturer", "NORVALE"}});
    device("1-1", {{"idVendor", "3f1d"},
                   {"idProduct", "0070"},
                   {"busnum", "1"},
                   {"devnum", "12"},
                   {"product", "NORVALE KV-70 USB"},
                   {"serial", "A123"}});
    // An interface, not a device: it has no vendor id and must be passed over.
    device("1-1:1.0", {{"bInterfaceClass", "ff"}});
    device("1-2", {{"idVendor", "046d"}, {"idProduct", "c52b"}, {"busnum", "1"}, {"devnum", "3"}});
    // The right vendor, but a product id that is no hexadecimal number; the entry is skipped and
    // the scan goes on.
    device("1-3", {{"idVendor", "3f1d"}, {"idProduct", "zz"}, {"busnum", "1"}, {"devnum", "4"}});
    std::ofstream(root + "/dev/bus/usb/002/007") << "";

    const std::vector<UsbDeviceEntry> found = ScanUsbDevices(root + "/sys", root + "/dev", 0x3F1D);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].port, "1-1");
    EXPECT_EQ(found[0].productId, 0x0070);
    // The ids are read as hexadecimal and the device number as decimal. Bus 1 and device 12 give
    // the node 001/012, each number padded to three digits.
    EXPECT_EQ(found[0].address, 12);
    EXPECT_EQ(found[0].product, "NORVALE KV-70 USB");
    EXPECT_EQ(found[0].serial, "A123");
    EXPECT_EQ(found[0].node, root + "/dev/bus/usb/001/012");
    EXPECT_FALSE(found[0].accessible) << "no node";
    EXPECT_EQ(found[1].port, "2-1.4");
    EXPECT_EQ(found[1].manufacturer, "NORVALE");
    EXPECT_EQ(found[1].node, root + "/dev/bus/usb/002/007");
    EXPECT_TRUE(found[1].accessible);
}

// The command blocks that reach the virtual scanner are the same over USB as in process.
TEST(UsbTrace, TheSameCommandBlocksAsInProcess)
{
    // Runs the same commands against a fresh virtual scanner, over the bus or in process, and
    // leaves the blocks that reached it in the trace file.
    const auto run = [](bool usb, const std::string& trace) {
        VirtualScannerOptions options;
        options.traceFile = trace;
        options.reconnectDelayMs = 0;
        VirtualScanner scanner(options);
        auto server = std::make_shared<EscapeServer>(MakeVirtualScannerDevice(scanner));
        std::shared_ptr<fakeusb::Bus> bus;
        if (usb) {
            bus = std::make_shared<fakeusb::Bus>(server);
            bus->Start();
            UseBus(bus);
        } else {
            UseEscapeServer(server);
        }
        {
            // The transport lives in a scope of its own, so that it is closed before the provider
            // is taken away and the bus is stopped.
            StiTransport transport(KvNames());
            EXPECT_TRUE(transport.Open());
            ByteBuffer inquiry(36);
            transport.Read(CommandBlock(Cdb6{0x12, 0, 0, 0, 36, 0}), inquiry);
            transport.Execute(kTestUnitReady);
            ByteBuffer flash(1024); // read flash at 0x10000
            // Bytes 2 to 5 hold the address, 0x00010000, and bytes 6 to 8 the length, 0x000400,
            // which is the 1024 bytes of the buffer.
            transport.Read(CommandBlock(Cdb10{0x2E, 0, 0, 0x01, 0, 0, 0, 0x04, 0, 0}), flash);
            // A block the scanner rejects, so that the fetching of its sense data is part of the
            // comparison too.
            EXPECT_NE(ErrorOf([&] {
                          transport.Execute(CommandBlock(Cdb6{0xE5, 0, 0, 0, 0, 0}));
                      }),
                      "(no error)");
        }
        SetStillImageProvider(nullptr);
        if (bus)
            bus->Stop();
    };
    const std::string inProcess = ::testing::TempDir() + "trace-in-process.jsonl";
    const std::string overUsb = ::testing::TempDir() + "trace-usb.jsonl";
    // Traces of an earlier run are removed first, so that their blocks cannot be counted with the
    // new ones.
    std::remove(inProcess.c_str());
    std::remove(overUsb.c_str());
    run(false, inProcess);
    run(true, overUsb);
    const auto blocks = [](const std::string& path) { return Trace::Read(path).Cdbs(); };
    const std::vector<std::string> expected = blocks(inProcess);
    // Without this lower limit two empty traces would be equal and the comparison below would
    // pass.
    EXPECT_GE(expected.size(), 5u) << "inquiry, test unit ready, read, the rejected block and its sense";
    EXPECT_EQ(blocks(overUsb), expected);
}

} // namespace
