#include "Support/ScannerFixture.h"

#include "Bytes/BigEndian.h"

namespace {

class ScanWindow : public ScannerFixture {
protected:
    void SetUp() override
    {
        CSetting& s = scanner->Settings();
        s.m_xResolution = 300;
        s.m_yResolution = 300;
        s.m_bitsPerSample = 8;
        s.m_samplesPerPixel = 1;
        s.m_SensorPath = 16;
    }
    const std::vector<uint8_t>& SentWindow()
    {
        EXPECT_EQ(sti().calls.back().block, "24 00 00 00 00 00 00 00 34 00");
        EXPECT_EQ(sti().calls.back().length, 52);
        return sti().calls.back().data;
    }
    static uint32_t Long(const std::vector<uint8_t>& d, size_t at) { return BigEndian::Long(&d[at]); }
};

TEST_F(ScanWindow, PositionsTravelInTwelveHundredths)
{
    CSetting& s = scanner->Settings();
    s.m_left = 150;
    s.m_width = 2400;
    s.m_top = 30;
    s.m_length = 600;
    scanner->SetWindow(1);
    const auto& d = SentWindow();
    EXPECT_EQ(d[6], 0);
    EXPECT_EQ(d[7], 44);
    EXPECT_EQ(d[8], 1);
    EXPECT_EQ(d[10] << 8 | d[11], 300);
    EXPECT_EQ(d[12] << 8 | d[13], 300);
    // At 300 per inch a pixel is 1200 / 300 = 4 units, so left 150 becomes 600, top 30 becomes 120
    // and width 2400 becomes 9600.
    EXPECT_EQ(Long(d, 14), 600u);
    EXPECT_EQ(Long(d, 18), 120u);
    EXPECT_EQ(Long(d, 22), 9600u);
    EXPECT_EQ(Long(d, 26), 2400u);
    EXPECT_EQ(d[33], 2);
    EXPECT_EQ(d[34], 8);
    EXPECT_EQ(d[37], 16);
    EXPECT_EQ(d[50], 0);
}

TEST_F(ScanWindow, ColourSendsYResolution100)
{
    CSetting& s = scanner->Settings();
    s.m_samplesPerPixel = 3;
    s.m_yResolution = 200;
    s.m_length = 1000;
    s.m_top = 50;
    s.m_bitsPerSample = 12;
    s.m_windowFlag = 1;
    s.m_SensorPath = 32;
    scanner->SetWindow(0);
    const auto& d = SentWindow();
    EXPECT_EQ(d[12] << 8 | d[13], 100);
    // Vertical values scale by the 100 that is sent, not the 200 in the settings: 1000 * 1200 /
    // 100 = 12000, and top 50 gives 600.
    EXPECT_EQ(Long(d, 26), 12000u);
    EXPECT_EQ(Long(d, 18), 600u);
    EXPECT_EQ(d[33], 5);
    EXPECT_EQ(d[34], 12);
    EXPECT_EQ(d[37], 32);
    EXPECT_EQ(d[50], 8);
}

TEST_F(ScanWindow, ZeroResolutionDoesNotDivideByZero)
{
    CSetting& s = scanner->Settings();
    s.m_xResolution = 0;
    s.m_width = 100;
    scanner->SetWindow(0);
    EXPECT_EQ(Long(SentWindow(), 22), 0u);
}

TEST_F(ScannerFixture, ScanSendsTheWindowIdentifiers)
{
    // Kind 0 numbers the sides 0 and 1, while another kind is repeated for each side. 510 and
    // 0x107 go out as their low bytes, 254 and 7; 253 and 511 both become 254, which their low
    // bytes (253 and 255) would not give.
    const struct {
        bool duplex;
        int32_t kind;
        const char* block;
        std::vector<uint8_t> list;
    } cases[] = {
        {true, 0, "1B 00 00 00 02 00", Bytes({0, 1})},
        {false, 0, "1B 00 00 00 01 00", Bytes({0})},
        {false, 255, "1B 00 00 00 01 00", Bytes({255})},
        {true, 253, "1B 00 00 00 02 00", Bytes({254, 254})},
        {false, 511, "1B 00 00 00 01 00", Bytes({254})},
        {false, 510, "1B 00 00 00 01 00", Bytes({254})},
        {true, 0x107, "1B 00 00 00 02 00", Bytes({7, 7})},
    };
    for (const auto& c : cases) {
        sti().calls.clear();
        scanner->Scan(c.duplex, c.kind);
        ASSERT_EQ(sti().calls.size(), 1u);
        EXPECT_EQ(sti().calls[0].block, c.block) << c.kind;
        EXPECT_EQ(sti().calls[0].data, c.list) << c.kind;
    }
    sti().calls.clear();
    scanner->Settings().m_duplex = 1;
    scanner->Settings().m_CaptureKind = 255;
    scanner->ScanWithSettings();
    EXPECT_EQ(sti().calls[0].data, Bytes({255, 255}));
}

TEST_F(ScannerFixture, ModePagesFromTheSettings)
{
    CSetting& s = scanner->Settings();
    s.m_duplex = 1;
    s.m_fullLength = 1;
    s.m_SensorPath = 32;
    s.m_page36Byte7 = 3;
    s.m_dropOutFront = 1;
    s.m_dropOutBack = 3;
    s.m_redEmphasisFront = 1;
    s.m_embossBack = 1;
    scanner->WriteModePage32();
    scanner->WriteModePage36();
    scanner->WriteModePage30();
    ASSERT_EQ(sti().calls.size(), 3u);
    for (const auto& c : sti().calls)
        EXPECT_EQ(c.block, "D6 10 00 00 14 00");
    // Builds the whole 20-byte page from the few bytes that are not zero, so a stray value at
    // another offset fails the comparison too. 0x0E at offset 5 is the count of the 14 bytes
    // behind it.
    auto page = [](std::initializer_list<std::pair<int, int>> set) {
        std::vector<uint8_t> v(20, 0);
        for (auto [at, value] : set)
            v[size_t(at)] = uint8_t(value);
        return v;
    };
    EXPECT_EQ(sti().calls[0].data, page({{4, 0x32}, {5, 0x0E}, {6, 2}, {7, 1}, {10, 0x30}}));
    EXPECT_EQ(sti().calls[1].data,
              page({{4, 0x36}, {5, 0x0E}, {7, 3}, {11, 1}, {12, 3}, {13, 1}, {14, 0}, {17, 1}, {18, 64}}));
    EXPECT_EQ(sti().calls[2].data, page({{4, 0x30}, {5, 0x0E}}));
}

TEST_F(ScannerFixture, MeasurementUnitsErrorIsDiscarded)
{
    sti().QueueError(SenseError(5, 0x26, 0));
    EXPECT_NO_THROW(scanner->SetMeasurementUnits(1200));
}

// ---- image data ----

TEST_F(ScannerFixture, ShortTransferEndsTheImageData)
{
    sti().QueueError(SenseError(0x20, 0, 0, 1000000));
    ByteBuffer block = scanner->ReadImageBlock();
    // The size is the request less the residue in the sense data: 1048576 - 1000000 = 48576.
    EXPECT_EQ(block.Size(), 48576);
    EXPECT_TRUE(scanner->EndOfData());
    ASSERT_EQ(sti().calls.size(), 1u);
    EXPECT_EQ(sti().calls[0].block, "28 00 00 00 00 00 10 00 00 00");
    EXPECT_EQ(sti().calls[0].length, 1048576);
}

TEST_F(ScannerFixture, OtherReadErrorsAreRaisedAndLeaveTheFlagClear)
{
    // Sets the end flag first, so that the last check shows the failing read cleared it. A residue
    // of 0 ends the data but keeps all 100 bytes.
    sti().QueueError(SenseError(0x20, 0, 0, 0)); // end of a previous image
    ByteBuffer first(100);
    scanner->ReadImageData(first);
    EXPECT_TRUE(scanner->EndOfData());
    EXPECT_EQ(first.Size(), 100);

    sti().QueueError(SenseError(3, 0x80, 0x00)); // paper jam
    ByteBuffer buffer(100);
    try {
        scanner->ReadImageData(buffer);
        ADD_FAILURE() << "no error";
    } catch (const CCmdError& error) {
        EXPECT_EQ(error.ErrorText(), "Paper jammed in scanner; clear paper and continue.");
    }
    EXPECT_FALSE(scanner->EndOfData());
}

TEST_F(ScannerFixture, ResidueLargerThanTheBufferLeavesItEmpty)
{
    sti().QueueError(SenseError(0x20, 0, 0, 5000));
    ByteBuffer buffer(100);
    scanner->ReadImageData(buffer);
    // 100 - 5000 would be negative; the size stops at 0.
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_TRUE(scanner->EndOfData());
}

TEST_F(ScannerFixture, ReadAllImageDataCollectsBlocksUntilTheEnd)
{
    // A reply without an error counts as a full block even if the fake supplies 16 bytes or none.
    // Only a residue shortens a block, and the last one stays in the list although it is empty.
    sti().Queue(std::vector<uint8_t>(16, 0xAA));
    sti().Queue({});
    sti().QueueError(SenseError(0x20, 0, 0, CScanner::kImageBlockSize)); // nothing left
    std::vector<ByteBuffer> blocks;
    scanner->ReadAllImageData(blocks);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].Size(), CScanner::kImageBlockSize);
    EXPECT_EQ(blocks[0][0], 0xAA);
    EXPECT_EQ(blocks[1].Size(), CScanner::kImageBlockSize);
    EXPECT_EQ(blocks[2].Size(), 0);
}

