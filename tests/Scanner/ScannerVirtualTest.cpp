// The scanner object over the real still-image binding and the in-process virtual scanner.
#include "Calibration/Scanner.h"
#include "Scanner/MemoryBlock.h"
#include "Scanner/MessageQueue.h"
#include "SimLink/VirtualStillImage.h"
#include "VirtualScanner/VirtualScanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Names are tried against the attached device. The default virtual scanner answers to the second
// one, so a successful connect also shows that the search goes past the first entry.
const std::vector<std::string> kNames = {"STI\\NORVALE TOVIK USB", "STI\\NORVALE KV-70 USB",
                                         "STI\\NORVALE KV-30 USB"};

// Tests call Start themselves, so that device options can be chosen before anything is built. The
// provider must be registered before the CScanner is used, and the teardown runs the other way
// round.
class ScannerOnVirtualDevice : public ::testing::Test {
protected:
    void Start(VirtualScannerOptions options = {})
    {
        device = std::make_unique<VirtualScanner>(options);
        UseVirtualScanner(*device);
        scanner = std::make_unique<CScanner>();
        scanner->LoadCalibrationSettings();
    }
    ~ScannerOnVirtualDevice() override
    {
        // The scanner is still null when a test ends without having called Start.
        if (scanner)
            scanner->Close();
        // The scanner goes first, then the provider registration. The device member is destroyed
        // after this body, so neither is left pointing at a dead device.
        scanner.reset();
        SetStillImageProvider(nullptr);
    }
    std::unique_ptr<VirtualScanner> device;
    std::unique_ptr<CScanner> scanner;
};

TEST_F(ScannerOnVirtualDevice, ConnectsToMainFirmware)
{
    Start();
    ASSERT_TRUE(scanner->Connect(kNames));
    EXPECT_TRUE(scanner->Link().UseSti());
    EXPECT_EQ(scanner->ConnectedDeviceName(), "STI\\NORVALE KV-70 USB");
    EXPECT_FALSE(scanner->DownloadMode());
    EXPECT_TRUE(scanner->MainFirmware());
    EXPECT_EQ(scanner->RevisionText(), "1.05");
    EXPECT_EQ(scanner->IdentificationText().size(), 28u);
    EXPECT_NE(scanner->IdentificationText().find("KV-70"), std::string::npos);
    EXPECT_GT(scanner->Settings().MaxWidthAt(300), 0);
    EXPECT_EQ(scanner->FlashMap().Count(), 32);
}

TEST_F(ScannerOnVirtualDevice, EmptyCandidateListFindsNoDevice)
{
    Start();
    // No Connect came first, so there are no candidate names to try and the open has to fail
    // without an exception. A later command then throws CCmdError.
    EXPECT_FALSE(scanner->OpenScanner(0));
    EXPECT_FALSE(scanner->Link().UseSti()); // the ASPI binding was tried last
    EXPECT_EQ(scanner->ConnectedDeviceName(), "");
    EXPECT_TRUE(scanner->FlashMap().IsEmpty());
    EXPECT_THROW(scanner->TestUnitReady(), CCmdError);
}

TEST_F(ScannerOnVirtualDevice, BootProgramMeansDownloadMode)
{
    VirtualScannerOptions options;
    options.startInBootProgram = true;
    Start(options);
    ASSERT_TRUE(scanner->Connect(kNames));
    EXPECT_TRUE(scanner->DownloadMode());
    // The boot program reports its revision in another form, B105 against the main firmware's
    // 1.05.
    EXPECT_EQ(scanner->RevisionText(), "B105");
}

TEST_F(ScannerOnVirtualDevice, FlashWriteAndReadBack)
{
    VirtualScannerOptions options;
    options.startInBootProgram = true;
    Start(options);
    ASSERT_TRUE(scanner->Connect(kNames));
    std::vector<uint8_t> bytes(2500);
    // The value wraps at 256: index 0 gives 5, index 1 gives 18, index 20 gives 265 - 256 = 9.
    // Neighbouring bytes differ, so a shifted or repeated chunk shows up in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 13 + 5);
    CMemoryBlock written(0x80000, bytes.data(), uint32_t(bytes.size()));
    scanner->EraseAndWriteFlash(written);
    // No source bytes are given, just the address and size. ReadFlash takes the range from the
    // block and fills it.
    CMemoryBlock read(0x80000, nullptr, uint32_t(bytes.size()));
    scanner->ReadFlash(read);
    EXPECT_EQ(read.Bytes(), bytes);
    // The count covers the queue since the scanner was created, so adding or dropping a status
    // message anywhere on this path changes it.
    EXPECT_EQ(scanner->StatusQueue().Count(), 6u);
}

