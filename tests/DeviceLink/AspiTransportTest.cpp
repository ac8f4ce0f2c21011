/*
 * Checks how the transport finds a scanner through the SCSI generic layer, sends it commands and
 * turns failures into CCmdError. A fake bus stands in for the driver: a test places handlers at
 * host, channel, target and lun, and Open() sends a test unit ready and an inquiry to the
 * positions it scans. The inquiry is compared with the candidate names, and the first match stays
 * open for Read, Write and Execute. The bus records what reaches it, so most checks compare that
 * record with the expected order. Devices are called sg0, sg1 and so on in the order they were
 * added, and a time-out setting is written before the transport is created.
 */
#include "DeviceLink/Aspi/AspiTransport.h"
#include "Base/SettingsStore.h"
#include "Bytes/BigEndian.h"
#include "DeviceLink/Aspi/AspiRequest.h"
#include "DeviceLink/CmdError.h"
#include "DeviceLink/StillImage/StiEscape.h"
#include "Support/FakeScsiGeneric.h"
#include "Support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using ::testing::ElementsAre;

namespace {

// None of these has the "ASPI\" prefix, so a transport given only this list scans the whole range
// and opens nothing.
const std::vector<std::string> kStillImageNames = {"STI\\NORVALE TOVIK USB", "STI\\NORVALE KV-70 USB",
                                                   "STI\\NORVALE KV-30 USB"};
const std::vector<uint8_t> kTur = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Byte 4 is the allocation length, 0x24 = 36: the standard inquiry data up to and including the
// revision.
const std::vector<uint8_t> kInquiry = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
// Exactly 28 characters, laid out as inquiry bytes 8 to 35: vendor in 8, product in 16, revision
// in 4. The blanks are part of the fields and must keep their number.
const std::string kScannerName = "NORVALE KV-70           1.05";

DeviceNameSource Names(std::vector<std::string> names)
{
    // The list is captured by value because the source is called long after this function has
    // returned. An index outside it gives an empty name.
    return [names](int i) { return (i >= 0 && size_t(i) < names.size()) ? names[size_t(i)] : std::string(); };
}

std::vector<std::string> WithAspi(const std::string& name)
{
    // The ASPI name comes last, at index 3, so a match shows that the entries before it were
    // passed over.
    std::vector<std::string> names = kStillImageNames;
    names.push_back("ASPI\\" + name);
    return names;
}

// device name and operation code of every request
std::vector<std::string> Trail(const std::vector<fake::SgCall>& calls)
{
    std::vector<std::string> trail;
    for (const auto& call : calls) {
        char op[8];
        std::snprintf(op, sizeof op, "%02X", call.cdb.empty() ? 0 : call.cdb[0]);
        trail.push_back(call.device + " " + op);
    }
    return trail;
}

// Answers the inquiry like InquiryOnly and every other command with `outcome`.
fake::SgHandler InquiryThen(const std::string& name, const SgOutcome& outcome)
{
    // Both the inquiry handler and the outcome are copied into the lambda, which the bus calls
    // after this function has ended.
    auto inquiry = fake::InquiryOnly(name);
    return [inquiry, outcome](const SgRequest& request) {
        return request.cdb[0] == 0x12 ? inquiry(request) : outcome;
    };
}

class AspiTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new directory for each test keeps a time-out written by one test from reaching the
        // next.
        m_settings = TestEnvironment::MakeTempDir("aspi-settings") + "/toviktool.toml";
        SettingsStore::SetFile(m_settings);
    }
    // The settings file is set through a static call and outlives the fixture, so it has to be
    // released here.
    void TearDown() override { SettingsStore::SetFile(""); }

    AspiTransport& Transport(std::vector<std::string> names)
    {
        // A second call destroys the transport made before, and references to that one become
        // invalid. The bus is shared, so its record survives.
        transport = std::make_unique<AspiTransport>(Names(std::move(names)), bus);
        return *transport;
    }

    // The scanner answers the inquiry at host 0, target 0 and fails the rest as given.
    AspiTransport& OpenOnScript(const SgOutcome& outcome)
    {
        bus->hosts = {0};
        // Test unit ready gets the failing outcome as well. Open() succeeds all the same, because
        // only the inquiry decides.
        bus->Add(0, 0, 0, 0, InquiryThen(kScannerName, outcome));
        AspiTransport& aspi = Transport(WithAspi("NORVALE KV-70"));
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns a reference.
        EXPECT_TRUE(aspi.Open());
        return aspi;
    }

    std::string m_settings;
    std::shared_ptr<fake::ScsiBus> bus = std::make_shared<fake::ScsiBus>();
    std::unique_ptr<AspiTransport> transport;
};

