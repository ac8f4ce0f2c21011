/*
 * Checks how EscapeServer passes requests from client sessions to one device, first by calling it
 * directly and then through the still-image client layers in the same process. The direct tests
 * build raw request blocks and compare result code, byte count, out area and the last command the
 * fake device saw. A session belongs to one presence of the device on the bus: after the device
 * has left, the session stays unusable, its lock is gone, and the client has to open a new one.
 * The in-process tests register the server as provider before opening the transport and close the
 * transport before removing the registration.
 */
#include "DeviceLink/CmdError.h"
#include "DeviceLink/StillImage/StiLib.h"
#include "DeviceLink/StillImage/StiTransport.h"
#include "SimLink/VirtualStillImage.h"
#include "Support/FakeEscapeDevice.h"
#include "Support/StillImageTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using namespace sti_test;
using ::testing::ElementsAre;

namespace {

class EscapeServerTest : public ::testing::Test {
protected:
    // The size of the out vector is the capacity offered to the server. The vector is never
    // resized, so the number of bytes filled in is known only from actual.
    HRESULT Escape(uint32_t code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint32_t* actual)
    {
        return server->Escape(session, code, in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()),
                              actual);
    }
    // A fatal failure here keeps the test body from running with a session that was never opened.
    void SetUp() override { ASSERT_EQ(server->Open("fake-1", session), kS_OK); }

    // Shared with the server, so a test can change the device's presence and see which commands
    // reached it.
    std::shared_ptr<FakeEscapeDevice> device = std::make_shared<FakeEscapeDevice>();
    std::shared_ptr<EscapeServer> server = std::make_shared<EscapeServer>(device);
    EscapeServer::Session session;
};

TEST_F(EscapeServerTest, CommandEscapeBuildsStatusBlockAndDataArea)
{
    // 68 bytes of status block come first and the data follows, here 36 bytes, 104 in all. The
    // 0xEE fill makes untouched bytes recognisable.
    std::vector<uint8_t> out(68 + 36, 0xEE);
    uint32_t actual = 0;
    ASSERT_EQ(Escape(1, CommandRequest(1, {0x12, 0, 0, 0, 36, 0}, 36), out, &actual), kS_OK);
    EXPECT_EQ(actual, 68u + 36u);
    EXPECT_EQ(StiEscape::GetU32(out.data()), 1u);
    // INQUIRY data holds the vendor name from byte 8, so it starts at 68 + 8 = 76 in the out area.
    EXPECT_EQ(std::string(out.begin() + 68 + 8, out.begin() + 68 + 15), "NORVALE");
    EXPECT_THAT(device->LastCdb(), ElementsAre(0x12, 0, 0, 0, 36, 0));

    // A check condition: first word 0, and the device keeps its sense for REQUEST SENSE.
    std::vector<uint8_t> status(72, 0xEE);
    // The escape itself succeeds although the device rejects the command; the failure is visible
    // only in the first word of the status block.
    ASSERT_EQ(Escape(1, CommandRequest(0, {0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0), status, &actual), kS_OK);
    EXPECT_EQ(StiEscape::GetU32(status.data()), 0u);
    EXPECT_EQ(actual, 68u);
    EXPECT_EQ(status[68], 0xEE) << "the data area of a no-data command is left alone";
    EXPECT_THAT(device->LastCdb().size(), 10u);
    std::vector<uint8_t> sense(68 + 14, 0);
    ASSERT_EQ(Escape(1, CommandRequest(1, {0x03, 0, 0, 0, 14, 0}, 14), sense, &actual), kS_OK);
    // In SCSI sense data byte 2 carries the sense key, 5 for an illegal request, and byte 12 the
    // additional code, 0x20 for an invalid operation code.
    EXPECT_EQ(sense[68 + 2], 0x05);
    EXPECT_EQ(sense[68 + 12], 0x20);
}

TEST_F(EscapeServerTest, WriteDataComesFromTheRequestBlock)
{
    std::vector<uint8_t> data(1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    std::vector<uint8_t> out(72);
    uint32_t actual = 0;
    // Bytes 6 to 8 of the command are the length, high byte first: 0, 4, 0 is 4 * 256 = 1024. It
    // agrees with the length in the request block.
    ASSERT_EQ(Escape(1, CommandRequest(2, {0x3B, 0, 0, 0, 0, 0, 0, 4, 0, 0}, 1024, data), out, &actual),
              kS_OK);
    std::vector<uint8_t> back(68 + 1024);
    ASSERT_EQ(Escape(1, CommandRequest(1, {0x3C, 0, 0, 0, 0, 0, 0, 4, 0, 0}, 1024), back, &actual), kS_OK);
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 68, back.end()), data);

    // A write of up to 4 bytes travels inside the 28-byte block.
    ASSERT_EQ(Escape(1, CommandRequest(2, {0x3B, 0, 0, 0, 0, 0, 0, 0, 3, 0}, 3, {9, 8, 7}), out, &actual),
              kS_OK);
    std::vector<uint8_t> small(72);
    ASSERT_EQ(Escape(1, CommandRequest(1, {0x3C, 0, 0, 0, 0, 0, 0, 0, 3, 0}, 3), small, &actual), kS_OK);
    EXPECT_THAT(std::vector<uint8_t>(small.begin() + 68, small.begin() + 71), ElementsAre(9, 8, 7));
    // 68 + 3 = 71, one less than the space offered, so actual must report the bytes used and not
    // the capacity.
    EXPECT_EQ(actual, 71u);
}