// ---- settings ----

TEST(ScanSettings, BytesPerLine)
{
    // Both sides are added up before rounding up to an even count: 2550 * 12 / 8 = 3825 gives 3826
    // for one side, but 7650, not 7652, for two.
    const struct {
        int duplex, bits, spp, width, expected;
    } cases[] = {
        {0, 12, 1, 2550, 3826}, {1, 12, 1, 2550, 7650}, {0, 8, 3, 5100, 15300},
        {0, 8, 1, 1, 2},        {0, 12, 1, 0, 0},
    };
    for (const auto& c : cases) {
        CSetting s;
        s.m_duplex = c.duplex;
        s.m_bitsPerSample = uint16_t(c.bits);
        s.m_samplesPerPixel = uint16_t(c.spp);
        EXPECT_EQ(s.BytesPerLineFor(c.width), c.expected) << c.width;
    }
}

TEST(ScanSettings, ScanModeNumber)
{
    CSetting s;
    EXPECT_EQ(s.ScanModeNumber(), 1);
    s.m_scanModeFlag2 = 1;
    EXPECT_EQ(s.ScanModeNumber(), 3);
    // Flag 1 wins while flag 2 is still set.
    s.m_scanModeFlag1 = 1;
    EXPECT_EQ(s.ScanModeNumber(), 2);
}