TEST_F(AspiTransportTest, ScanVisitsTheSevenBySevenPositionsInOrderAndFindsNothingWithStillImageNames)
{
    // eight hosts: adapter ids 0..7 stand for host numbers 0, 3, 9, 12, 20, 21, 22, 30
    bus->hosts = {0, 3, 9, 12, 20, 21, 22, 30};
    bus->Add(22, 0, 6, 0, fake::InquiryOnly(kScannerName)); // sg0: adapter 6, target 6, the last position
    bus->Add(0, 0, 0, 0, fake::InquiryOnly(kScannerName));  // sg1: 0:0
    bus->Add(0, 0, 0, 1, fake::InquiryOnly(kScannerName));  // sg2: lun 1 is never asked
    bus->Add(9, 1, 2, 0, fake::InquiryOnly(kScannerName));  // sg3: 2:2 on channel 1
    bus->Add(9, 0, 2, 0, fake::InquiryOnly(kScannerName));  // sg4: 2:2 on channel 0 comes first
    bus->Add(3, 0, 6, 0, fake::InquiryOnly(kScannerName));  // sg5: 1:6
    bus->Add(0, 0, 7, 0, fake::InquiryOnly(kScannerName));  // sg6: target 7 lies outside the scan
    bus->Add(30, 0, 0, 0, fake::InquiryOnly(kScannerName)); // sg7: adapter 7 lies outside the scan

    // With no matching name the scan cannot stop early, so the record shows every position it
    // asks.
    AspiTransport& aspi = Transport(kStillImageNames);
    EXPECT_FALSE(aspi.Open());
    EXPECT_EQ(aspi.HostAdapterId(), -1);
    EXPECT_EQ(aspi.TargetId(), -1);
    // All eight hosts are counted, although the scan goes only as far as adapter 6.
    EXPECT_EQ(aspi.AdapterCount(), 8);
    const auto calls = bus->Calls();
    // Adapters form the outer loop and targets the inner one: 0:0, 1:6, 2:2, 6:6. The order in
    // which devices were added plays no part, which is why sg0 comes last.
    EXPECT_THAT(Trail(calls),
                ElementsAre("sg1 00", "sg1 12", "sg5 00", "sg5 12", "sg4 00", "sg4 12", "sg0 00", "sg0 12"));
    // Calls come in pairs, the test unit ready at even indexes and its inquiry right after.
    for (size_t i = 0; i < calls.size(); i += 2) {
        EXPECT_EQ(calls[i].cdb, kTur);
        EXPECT_EQ(calls[i].direction, SgDirection::None);
        EXPECT_EQ(calls[i].dataLength, 0u);
        EXPECT_EQ(calls[i + 1].cdb, kInquiry);
        EXPECT_EQ(calls[i + 1].direction, SgDirection::In);
        EXPECT_EQ(calls[i + 1].dataLength, 36u);
        EXPECT_EQ(calls[i + 1].senseLength, 32) << "room for descriptor-format sense";
        EXPECT_EQ(calls[i + 1].timeoutMs, AspiTransport::kScanTimeoutMs);
    }
    EXPECT_EQ(bus->LiveDevices(), 0) << "every device of the scan is closed again";
}