TEST_F(EscapeServerTest, MalformedRequestsAreRefusedBeforeTheDevice)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> in;
        uint32_t outSize;
    } cases[] = {
        {"block too short", std::vector<uint8_t>(20, 0), 72},
        {"no command block", CommandRequest(0, {}, 0), 72},
        {"command block of 11 bytes", CommandRequest(0, std::vector<uint8_t>(10, 0), 0), 72},
        {"unknown direction", CommandRequest(3, {0, 0, 0, 0, 0, 0}, 0), 72},
        {"write data missing", CommandRequest(2, {0x3B, 0, 0, 0, 0, 0}, 100), 72},
        {"out area too small for the read", CommandRequest(1, {0x12, 0, 0, 0, 36, 0}, 36), 72},
        {"out area shorter than a status block", CommandRequest(0, {0, 0, 0, 0, 0, 0}, 0), 60},
    };
    // The table entries are addressed by position, so keep these indices in step with its order.
    // This one starts as a valid 10-byte command; only the length in the request is raised to 11.
    cases[2].in[14] = 11;
    // The request still announces 100 bytes of write data but is cut to 60 bytes altogether.
    cases[4].in.resize(60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out(c.outSize);
        uint32_t actual = 0;
        // The out area is checked as well: a 36-byte read needs 68 + 36 = 104 bytes and gets 72,
        // and 60 bytes cannot even hold the status block.
        EXPECT_EQ(Escape(1, c.in, out, &actual), kE_INVALIDARG);
    }
    EXPECT_EQ(device->Commands(), 0);
    std::vector<uint8_t> out(72);
    // An unknown escape code has its own result, distinct from that of a malformed request.
    EXPECT_EQ(Escape(9, {}, out, nullptr), kE_NOTIMPL);
}

TEST_F(EscapeServerTest, UsbCommandSequenceStartsAtOneAndCanBeSet)
{
    std::vector<uint8_t> value(4, 0);
    uint32_t actual = 0;
    ASSERT_EQ(Escape(2, {}, value, &actual), kS_OK);
    // The number travels as four bytes, low byte first.
    EXPECT_THAT(value, ElementsAre(1, 0, 0, 0));
    EXPECT_EQ(actual, 4u);
    std::vector<uint8_t> none;
    ASSERT_EQ(Escape(3, {2, 0, 0, 0}, none, &actual), kS_OK);
    ASSERT_EQ(Escape(2, {}, value, &actual), kS_OK);
    EXPECT_THAT(value, ElementsAre(2, 0, 0, 0));
    // The new value must come as four bytes; two are refused.
    EXPECT_EQ(Escape(3, {2, 0}, none, &actual), kE_INVALIDARG);
}

TEST_F(EscapeServerTest, LockIsExclusiveAndWaitsForRelease)
{
    EscapeServer::Session other;
    ASSERT_EQ(server->Open("fake-1", other), kS_OK);
    ASSERT_EQ(server->Lock(session, 0), kS_OK);
    EXPECT_EQ(server->Lock(session, 0), kS_OK) << "the holder may lock again";
    // The second session waits its 100 ms and gives up, leaving the holder's lock as it was.
    EXPECT_EQ(server->Lock(other, 100), kWAIT_TIMEOUT);
    // Only the holder can unlock.
    EXPECT_EQ(server->Unlock(other), kERROR_NOT_LOCKED);

    // Unlocks from another thread while the main thread is already waiting, so the wait has to be
    // woken and not just succeed at once.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server->Unlock(session);
    });
    // The holder locked twice and unlocked once, and that is enough: locks are not counted.
    EXPECT_EQ(server->Lock(other, 5000), kS_OK);
    release.join();
    EXPECT_EQ(server->Lock(session, 50), kWAIT_TIMEOUT);
    // Closed without an unlock, to show that a client that goes away does not block the others.
    server->Close(other);
    EXPECT_EQ(server->Lock(session, 0), kS_OK) << "closing a handle releases its lock";
}

