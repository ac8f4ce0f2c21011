// The scanner object over the SCSI binding, with the virtual scanner as a SCSI device.
#include "Base/SettingsStore.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/Aspi/AspiTransport.h"
#include "DeviceLink/FakeScsiGeneric.h"
#include "DeviceLink/StillImage/StiTransport.h"
#include "Shell/AspiNames.h"
#include "SimLink/VirtualStillImage.h"
#include "Support/TestEnvironment.h"
#include "VirtualScanner/VirtualScanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Gives each test a scanner object with both transports, of which only the SCSI one has a device
// to find. Settings go to a file in a temporary directory, so a name written by one test does not
// reach the next.
class ScannerOverScsi : public ::testing::Test {
protected:
    void SetUp() override
    {
        SettingsStore::SetFile(TestEnvironment::MakeTempDir("aspi-scanner") + "/toviktool.toml");
    }
    void TearDown() override
    {
        // The scanner is closed and destroyed while the bus and the virtual device behind its
        // transport still exist. It is null when a test has not called Start.
        if (scanner)
            scanner->Close();
        scanner.reset();
        SetStillImageProvider(nullptr);
        SettingsStore::SetFile("");
    }
    // No still-image device; the virtual scanner is sg0 at host 4, target 2.
    void Start(VirtualScannerOptions options = {})
    {
        device = std::make_unique<VirtualScanner>(options);
        bus->hosts = {1, 4};
        // A device of another name on an earlier host, so the search has to pass over it to reach
        // the scanner.
        bus->Add(1, 0, 0, 0, fake::InquiryOnly("ACME    DISK            0001"));
        bus->Add(4, 0, 2, 0, fake::FromVirtualScanner(*device));
        // Reads `scanner` when called, not when created, because the transports are built before
        // the scanner that owns them. No name may be asked for until the assignment below is done.
        auto names = [this](int i) { return scanner->DeviceName(i); };
        scanner = std::make_unique<CScanner>(std::make_unique<StiTransport>(names),
                                             std::make_unique<AspiTransport>(names, bus));
        scanner->LoadCalibrationSettings();
    }

    std::shared_ptr<fake::ScsiBus> bus = std::make_shared<fake::ScsiBus>();
    std::unique_ptr<VirtualScanner> device;
    std::unique_ptr<CScanner> scanner;
};

TEST_F(ScannerOverScsi, ConnectsToTheNamedScsiDeviceAndIdentifiesIt)
{
    Start();
    ASSERT_TRUE(scanner->Connect(AspiNames::ConnectionCandidates({"NORVALE KV-70"})));
    EXPECT_FALSE(scanner->Link().UseSti());
    EXPECT_EQ(scanner->ConnectedDeviceName(), "NORVALE KV-70");
    EXPECT_EQ(scanner->IdentificationText(), "NORVALE KV-70           1.05");
    EXPECT_TRUE(scanner->MainFirmware());
    EXPECT_FALSE(scanner->DownloadMode());
    EXPECT_GT(scanner->Settings().MaxWidthAt(300), 0);
    EXPECT_EQ(scanner->FlashMap().Count(), 32);
}

TEST_F(ScannerOverScsi, NamesFromTheSettingAreLookedForAndTheDefaultNamesFindNothing)
{
    Start();
    // With no setting the candidates hold only still-image names. The setting then adds two SCSI
    // names; the first matches nothing on the bus, as the other device is a DISK and not a TAPE,
    // so the search must go on to the second.
    EXPECT_FALSE(scanner->Connect(AspiNames::ConnectionCandidates()));
    ASSERT_TRUE(
        SettingsStore::WriteString("General", "ASPI Names", "ASPI\\ACME    TAPE; ASPI\\NORVALE KV-70"));
    ASSERT_TRUE(scanner->Connect(AspiNames::ConnectionCandidates()));
    EXPECT_EQ(scanner->ConnectedDeviceName(), "NORVALE KV-70");
}