TEST(AspiCandidate, MatchesTheInquiryBytesFromByteEightOverItsLength)
{
    uint8_t inquiry[36];
    // The first eight bytes are not part of the comparison. The name starts at byte 8, which
    // leaves 36 - 8 = 28 bytes to match.
    std::memset(inquiry, 0, 8);
    std::memcpy(inquiry + 8, kScannerName.data(), 28);
    // The text after "ASPI\" has to be a prefix of those 28 bytes, compared exactly. "NORVALE
    // KV-70" fails at inquiry byte 16, where its second blank meets the K. A name of 29 characters
    // fails even if the first 28 agree.
    struct Case {
        std::string candidate;
        bool matches;
    } cases[] = {
        {"ASPI\\NORVALE KV-70", true},
        {"ASPI\\NORVALE ", true},
        {"ASPI\\NORVALE KV-70           ", true}, // the blanks of the product field count
        {"ASPI\\" + kScannerName, true},          // all 28 bytes
        {"ASPI\\" + kScannerName + " ", false},   // one byte past the inquiry data
        {"ASPI\\NORVALE  KV-70", false},          // one blank too many
        {"ASPI\\NORVALE KV-30", false},
        {"ASPI\\norvale KV-70", false},
        {"aspi\\NORVALE KV-70", false},
        {"STI\\NORVALE KV-70", false},
        {"NORVALE KV-70", false},
        {"ASPI\\", false}, // names no device
        {"ASPI", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AspiTransport::CandidateMatches(c.candidate, inquiry, sizeof inquiry), c.matches)
            << c.candidate;
}

TEST_F(AspiTransportTest, OpenKeepsThePositionAndTheNameOfTheMatchingDevice)
{
    bus->hosts = {2, 5};
    bus->Add(2, 0, 1, 0, fake::InquiryOnly("ACME    DISK            0001")); // sg0: 0:1
    bus->Add(5, 0, 3, 0, fake::InquiryOnly(kScannerName));                   // sg1: 1:3
    bus->Add(5, 0, 4, 0, fake::InquiryOnly(kScannerName));                   // sg2: never reached
    // The disk at 0:1 answers correctly but bears another name, so the scan must go on to the next
    // adapter.
    AspiTransport& aspi = Transport(WithAspi("NORVALE KV-70"));
    ASSERT_TRUE(aspi.Open());
    EXPECT_EQ(aspi.HostAdapterId(), 1);
    EXPECT_EQ(aspi.TargetId(), 3);
    // The name kept is the candidate without its prefix, not the padded text of the inquiry.
    EXPECT_EQ(aspi.OpenedDeviceName(), "NORVALE KV-70");
    EXPECT_EQ(bus->LiveDevices(), 1);

    aspi.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0}));
    const auto calls = bus->Calls();
    // The final "sg1 00" is the Execute above. The scan itself ended with the inquiry of sg1, so
    // sg2 does not appear.
    EXPECT_THAT(Trail(calls), ElementsAre("sg0 00", "sg0 12", "sg1 00", "sg1 12", "sg1 00"));
    // Once open, commands run with the configured time-out, here the default, instead of the one
    // for the scan.
    EXPECT_EQ(calls.back().timeoutMs, AspiTransport::kDefaultTimeoutSeconds * 1000u);

    aspi.Close();
    EXPECT_EQ(aspi.HostAdapterId(), -1);
    EXPECT_EQ(aspi.OpenedDeviceName(), "");
    EXPECT_EQ(bus->LiveDevices(), 0);
    // Close() gives up the device, so a later command throws.
    EXPECT_THROW(aspi.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0})), CCmdError);
}

TEST_F(AspiTransportTest, ALayerOfOneDeviceShowsTheScanNothingElse)
{
    bus->hosts = {0};
    bus->Add(0, 0, 0, 0, fake::InquiryOnly(kScannerName)); // sg0
    bus->Add(0, 0, 1, 0, fake::InquiryOnly(kScannerName)); // sg1
    // Both devices would match. The wrapped layer hides sg0, so target 1 is found although 0:0
    // comes earlier in the scan.
    AspiTransport aspi(Names(WithAspi("NORVALE KV-70")), OnlyScsiGenericDevice(bus, "sg1"));
    ASSERT_TRUE(aspi.Open());
    EXPECT_EQ(aspi.TargetId(), 1);
    AspiTransport none(Names(WithAspi("NORVALE KV-70")), OnlyScsiGenericDevice(bus, ""));
    EXPECT_FALSE(none.Open());
    // These requests all come from the first transport; the second one saw no device and sent
    // nothing.
    EXPECT_THAT(Trail(bus->Calls()), ElementsAre("sg1 00", "sg1 12"));

    SetDefaultScsiGeneric(OnlyScsiGenericDevice(bus, "sg0"));
    // The default layer is taken when the transport is constructed. It is reset before Open(),
    // which still finds sg0 through the layer taken earlier. The reset also keeps the default from
    // leaking into other tests.
    AspiTransport byDefault(Names(WithAspi("NORVALE KV-70")));
    SetDefaultScsiGeneric(nullptr);
    ASSERT_TRUE(byDefault.Open());
    EXPECT_EQ(byDefault.TargetId(), 0);
}

TEST_F(AspiTransportTest, RejectedTestUnitReadyStillMatchesARejectedInquiryOrAFailedOpenIsSkipped)
{
    bus->hosts = {0};
    // 0:0 cannot be opened, 0:1 rejects the inquiry, 0:2 rejects the test unit ready
    bus->Add(0, 0, 0, 0, fake::InquiryOnly(kScannerName), EACCES);
    // Rejects both commands. The inquiry is still sent after the failed test unit ready, but
    // without its data there is nothing to compare.
    bus->Add(0, 0, 1, 0, [](const SgRequest& r) { return fake::CheckCondition(r, 5, 0x24, 0); });
    auto inquiry = fake::InquiryOnly(kScannerName);
    bus->Add(0, 0, 2, 0, [inquiry](const SgRequest& r) {
        // Key 6 with 0x29/0x01 is the unit attention a device reports after power-on. A scanner
        // that has just been switched on must still be found.
        return r.cdb[0] == 0x00 ? fake::CheckCondition(r, 6, 0x29, 0x01) : inquiry(r);
    });
    AspiTransport& aspi = Transport(WithAspi("NORVALE KV-70"));
    ASSERT_TRUE(aspi.Open());
    EXPECT_EQ(aspi.TargetId(), 2);
    // sg0 is missing because its open failed before a request could be sent.
    EXPECT_THAT(Trail(bus->Calls()), ElementsAre("sg1 00", "sg1 12", "sg2 00", "sg2 12"));
}

