#include "ScannerFixture.h"

namespace {

// Block texts as the fakes record them. The lengths in them match the replies built below: 24 hex
// is 36 bytes for the inquiry and 1E hex is 30 for the info page.
const char* const kTur = "00 00 00 00 00 00";
const char* const kInquiry = "12 00 00 00 24 00";
const char* const kInfoPage = "12 01 F0 00 1E 00";
const char* const kAdjustment = "FF 00 1E 00 00 00 00 00 B0 00";
const char* const kUnits = "15 10 00 00 0C 00";

// Builds a standard SCSI inquiry reply: from offset 8 on, 8 bytes of vendor, 16 of product and 4
// of revision, which fills the 36 bytes exactly. The revision may therefore have at most four
// characters.
std::vector<uint8_t> InquiryData(const std::string& revision)
{
    std::vector<uint8_t> data(36, ' ');
    const std::string fields = std::string("NORVALE ") + "KV-70 USB       " + revision;
    std::copy(fields.begin(), fields.end(), data.begin() + 8);
    data[0] = 6;
    return data;
}

std::vector<uint8_t> InfoPageData()
{
    std::vector<uint8_t> page(30, 0);
    // Values are 16 bits, high byte first. The pair at offset 5 holds the 600 and the pair at 22
    // the 5100 that the tests later find in the settings.
    page[5] = 0x02, page[6] = 0x58; // 600
    page[7] = 0x02, page[8] = 0x58;
    page[22] = 0x13, page[23] = 0xEC; // 5100
    page[26] = 0x27, page[27] = 0x10; // 10000
    return page;
}

class Connection : public ScannerFixture {
protected:
    void SetUp() override
    {
        // Loaded first because opening a device with main firmware seeds the scan settings from
        // these values.
        scanner->LoadCalibrationSettings();
        sti().openResult = true;
    }
    // Answers the identification commands; a rejected command answers its error.
    void Script(const std::string& revision, bool rejectVendorPage = false, bool rejectAdjustment = false)
    {
        // Captures by value, since the callback runs long after Script has returned. Commands not
        // listed here succeed with an empty reply.
        sti().answerFor = [=](const FakeTransport::Call& c) -> std::optional<FakeTransport::Answer> {
            if (c.block == kInquiry)
                return FakeTransport::Answer{InquiryData(revision), {}};
            if (c.block == kInfoPage) {
                if (rejectVendorPage)
                    return FakeTransport::Answer{{}, SenseError(5, 0x24, 0)};
                return FakeTransport::Answer{InfoPageData(), {}};
            }
            if (c.block == kAdjustment && rejectAdjustment)
                return FakeTransport::Answer{{}, SenseError(5, 0x20, 0)};
            return FakeTransport::Answer{};
        };
    }
};

TEST_F(Connection, BootRevisionMeansDownloadMode)
{
    Script("B1.0");
    EXPECT_TRUE(scanner->OpenScanner(0));
    EXPECT_TRUE(scanner->DownloadMode());
    EXPECT_FALSE(scanner->MainFirmware());
    EXPECT_EQ(scanner->RevisionText(), "B1.0");
    EXPECT_EQ(scanner->IdentificationText(), "NORVALE KV-70 USB       B1.0");
    EXPECT_EQ(scanner->IdentificationText().size(), 28u);
    EXPECT_EQ(sti().Blocks(), (std::vector<std::string>{kTur, kInquiry, kInfoPage}));
    EXPECT_FALSE(scanner->FlashMap().IsEmpty());
    EXPECT_EQ(scanner->Settings().m_size, 500);
    // The geometry step is skipped in download mode, so the resolution is still 0.
    EXPECT_EQ(scanner->Settings().m_xResolution, 0);
}

TEST_F(Connection, RevisionDecidesTheMode)
{
    const struct {
        const char* revision;
        // An upper-case B alone means download mode; a lower-case b, a digit, a space or another
        // letter does not. One scanner is reopened throughout, so the flags also have to change
        // back.
        bool download;
    } cases[] = {{"B0.9", true}, {"b0.9", false}, {"0.13", false}, {" 1.0", false}, {"C1.0", false}};
    for (const auto& c : cases) {
        sti().calls.clear();
        Script(c.revision);
        ASSERT_TRUE(scanner->OpenScanner(0));
        EXPECT_EQ(scanner->DownloadMode(), c.download) << c.revision;
        EXPECT_EQ(scanner->MainFirmware(), !c.download) << c.revision;
    }
}

TEST_F(Connection, MainFirmwareReadsGeometryAndAdjustmentData)
{
    Script("b1.0");
    ASSERT_TRUE(scanner->OpenScanner(0));
    // The info page is asked for twice: once during identification and once for the geometry.
    EXPECT_EQ(sti().Blocks(),
              (std::vector<std::string>{kTur, kInquiry, kInfoPage, kInfoPage, kAdjustment, kUnits}));
    const CSetting& s = scanner->Settings();
    EXPECT_EQ(s.m_baseXResolution, 600);
    EXPECT_EQ(s.m_maxWidthBase, 5100u);
    // seeded from the start-up settings (defaults)
    EXPECT_EQ(s.m_size, 500);
    EXPECT_EQ(s.m_xResolution, 600);
    EXPECT_EQ(s.m_yResolution, 600);
    EXPECT_EQ(s.m_width, 5104);
    EXPECT_EQ(s.m_bytesPerLine, 5104);
    EXPECT_EQ(s.m_length, 1000);
    EXPECT_EQ(s.m_duplex, 1);
    EXPECT_EQ(s.m_imageComposition, 2);
    EXPECT_EQ(s.m_SensorPath, 16);
    EXPECT_EQ(s.m_bitsPerSample, 12);
    EXPECT_EQ(s.m_samplesPerPixel, 1);
}

TEST_F(Connection, RejectedVendorPageMeansDownloadModeWithMainFirmwareSet)
{
    // Revision 1.00 alone would mean normal operation. The rejected page then turns download mode
    // on without clearing the main firmware flag, so the two flags are not simply opposites.
    Script("1.00", true);
    ASSERT_TRUE(scanner->OpenScanner(0));
    EXPECT_TRUE(scanner->DownloadMode());
    EXPECT_TRUE(scanner->MainFirmware());
    EXPECT_EQ(sti().Blocks(), (std::vector<std::string>{kTur, kInquiry, kInfoPage}));
}

TEST_F(Connection, RejectedAdjustmentReadAndUnitsAreAbsorbed)
{
    Script("1.00", false, true);
    sti().calls.clear();
    // Copied before the assignment below replaces the callback; the new one falls back on it for
    // other commands.
    auto base = sti().answerFor;
    sti().answerFor = [base](const FakeTransport::Call& c) -> std::optional<FakeTransport::Answer> {
        if (c.block == kTur || c.block == kUnits)
            return FakeTransport::Answer{{}, SenseError(2, 0x04, 0)};
        return base(c);
    };
    ASSERT_TRUE(scanner->OpenScanner(0));
    EXPECT_FALSE(scanner->DownloadMode());
    // The gain holds 15 although no adjustment data arrived.
    EXPECT_EQ(scanner->Adjustment().m_currentGain.FrontAndFBRed, 15);
}

TEST_F(Connection, InquiryErrorLeavesOpenScannerByException)
{
    sti().answerFor = [](const FakeTransport::Call& c) -> std::optional<FakeTransport::Answer> {
        if (c.block == kInquiry)
            return FakeTransport::Answer{{}, SenseError(4, 0x44, 0)};
        return FakeTransport::Answer{};
    };
    // Unlike a failed readiness test, a failed inquiry ends the open with an exception.
    EXPECT_THROW(scanner->OpenScanner(0), CCmdError);
    EXPECT_EQ(sti().closes, 0); // the transport stays open
}

TEST_F(Connection, SkippedIdentificationAfterBoot)
{
    Script("b1.0");
    ASSERT_TRUE(scanner->OpenScanner(0)); // main firmware first
    sti().calls.clear();
    // Kept for its address alone, since opening again may replace the map it points to.
    const CFlashMap* before = &scanner->FlashMap();
    ASSERT_TRUE(scanner->OpenScanner(3));
    EXPECT_TRUE(scanner->DownloadMode());
    EXPECT_TRUE(scanner->MainFirmware()); // keeps its value
    EXPECT_EQ(sti().Blocks(), std::vector<std::string>{kTur});
    EXPECT_NE(&scanner->FlashMap(), before);
    EXPECT_EQ(scanner->FlashMap().Count(), 32);
}

TEST_F(Connection, OpenScannerOneReadsGeometryWithoutInquiry)
{
    // This revision would mean download mode if it were read. With argument 1 no inquiry is sent,
    // so the mode stays normal and the info page is read once.
    Script("B1.0");
    ASSERT_TRUE(scanner->OpenScanner(1));
    EXPECT_FALSE(scanner->DownloadMode());
    EXPECT_EQ(sti().Blocks(), (std::vector<std::string>{kTur, kInfoPage, kAdjustment, kUnits}));
    EXPECT_EQ(scanner->Settings().m_baseXResolution, 600);
}

TEST_F(Connection, AspiIsTriedWhenStillImageFindsNothing)
{
    sti().openResult = false;
    aspi().openResult = true;
    ASSERT_TRUE(scanner->OpenScanner(3));
    EXPECT_FALSE(scanner->Link().UseSti());
    EXPECT_EQ(sti().opens, 1);
    EXPECT_EQ(aspi().opens, 1);
    EXPECT_TRUE(sti().calls.empty());
    EXPECT_EQ(aspi().Blocks(), std::vector<std::string>{kTur});
}

TEST_F(Connection, NoDeviceOnEitherTransport)
{
    sti().openResult = false;
    EXPECT_FALSE(scanner->OpenScanner(0));
    EXPECT_TRUE(sti().calls.empty());
    EXPECT_TRUE(aspi().calls.empty());
    EXPECT_TRUE(scanner->FlashMap().IsEmpty());
    // The second transport is tried once before the open gives up.
    EXPECT_EQ(aspi().opens, 1);
}

TEST_F(Connection, ConnectAppendsTheCandidateNames)
{
    sti().openResult = false;
    const std::vector<std::string> names = {"STI\\NORVALE TOVIK USB", "STI\\NORVALE KV-70 USB",
                                            "STI\\NORVALE KV-30 USB"};
    EXPECT_FALSE(scanner->Connect(names));
    EXPECT_FALSE(scanner->Connect(names));
    EXPECT_EQ(scanner->Link().CandidateNames().size(), 6u);
    EXPECT_EQ(scanner->DeviceName(0), names[0]);
    EXPECT_EQ(scanner->DeviceName(5), names[2]);
    EXPECT_EQ(scanner->DeviceName(6), "");
    EXPECT_EQ(scanner->DeviceName(-1), "");
    EXPECT_EQ(sti().opens, 2);
}

} // namespace