TEST_F(ScannerOnVirtualDevice, CountersAndSerialNumber)
{
    Start();
    ASSERT_TRUE(scanner->Connect(kNames));
    scanner->WriteSerialNumber(std::string("AB123456"));
    scanner->WriteTotalCount(4321);
    EXPECT_EQ(scanner->ReadSerialNumber(), "AB123456");
    EXPECT_EQ(scanner->ReadTotalCount(), 4321u);
    // Clearing resets the total count but must leave the serial number alone, which the last check
    // confirms.
    scanner->ClearCounters();
    EXPECT_EQ(scanner->ReadTotalCount(), 0u);
    EXPECT_EQ(scanner->ReadSerialNumber(), "AB123456");
}

TEST_F(ScannerOnVirtualDevice, AdjustmentDataRoundTrip)
{
    Start();
    ASSERT_TRUE(scanner->Connect(kNames));
    // This is a reference into the scanner. The assignment below therefore wipes the scanner's own
    // copy, and the values checked at the end can come only from the read.
    AdjustmentData& a = scanner->Adjustment();
    a.Leds(ImageMode::Gray).Front.Red = 1234;
    a.Gain(ImageMode::Emboss).FrontAndFBRed = 77;
    scanner->SaveAdjustmentData();
    a = AdjustmentData{};
    scanner->ReadAdjustmentData();
    EXPECT_EQ(a.Leds(ImageMode::Gray).Front.Red, 1234);
    // The test never sets the current LEDs; after a read they are expected to hold the gray
    // values.
    EXPECT_EQ(a.m_currentLeds.Front.Red, 1234);
    EXPECT_EQ(a.Gain(ImageMode::Emboss).FrontAndFBRed, 77);
}

TEST_F(ScannerOnVirtualDevice, MotorErrorCarriesItsDetail)
{
    VirtualScannerOptions options;
    options.faults = {"motor-error=0E30"};
    Start(options);
    ASSERT_TRUE(scanner->Connect(kNames));
    try {
        // The fault may surface in either call, so both are inside the try. Reaching the line
        // after them means that no error was raised.
        scanner->SetWindow(0);
        std::vector<ByteBuffer> blocks;
        scanner->ReadAllImageData(blocks);
        ADD_FAILURE() << "no error";
    } catch (const CCmdError& error) {
        EXPECT_EQ(error.ErrorText(), "Scanner hardware problem. - Pickup Motor Error");
    }
}

TEST_F(ScannerOnVirtualDevice, ScanReadsTheWholeImage)
{
    Start();
    ASSERT_TRUE(scanner->Connect(kNames));
    scanner->SetResolution(200);
    scanner->SetLength(100);
    // With duplex off the image is expected once, so the total below is one side's lines and not
    // twice that.
    scanner->Settings().m_duplex = 0;
    scanner->SetWidth(scanner->Settings().m_width);
    scanner->WriteModePage32();
    scanner->WriteModePage36();
    scanner->SetWindow(0);
    scanner->Scan(false, 0);
    std::vector<ByteBuffer> blocks;
    scanner->ReadAllImageData(blocks);
    EXPECT_TRUE(scanner->EndOfData());
    int64_t total = 0;
    for (const auto& b : blocks)
        total += b.Size();
    // The 100 is the length set above: total bytes are the bytes of one line times 100 lines,
    // however the data was split into blocks.
    EXPECT_EQ(total, int64_t(scanner->Settings().m_bytesPerLine) * 100);
}

TEST_F(ScannerOnVirtualDevice, BootAndResetReconnect)
{
    VirtualScannerOptions options;
    options.reconnectDelayMs = 50;
    Start(options);
    ASSERT_TRUE(scanner->Connect(kNames));
    // Sleeps before each attempt because the device is off the bus for 50 ms after a command. 100
    // rounds of 20 ms give it at least two seconds.
    auto reopen = [&](int flags) {
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (scanner->OpenScanner(flags))
                return true;
        }
        return false;
    };
    scanner->BootCommand();
    // The open connection does not survive the restart, so it is closed before a new one is tried.
    scanner->Close();
    ASSERT_TRUE(reopen(3));
    EXPECT_TRUE(scanner->DownloadMode());
    // The scanner object's view and the device's own state are checked separately, so a wrong
    // guess on the host side cannot pass.
    EXPECT_TRUE(device->BootProgramRunning());
    scanner->ResetCommand();
    scanner->Close();
    ASSERT_TRUE(reopen(0));
    EXPECT_FALSE(scanner->DownloadMode());
    EXPECT_EQ(scanner->RevisionText(), "1.05");
}

} // namespace