TEST_F(AspiTransportTest, NoHostsOrAListingFailure)
{
    // One transport is opened three times, so each Open() has to list hosts and devices afresh.
    AspiTransport& aspi = Transport(WithAspi("NORVALE KV-70"));
    EXPECT_FALSE(aspi.Open()); // no SCSI hosts: the scan finds nothing
    bus->hosts = {0};
    bus->Add(0, 0, 0, 0, fake::InquiryOnly(kScannerName));
    bus->listHostsError = EACCES;
    EXPECT_FALSE(aspi.Open());
    // Cleared so that the next failure comes from the device listing alone.
    bus->listHostsError = 0;
    bus->listDevicesError = EIO;
    EXPECT_FALSE(aspi.Open());
    EXPECT_TRUE(bus->Calls().empty());
}

TEST_F(AspiTransportTest, StatusImageOfAFailedRequestIsTheRequestBlock)
{
    // host 7 is adapter 1; every command but the inquiry is rejected with 5/0x24/0x00
    bus->hosts = {4, 7};
    auto inquiry = fake::InquiryOnly(kScannerName);
    // Only the plain inquiry passes. Test unit ready is rejected too, which does not keep Open()
    // from succeeding.
    bus->Add(7, 0, 5, 0, [inquiry](const SgRequest& r) {
        return r.cdb[0] == 0x12 && r.cdb[1] == 0 ? inquiry(r) : fake::CheckCondition(r, 5, 0x24, 0);
    });
    AspiTransport& scsi = Transport(WithAspi("NORVALE KV-70"));
    ASSERT_TRUE(scsi.Open());

    // The flag byte follows the method called, 0x48 for a read or an execute and 0x50 for a write.
    // The direction given to the driver also depends on the length: a read of 0 bytes goes out as
    // None.
    struct Case {
        const char* what;
        int kind; // 0 read, 1 write, 2 execute
        int32_t length;
        uint8_t flags;
        SgDirection direction;
    } cases[] = {
        {"read of 8", 0, 8, 0x48, SgDirection::In},
        {"write of 12", 1, 12, 0x50, SgDirection::Out},
        {"execute", 2, 0, 0x48, SgDirection::None},
        {"read of 0", 0, 0, 0x48, SgDirection::None},
    };
    // The same CDB serves all four rows, so the direction cannot have been taken from the
    // operation code.
    const Cdb10 cdb = {0x2A, 0x00, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes 0xA0 to 0xAB differ from each other, so lost or shifted data shows up in the
        // comparison with dataOut.
        std::vector<uint8_t> data(12);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(0xA0 + i);
        CCmdError error;
        try {
            if (c.kind == 0)
                scsi.Read(CommandBlock(cdb), data.data(), c.length);
            else if (c.kind == 1)
                scsi.Write(CommandBlock(cdb), data.data(), c.length);
            else
                scsi.Execute(CommandBlock(cdb));
            FAIL() << "no error";
        } catch (const CCmdError& e) {
            error = e;
        }
        const ByteBuffer& s = error.Status();
        // The block is a header of 48 bytes, 16 bytes for the CDB, 14 for sense data and 2 more
        // that stay zero: 80 in all.
        ASSERT_EQ(s.Size(), 80);
        EXPECT_EQ(s[0], 2);
        EXPECT_EQ(s[1], 4);
        // The adapter id is the index in the host list: host 7 is the second entry, hence 1. Bytes
        // 8 and 9 hold target 5 and lun 0.
        EXPECT_EQ(s[2], 1);
        EXPECT_EQ(s[3], c.flags);
        EXPECT_EQ(s[8], 5);
        EXPECT_EQ(s[9], 0);
        EXPECT_EQ(StiEscape::GetU32(s.Data() + 12), uint32_t(c.length));
        EXPECT_EQ(StiEscape::GetU32(s.Data() + 16), 0u);
        // The length of the sense area, then the length of the CDB.
        EXPECT_EQ(s[20], 14);
        EXPECT_EQ(s[21], 10);
        EXPECT_EQ(s[22], 0);    // host adapter status
        EXPECT_EQ(s[23], 0x02); // check condition
        EXPECT_EQ(StiEscape::GetU32(s.Data() + 24), 0u);
        EXPECT_EQ(std::vector<uint8_t>(s.Data() + 48, s.Data() + 58),
                  std::vector<uint8_t>(cdb.begin(), cdb.end()));
        // The CDB field is 16 bytes wide, so a command of 10 leaves six zeros behind it.
        EXPECT_EQ(std::vector<uint8_t>(s.Data() + 58, s.Data() + 64), std::vector<uint8_t>(6, 0));
        // Sense data starts at byte 64, which puts the key at 64 + 2 and the additional sense code
        // at 64 + 12.
        EXPECT_EQ(s[64], 0x70);
        EXPECT_EQ(s[66], 5);
        EXPECT_EQ(s[76], 0x24);
        EXPECT_EQ(s[78], 0) << "the sense area holds 14 bytes";
        EXPECT_EQ(error.ErrorText(), "Invalid cdb");

        const fake::SgCall call = bus->Calls().back();
        EXPECT_EQ(call.direction, c.direction);
        EXPECT_EQ(call.dataLength, uint32_t(c.length));
        EXPECT_EQ(call.dataOut, c.kind == 1 ? data : std::vector<uint8_t>());
    }
}