TEST_F(ScannerFixture, SetResolutionsTakesTheMaximumSizes)
{
    // Big-endian fields: 0x0258 is 600, 0x13EC is 5100 and 0x2710 is 10000.
    sti().Queue(Bytes({0, 0, 0, 0, 0, 0x02, 0x58, 0x02, 0x58, 0, 0, 0,    0,    0, 0,
                       0, 0, 0, 0, 0, 0,    0,    0x13, 0xEC, 0, 0, 0x27, 0x10, 0, 7}));
    scanner->ReadInfoPage(true);
    CSetting& s = scanner->Settings();
    EXPECT_EQ(s.m_baseXResolution, 600);
    EXPECT_EQ(s.m_maxWidthBase, 5100u);
    EXPECT_EQ(s.m_maxLengthBase, 10000u);
    EXPECT_EQ(s.m_optionByte, 7);
    // The sample format comes before SetResolutions because that call also works out the bytes per
    // line. The width is 5100 * 300 / 600 = 2550 and the length 10000 * 150 / 600 = 2500.
    s.m_bitsPerSample = 12;
    s.m_samplesPerPixel = 1;
    scanner->SetResolutions(300, 150);
    EXPECT_EQ(s.m_width, 2550);
    EXPECT_EQ(s.m_bytesPerLine, 3826);
    EXPECT_EQ(s.m_length, 2500);
    EXPECT_TRUE(sti().calls.size() == 1u); // setters send nothing
}

TEST(ScanSettings, NoGeometryMeansNoMaximum)
{
    // No info page has been read into this object, so there is no base resolution to scale by.
    CSetting s;
    EXPECT_EQ(s.MaxWidthAt(300), 0);
    EXPECT_EQ(s.MaxLengthAt(300), 0);
}

} // namespace