TEST_F(EscapeServerTest, HandlesGoStaleWhenTheDeviceLeavesTheBus)
{
    ASSERT_EQ(server->Lock(session, 0), kS_OK);
    device->SetPresent(false);
    std::vector<uint8_t> out(72);
    uint32_t actual = 0;
    EXPECT_EQ(Escape(1, CommandRequest(0, {0, 0, 0, 0, 0, 0}, 0), out, &actual), kERROR_DEVICE_NOT_CONNECTED);
    EscapeServer::Session fresh;
    EXPECT_EQ(server->Open("fake-1", fresh), kERROR_DEVICE_NOT_CONNECTED);
    // The device is back, but the old session belongs to the earlier presence and must not start
    // working again.
    device->SetPresent(true);
    EXPECT_EQ(Escape(1, CommandRequest(0, {0, 0, 0, 0, 0, 0}, 0), out, &actual), kERROR_DEVICE_NOT_CONNECTED)
        << "a handle of an earlier generation stays stale";
    EXPECT_EQ(server->Lock(session, 0), kERROR_DEVICE_NOT_CONNECTED);
    ASSERT_EQ(server->Open("fake-1", fresh), kS_OK);
    EXPECT_EQ(server->Lock(fresh, 0), kS_OK) << "the lock of the old handle died with it";
    // An unknown name is told apart from a known device that is off the bus.
    EXPECT_EQ(server->Open("fake-2", fresh), kERROR_FILE_NOT_FOUND);
}

class InProcessTest : public ::testing::Test {
protected:
    // The transport member is constructed before this runs, so it must not be opened until the
    // server is registered.
    void SetUp() override { UseEscapeServer(server); }
    void TearDown() override
    {
        // Closed while the server is still registered, so that its session and lock are given back
        // first.
        transport.Close();
        SetStillImageProvider(nullptr);
    }
    std::shared_ptr<FakeEscapeDevice> device = std::make_shared<FakeEscapeDevice>();
    std::shared_ptr<EscapeServer> server = std::make_shared<EscapeServer>(device);
    StiTransport transport{KvNames()};
};

TEST_F(InProcessTest, TransportTalksToTheDevice)
{
    ASSERT_TRUE(transport.Open());
    EXPECT_EQ(transport.OpenedDeviceName(), "STI\\NORVALE KV-70 USB");
    EXPECT_TRUE(transport.CommandSequence());

    ByteBuffer inquiry(36);
    transport.Read(CommandBlock(Cdb6{0x12, 0, 0, 0, 36, 0}), inquiry);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inquiry.Data()) + 8, 10), "NORVALE KV");

    ExpectMegabyteRoundTripAndErrorText(transport);
    // The error check just before ends with REQUEST SENSE for 14 bytes, sent by the transport
    // itself after the failure. The next helper sends more commands, so this must be looked at
    // now.
    EXPECT_THAT(device->LastCdb(), ElementsAre(0x03, 0, 0, 0, 0x0E, 0));
    ExpectShortReadKeepsThePresetRest(transport);
}

TEST_F(InProcessTest, SecondTransportIsLockedOut)
{
    ASSERT_TRUE(transport.Open());
    CStiLib* lib = nullptr;
    ASSERT_EQ(CStiLib::CreateInstance(nullptr, &lib), kS_OK);
    CStiDevice* second = nullptr;
    // Creating the second device works while the first is in use. What keeps it out is the lock
    // that the transport takes in Open.
    ASSERT_EQ(lib->CreateDevice("fake-1", &second), kS_OK);
    EXPECT_EQ(second->LockDevice(100), kWAIT_TIMEOUT);
    transport.Close();
    EXPECT_EQ(second->LockDevice(100), kS_OK);
    second->Release();
    lib->Release();
}

TEST_F(InProcessTest, DeviceThatLeftTheBusFailsUntilReopened)
{
    ASSERT_TRUE(transport.Open());
    device->SetPresent(false);
    EXPECT_THROW(transport.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0})), CCmdError);
    // The result is the number of devices found, 0 while it is away and 1 once it is back.
    EXPECT_EQ(transport.RescanBus(), 0) << "no device on the bus";
    device->SetPresent(true);
    EXPECT_EQ(transport.RescanBus(), 1);
    // No Open is called in between: the rescan itself has replaced the stale session.
    EXPECT_NO_THROW(transport.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0})));
}

TEST_F(InProcessTest, PresenceChangesBecomeDeviceEvents)
{
    VirtualStillImage sti(server);
    EventRecorder events;
    auto subscription = sti.SubscribeDeviceEvents(events.Callback());
    std::vector<StiDeviceInfo> devices;
    device->SetPresent(false);
    ASSERT_EQ(sti.GetDeviceList(devices), kS_OK);
    EXPECT_TRUE(devices.empty());
    device->SetPresent(true);
    // Waits for the count, since the events need not have arrived when SetPresent returns.
    ASSERT_TRUE(events.WaitForCount(2));
    EXPECT_THAT(events.Summary(), ElementsAre("-fake-1 NORVALE KV-70 USB", "+fake-1 NORVALE KV-70 USB"));
    ASSERT_EQ(sti.GetDeviceList(devices), kS_OK);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].friendlyName, "NORVALE KV-70 USB");
    subscription.reset();
    device->SetPresent(false);
    // Gives a late event time to arrive; without the pause the count could be read too early and
    // pass by luck.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(events.Events().size(), 2u) << "no events after the subscription ended";
}

} // namespace