TEST_F(AspiTransportTest, SenseDecodesAsForTheStillImageBinding)
{
    struct Case {
        uint8_t sense2, asc, ascq;
        uint32_t information;
        const char* text;
    } cases[] = {
        {0x05, 0x20, 0x00, 0, "Invalid operation code"},  {0x05, 0x24, 0x01, 0, "Unknown error. 5-36-1"},
        {0x03, 0x80, 0x01, 0, "Scanner cover is open."},  {0x04, 0x80, 0x04, 0, "Scanner hardware problem."},
        {0x02, 0x04, 0x00, 0, "Unknown error."},          {0x06, 0x29, 0x01, 0, "Unknown error."},
        {0x25, 0x00, 0x00, 1000, "Unknown error. 5-0-0"}, // incorrect length with a residue
    };
    // Static, so the handler can read it without a capture and sees the case that is current when
    // the command arrives, not when the handler was added.
    static const Case* current = nullptr;
    // The device answers in the fixed form, or in the descriptor form (response code
    // 0x72: key, ASC, ASCQ in bytes 1 to 3, then an information descriptor and a stream
    // commands descriptor with the incorrect-length bit).
    static bool descriptorForm = false;
    auto inquiry = fake::InquiryOnly(kScannerName);
    bus->hosts = {0};
    bus->Add(0, 0, 0, 0, [inquiry](const SgRequest& r) {
        // Open() runs while current is still null, so its two commands have to be answered before
        // the pointer is used.
        if (r.cdb[0] == 0x12 || r.cdb[0] == 0x00)
            return inquiry(r);
        // 0xF0 is the fixed form 0x70 with the valid bit for the information field in bytes 3 to
        // 6. The 6 in byte 7 counts what follows the first eight bytes: 14 - 8.
        uint8_t fixed[14] = {0xF0,         0, current->sense2, 0, 0, 0, 0, 6, 0, 0, 0, 0, current->asc,
                             current->ascq};
        BigEndian::PutLong(fixed + 3, current->information);
        // The descriptor form splits what the fixed form keeps in byte 2: 0x25 becomes key 5 in
        // byte 1 and the flag 0x20 in the last byte. The 16 in byte 7 is the length after the
        // header, 24 - 8.
        uint8_t descriptor[24] = {0x72,
                                  uint8_t(current->sense2 & 0x0F),
                                  current->asc,
                                  current->ascq,
                                  0,
                                  0,
                                  0,
                                  16,
                                  0x00,
                                  0x0A,
                                  0x80,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0x04,
                                  0x02,
                                  0,
                                  uint8_t(current->sense2 & 0xE0)};
        // The information field is eight bytes wide, 12 to 19, and the 32-bit value belongs in its
        // low half.
        BigEndian::PutLong(descriptor + 16, current->information);
        const uint8_t* sense = descriptorForm ? descriptor : fixed;
        const uint8_t length = descriptorForm ? sizeof descriptor : sizeof fixed;
        SgOutcome o;
        o.scsiStatus = kScsiStatusCheckCondition;
        o.driverStatus = SgDriver::kSense;
        // Writes no more than the buffer of the request can take.
        o.senseWritten = std::min<uint8_t>(r.senseLength, length);
        std::memcpy(r.sense, sense, o.senseWritten);
        return o;
    });
    AspiTransport& aspi = Transport(WithAspi("NORVALE KV-70"));
    ASSERT_TRUE(aspi.Open());
    for (const bool descriptors : {false, true}) {
        for (const Case& c : cases) {
            current = &c;
            descriptorForm = descriptors;
            SCOPED_TRACE(std::string(c.text) + (descriptors ? " (descriptor form)" : " (fixed form)"));
            // The reference error is built from the fixed form in both rounds. When the device
            // answers with descriptors, the transport has to arrive at the same text, key, codes
            // and residue.
            uint8_t sense[14] = {0xF0, 0, c.sense2, 0, 0, 0, 0, 6, 0, 0, 0, 0, c.asc, c.ascq};
            BigEndian::PutLong(sense + 3, c.information);
            const CCmdError still = CCmdError::FromSense(sense, 14);
            ByteBuffer data(64);
            try {
                aspi.Read(CommandBlock(Cdb10{0x28, 0, 0, 0, 0, 0, 0, 0, 64, 0}), data);
                FAIL();
            } catch (const CCmdError& error) {
                EXPECT_EQ(error.ErrorText(), c.text);
                EXPECT_EQ(error.ErrorText(), still.ErrorText());
                EXPECT_EQ(error.SenseKey(), still.SenseKey());
                EXPECT_EQ(error.AscAscq(), still.AscAscq());
                EXPECT_EQ(error.ShortTransfer(), still.ShortTransfer());
                EXPECT_EQ(error.Residue(), still.Residue());
                // The raw bytes are compared only where the device sent the same fixed sense data
                // as the reference.
                if (!descriptors) {
                    EXPECT_EQ(std::vector<uint8_t>(error.Status().Data() + 64, error.Status().Data() + 80),
                              std::vector<uint8_t>(still.Status().Data() + 64, still.Status().Data() + 80));
                }
            }
        }
    }
    // The statics outlive this test but the array of cases does not, so the pointer must not be
    // left on it.
    current = nullptr;
    descriptorForm = false;
}