TEST_F(ScannerOverScsi, ErrorsReadAsOverTheStillImageBinding)
{
    VirtualScannerOptions faulty;
    faulty.faults = {"motor-error=0E30"};
    Start(faulty);
    ASSERT_TRUE(scanner->Connect(AspiNames::ConnectionCandidates({"NORVALE KV-70"})));
    try {
        scanner->TestUnitReady();
        FAIL();
    } catch (const CCmdError& error) {
        EXPECT_EQ(error.ErrorText(), "Scanner hardware problem. - Pickup Motor Error");
    }

    // The same unsupported command on the same kind of device, over both bindings.
    const CommandBlock unsupported(Cdb6{0xE5, 0, 0, 0, 0, 0});
    // A second scanner without the fault, reached first over still image and then over SCSI, so
    // that differences between the two errors come from the bindings alone.
    VirtualScanner other;
    UseVirtualScanner(other);
    StiTransport sti([](int i) { return i == 0 ? std::string("STI\\NORVALE KV-70 USB") : std::string(); });
    ASSERT_TRUE(sti.Open());
    std::optional<CCmdError> overSti, overScsi;
    try {
        // If this does not throw, `overSti` stays unset and the assertion on both errors fails
        // further down.
        sti.Execute(unsupported);
    } catch (const CCmdError& error) {
        overSti = error;
    }
    sti.Close();
    SetStillImageProvider(nullptr); // before `other` goes
    auto otherBus = std::make_shared<fake::ScsiBus>();
    otherBus->hosts = {0};
    otherBus->Add(0, 0, 0, 0, fake::FromVirtualScanner(other));
    try {
        AspiTransport aspi([](int i) { return i == 0 ? std::string("ASPI\\NORVALE KV-70") : std::string(); },
                           otherBus);
        ASSERT_TRUE(aspi.Open());
        aspi.Execute(unsupported);
    } catch (const CCmdError& error) {
        overScsi = error;
    }
    ASSERT_TRUE(overSti && overScsi);
    EXPECT_EQ(overScsi->ErrorText(), "Invalid operation code");
    EXPECT_EQ(overScsi->ErrorText(), overSti->ErrorText());
    const ByteBuffer& a = overSti->Status();
    const ByteBuffer& b = overScsi->Status();
    // The 14 bytes at offsets 64 to 77 must agree over both bindings. Byte 0 of the status block
    // does not: it is 2 over SCSI and 0 over still image.
    EXPECT_EQ(std::vector<uint8_t>(a.Data() + 64, a.Data() + 78),
              std::vector<uint8_t>(b.Data() + 64, b.Data() + 78));
    EXPECT_EQ(b.GetByte(0), 2);
    EXPECT_EQ(a.GetByte(0), 0);
}

TEST_F(ScannerOverScsi, BootAndReconnectReachTheBootProgram)
{
    VirtualScannerOptions quick;
    // Shortens the absence after the boot command to 50 ms, far below the 5 seconds or so that the
    // loop below allows with its 500 attempts 10 ms apart.
    quick.reconnectDelayMs = 50;
    Start(quick);
    ASSERT_TRUE(scanner->Connect(AspiNames::ConnectionCandidates({"NORVALE KV-70"})));
    scanner->BootCommand();
    scanner->Close();
    // off the bus the device answers nothing; the search comes back empty until it returns
    bool reopened = false;
    for (int attempt = 0; attempt < 500 && !reopened; ++attempt) {
        reopened = scanner->OpenScanner(3);
        if (!reopened)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(scanner->DownloadMode());
    ByteBuffer inquiry;
    scanner->Inquiry(inquiry, 36);
    // Byte 32 is the first character of the revision, which reads 1.05 while the main firmware
    // runs.
    EXPECT_EQ(inquiry.GetByte(32), 'B') << "the boot program's revision";
}

TEST(AspiNamesSetting, EntriesAreSeparatedBySemicolonsAndKeepTheirTrailingBlanks)
{
    EXPECT_EQ(AspiNames::Parse(""), std::vector<std::string>{});
    // Two entries survive. The first loses its leading blank but keeps the trailing one, and the
    // second gains the missing prefix. Empty and blank entries, a bare prefix, a name of 29
    // characters and one with a tab are dropped.
    EXPECT_EQ(AspiNames::Parse(" ASPI\\NORVALE KV-70 ;;NORVALE KV-30;  ;ASPI\\;" + std::string(29, 'X') +
                               ";BAD\tNAME"),
              (std::vector<std::string>{"ASPI\\NORVALE KV-70 ", "ASPI\\NORVALE KV-30"}));
    EXPECT_EQ(AspiNames::Candidate("Linux   scsi_debug"), "ASPI\\Linux   scsi_debug");
    EXPECT_EQ(AspiNames::Candidate("ASPI\\Linux"), "ASPI\\Linux");
    // The longest name accepted has 28 characters, as many as vendor, product and revision fill
    // together (8 + 16 + 4). The prefix alone and characters outside ASCII are refused.
    EXPECT_EQ(AspiNames::Check(std::string(28, 'X')), "");
    EXPECT_NE(AspiNames::Check(std::string(29, 'X')), "");
    EXPECT_NE(AspiNames::Check("ASPI\\"), "");
    EXPECT_NE(AspiNames::Check("caf\xC3\xA9"), "");

    const std::vector<std::string> all = AspiNames::ConnectionCandidates({"NORVALE KV-70"});
    // Three still-image names come first, so the name passed in lands at index 3.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], "STI\\NORVALE TOVIK USB");
    EXPECT_EQ(all[3], "ASPI\\NORVALE KV-70");
}

} // namespace