TEST(AspiRequest, OutcomesOfTheDriverGiveStatusAndHostAdapterStatus)
{
    // The outcomes list the error number first, then SCSI, host and driver status, sense length
    // and residue. An error number sets the status byte by itself and leaves the host adapter
    // status 0. Otherwise a bad SCSI, host or driver status gives 4, while sense data or a residue
    // alone still counts as success.
    struct Case {
        const char* what;
        SgOutcome outcome;
        uint8_t status, hostAdapterStatus;
    } cases[] = {
        {"good", {}, 1, 0},
        {"good with sense data", {0, 0, 0, SgDriver::kSense, 14, 0, 0}, 1, 0},
        {"good with a residue", {0, 0, 0, 0, 0, 100, 0}, 1, 0},
        {"check condition", {0, 0x02, 0, SgDriver::kSense, 14, 0, 0}, 4, 0},
        {"busy", {0, 0x08, 0, 0, 0, 0, 0}, 4, 0},
        {"no connection", {0, 0, SgHost::kNoConnect, 0, 0, 0, 0}, 4, 0x11},
        {"bad target", {0, 0, SgHost::kBadTarget, 0, 0, 0, 0}, 4, 0x11},
        {"time-out", {0, 0, SgHost::kTimeOut, 0, 0, 0, 0}, 4, 0x0B},
        {"abort", {0, 0, SgHost::kAbort, 0, 0, 0, 0}, 4, 0x0B},
        {"reset", {0, 0, SgHost::kReset, 0, 0, 0, 0}, 4, 0x0F},
        {"parity", {0, 0, SgHost::kParity, 0, 0, 0, 0}, 4, 0x10},
        {"bus busy", {0, 0, SgHost::kBusBusy, 0, 0, 0, 0}, 4, 0x13},
        {"host error", {0, 0, SgHost::kError, 0, 0, 0, 0}, 4, 0x14},
        {"driver time-out", {0, 0, 0, SgDriver::kTimeout, 0, 0, 0}, 4, 0x0B},
        {"driver error", {0, 0, 0, 0x04, 0, 0, 0}, 4, 0x14},
        {"device gone", {ENODEV, 0, 0, 0, 0, 0, 0}, 0x82, 0},
        {"interrupted", {EINTR, 0, 0, 0, 0, 0, 0}, 0x02, 0},
        {"refused", {EINVAL, 0, 0, 0, 0, 0, 0}, 0x80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteBuffer request =
            AspiRequest::Build(0, 0, AspiRequest::kDataIn, 0, CommandBlock(Cdb6{0, 0, 0, 0, 0, 0}));
        // Fills in the block that Build() made, in place, so each row needs a new one.
        AspiRequest::Complete(request, c.outcome);
        EXPECT_EQ(request[1], c.status);
        EXPECT_EQ(request[22], c.hostAdapterStatus);
        EXPECT_EQ(AspiRequest::Succeeded(request), c.status == 1);
        // The raw driver values are kept because the host adapter status merges some of them: no
        // connection and bad target both give 0x11.
        EXPECT_EQ(request[28], c.outcome.hostStatus);
        EXPECT_EQ(request[29], c.outcome.driverStatus);
        EXPECT_EQ(request[30], c.outcome.error);
        // No sense bytes were put into the block, not even for the check condition, so the text
        // can only be the general one.
        if (c.status != 1) {
            EXPECT_EQ(CCmdError::FromStatusImage(request).ErrorText(), "Unknown error.");
        }
    }
}

TEST_F(AspiTransportTest, ATimedOutRequestSaysSoAndTheTimeOutIsASetting)
{
    ASSERT_TRUE(SettingsStore::WriteInt("General", "ASPI Timeout", 3));
    SgOutcome timedOut;
    timedOut.hostStatus = SgHost::kTimeOut;
    // Longer than the 3 seconds set above.
    timedOut.durationMs = 4000;
    AspiTransport& aspi = OpenOnScript(timedOut);
    EXPECT_EQ(aspi.TimeoutMs(), 3000u);
    // The latest call at this point is the scan's inquiry, so a setting below the scan's own
    // time-out shortens the scan as well.
    EXPECT_EQ(bus->Calls().back().timeoutMs, 3000u) << "the scan's time-out is never longer than the setting";
    try {
        aspi.Execute(CommandBlock(Cdb10{0x2C, 0, 0, 0x08, 0, 0, 0, 0, 0, 0}));
        FAIL();
    } catch (const CCmdError& error) {
        // No status came from the device, so the error carries no image; the text names the
        // command and the limit instead.
        EXPECT_TRUE(error.Status().Empty());
        EXPECT_EQ(error.ErrorText(),
                  "The scanner did not answer command 2C 00 00 08 00 00 00 00 00 00 within 3 seconds.");
    }
    EXPECT_EQ(bus->Calls().back().timeoutMs, 3000u);
}

TEST_F(AspiTransportTest, AnAbortAfterTheTimeOutCountsAsTimeOutAnEarlyOneDoesNot)
{
    ASSERT_TRUE(SettingsStore::WriteInt("General", "ASPI Timeout", 2));
    SgOutcome aborted;
    aborted.hostStatus = SgHost::kAbort;
    // One millisecond past the 2000 allowed, which makes the abort the result of the time-out.
    aborted.durationMs = 2001;
    AspiTransport& aspi = OpenOnScript(aborted);
    try {
        aspi.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0}));
        FAIL();
    } catch (const CCmdError& error) {
        EXPECT_THAT(error.ErrorText(), ::testing::HasSubstr("did not answer"));
    }
    aborted.durationMs = 10;
    // After only 10 ms the same abort must have another cause.
    EXPECT_FALSE(AspiRequest::TimedOut(aborted, 2000));
    aborted.hostStatus = SgHost::kOk;
    aborted.driverStatus = SgDriver::kTimeout;
    // The driver's own time-out status counts whatever the duration, which is still 10 ms here.
    EXPECT_TRUE(AspiRequest::TimedOut(aborted, 2000));
}

TEST_F(AspiTransportTest, ATimeOutSettingOutsideItsRangeGivesTheDefault)
{
    // Zero, a negative value and the first value above the maximum.
    for (int32_t seconds : {0, -5, AspiTransport::kMaxTimeoutSeconds + 1}) {
        ASSERT_TRUE(SettingsStore::WriteInt("General", "ASPI Timeout", seconds));
        AspiTransport aspi(Names(kStillImageNames), bus);
        // The result does not matter: the bus has no hosts, and only the time-out in force after
        // an Open() is checked.
        aspi.Open();
        EXPECT_EQ(aspi.TimeoutMs(), AspiTransport::kDefaultTimeoutSeconds * 1000u) << seconds;
    }
}

TEST_F(AspiTransportTest, BusyFlagLetsOneRequestThroughAtATime)
{
    // Counts the handler calls in progress. A second request that enters before the first has left
    // sees a value above 0 and sets overlapped.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> seen{0};
    std::thread second;
    AspiTransport* aspi = nullptr;
    auto inquiry = fake::InquiryOnly(kScannerName);
    bus->hosts = {0};
    // Captures by reference, so aspi may still be null here; it is set before Open() sends the
    // first command.
    bus->Add(0, 0, 0, 0, [&](const SgRequest& r) {
        if (r.cdb[0] == 0x12)
            return inquiry(r);
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        // Only the first 0x1B starts a thread. Without the count the second request would start a
        // third, and so on.
        if (r.cdb[0] == 0x1B && seen.fetch_add(1) == 0) {
            // the first request starts a second one and holds on for a while: the second
            // must wait for it
            second = std::thread([&] { aspi->Execute(CommandBlock(Cdb6{0x1B, 0, 0, 0, 0, 0})); });
            // Gives the new thread time to reach Execute() while this request is still being
            // handled; otherwise the two might miss each other and prove nothing.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        inside.fetch_sub(1);
        return SgOutcome{};
    });
    aspi = &Transport(WithAspi("NORVALE KV-70"));
    ASSERT_TRUE(aspi->Open());
    aspi->Execute(CommandBlock(Cdb6{0x1B, 0, 0, 0, 0, 0}));
    // The second request may still be running when the first returns. The join has to come before
    // the results are read and before the thread object is destroyed.
    second.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(seen.load(), 2);
}

TEST_F(AspiTransportTest, RescanBusScansEachHostOnceAfterAnOpen)
{
    AspiTransport& aspi = Transport(kStillImageNames);
    bus->hosts = {0, 3, 9};
    EXPECT_EQ(aspi.RescanBus(), 0) << "nothing loaded yet";
    // No name matches, yet the hosts are now loaded, and that is what the rescan works from.
    EXPECT_FALSE(aspi.Open());
    EXPECT_EQ(aspi.RescanBus(), 1);
    EXPECT_THAT(bus->Rescanned(), ElementsAre(0, 3, 9));
    bus->hosts = {0, 3, 9, 11}; // a host that came later is left for the next open
    bus->rescanError = EACCES;
    EXPECT_EQ(aspi.RescanBus(), 4);
    // The error does not end the rescan at host 0: all three are tried again, and the return value
    // changes from 1 to 4. Host 11 is absent because the list dates from the last Open().
    EXPECT_THAT(bus->Rescanned(), ElementsAre(0, 3, 9, 0, 3, 9));
    aspi.Close();
    // Close() drops the loaded hosts, so the answer is the same as before the first Open().
    EXPECT_EQ(aspi.RescanBus(), 0);
}

TEST_F(AspiTransportTest, CommandsBeforeAnOpenSayTheScannerIsNotConnected)
{
    AspiTransport& aspi = Transport({"ASPI\\NORVALE KV-70"});
    EXPECT_EQ(aspi.DeviceName(0), "ASPI\\NORVALE KV-70");
    EXPECT_EQ(aspi.DeviceName(1), "");
    try {
        aspi.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0}));
        FAIL();
    } catch (const CCmdError& error) {
        EXPECT_TRUE(error.Status().Empty());
        EXPECT_EQ(error.ErrorText(), "The scanner is not connected.");
    }
    // The refusal comes before the bus is touched.
    EXPECT_TRUE(bus->Calls().empty());
}

TEST_F(AspiTransportTest, ADeviceThatHasGoneSaysTheScannerIsNotConnected)
{
    SgOutcome gone;
    gone.error = ENODEV;
    // ENODEV answers the test unit ready too, but the inquiry still works, so the device opens and
    // is found gone at the next command.
    AspiTransport& aspi = OpenOnScript(gone);
    try {
        aspi.Execute(CommandBlock(Cdb6{0, 0, 0, 0, 0, 0}));
        FAIL();
    } catch (const CCmdError& error) {
        EXPECT_EQ(error.ErrorText(), "The scanner is not connected.");
    }
}

// The sg driver copies its whole buffer back, also the part the device did not send,
// which still holds an earlier command's data.
TEST_F(AspiTransportTest, BytesTheDeviceDidNotSendReadAsZero)
{
    bus->hosts = {0};
    auto inquiry = fake::InquiryOnly(kScannerName);
    bus->Add(0, 0, 0, 0, [inquiry](const SgRequest& request) {
        if (request.cdb[0] == 0x12)
            return inquiry(request);
        // Fills the whole buffer, as the driver would. The residue of 16 - 4 = 12 is the only sign
        // that just four bytes came from the device.
        std::fill(request.data, request.data + request.dataLength, uint8_t(0xA5));
        SgOutcome outcome;
        outcome.residue = int32_t(request.dataLength) - 4;
        return outcome;
    });
    AspiTransport& aspi = Transport(WithAspi("NORVALE KV-70"));
    ASSERT_TRUE(aspi.Open());
    std::vector<uint8_t> data(16, 0x11);
    aspi.Read(CommandBlock(Cdb10{0x3C, 0, 0, 0, 0, 0, 0, 0, 16, 0}), data.data(), int32_t(data.size()));
    // The last twelve bytes are neither 0xA5 from the driver nor 0x11 from the caller: the
    // transport has to clear what the residue marks as not sent.
    EXPECT_THAT(data, ElementsAre(0xA5, 0xA5, 0xA5, 0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

} // namespace
