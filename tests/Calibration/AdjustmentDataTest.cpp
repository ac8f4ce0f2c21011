/*
 * Drives the fixture's scanner with scripted device replies and checks how the adjustment record
 * travels: read from and saved as a 176-byte block, written and read as a 32-byte block of current
 * values, dumped as text, and changed by numbered scan parameters. A reply or error is queued
 * before the call that uses it; afterwards the tests compare the recorded commands, the bytes sent
 * and the record itself. Adjustment() and Settings() hand out references to live state, so a test
 * sets values through them before a call and sees the results through them after it.
 */
#include "Scanner/AdjustmentData.h"
#include "Support/ScannerFixture.h"

namespace {

// B0 is 176, the size of the block that goes with both commands; only the third byte tells the
// read from the save.
const char* const kReadAdjustment = "FF 00 1E 00 00 00 00 00 B0 00";
const char* const kSaveAdjustment = "FF 00 1F 00 00 00 00 00 B0 00";

// A block whose every byte differs from its neighbours.
std::vector<uint8_t> PatternBlock()
{
    std::vector<uint8_t> block(176);
    // Multiplying by 3 modulo 256 repeats no value within 176 bytes, so a byte that lands at the
    // wrong offset shows. The single zero is at offset 85 (3 * 85 + 1 = 256), which is not a used
    // offset.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 3 + 1);
    return block;
}

// The offsets the record carries, the others being unused.
const std::vector<int> kUsedOffsets = [] {
    std::vector<int> used;
    for (int i = 0; i < 32; ++i)
        used.push_back(i); // 0..31: gray LEDs, gains, offsets and drop-out LEDs ...
    // Each offset must be present when it is looked up, because erasing at end() is undefined; the
    // loop above has just added all four.
    for (int off : {13, 15, 17, 19})
        used.erase(std::find(used.begin(), used.end(), off)); // ... except the pad bytes
    for (int off : {32, 36, 40, 44, 48, 52, 68, 72, 128, 132, 144, 146, 160})
        used.push_back(off);
    for (int off = 56; off < 62; ++off)
        used.push_back(off);
    for (int off = 116; off < 122; ++off)
        used.push_back(off);
    return used;
}();

// The save has to build its block from the record: unused offsets arrive with pattern values but
// must leave as zero, so echoing the bytes that were read would fail.
TEST_F(ScannerFixture, AdjustmentBlockRoundTrip)
{
    const auto block = PatternBlock();
    // Only the read takes a reply, so one queued block serves both calls.
    sti().Queue(block);
    scanner->ReadAdjustmentData();
    scanner->SaveAdjustmentData();
    ASSERT_EQ(sti().calls.size(), 2u);
    EXPECT_EQ(sti().calls[0].block, kReadAdjustment);
    EXPECT_EQ(sti().calls[1].block, kSaveAdjustment);
    const auto& sent = sti().calls[1].data;
    // Stops the test here on a short block, since the loop below indexes up to 175.
    ASSERT_EQ(sent.size(), 176u);
    // Offset 12, for example, holds 12 * 3 + 1 = 37 and must come back as 37, while pad offset 13
    // holds 40 and must be sent as 0.
    for (int i = 0; i < 176; ++i) {
        const bool used = std::find(kUsedOffsets.begin(), kUsedOffsets.end(), i) != kUsedOffsets.end();
        EXPECT_EQ(sent[size_t(i)], used ? block[size_t(i)] : 0) << "offset " << i;
    }
    // the YG values of 148, 150, 152 and 166 are read into the record
    const AdjustmentData& a = scanner->Adjustment();
    // These four offsets are missing from kUsedOffsets, so the loop above wants them sent as 0
    // even though the read stores them. Offset 148 gives 445 modulo 256, which is 189.
    EXPECT_EQ(a.Leds(ImageMode::RedDropOut).Front.YG, block[148]);
    EXPECT_EQ(a.Leds(ImageMode::GreenDropOut).Front.YG, block[150]);
    EXPECT_EQ(a.Leds(ImageMode::BlueDropOut).Front.YG, block[152]);
    EXPECT_EQ(a.Leds(ImageMode::Emboss).Front.YG, block[166]);
}

// A read does more than fill the entries of each mode: the gray LEDs, gain and offset also become
// the current ones.
TEST_F(ScannerFixture, ReadAdjustmentDataMakesGrayCurrent)
{
    std::vector<uint8_t> block(176, 0);
    // Gray Front R G B = 100 200 300, Back = 400 500 600
    const int leds[6] = {100, 200, 300, 400, 500, 600};
    for (int i = 0; i < 6; ++i) {
        // LED values are stored high byte first: 300 is 0x012C, so offset 4 gets 01 and offset 5
        // gets 2C.
        block[size_t(2 * i)] = uint8_t(leds[i] >> 8);
        block[size_t(2 * i + 1)] = uint8_t(leds[i]);
    }
    // Gray gain front and back sit at 12 and 14, offset front and back at 16 and 18, and the two
    // YG values at 144 and 146.
    block[12] = 40, block[14] = 41, block[16] = 5, block[18] = 6, block[144] = 7, block[146] = 8;
    sti().Queue(block);
    // A leftover value in the third gain member. The expected triple ends in 0, so the gray gain
    // must replace the current one as a whole, not just its first two members.
    scanner->Adjustment().m_currentGain.FBGreenGrayOdd = 99;
    scanner->ReadAdjustmentData();
    const AdjustmentData& a = scanner->Adjustment();
    EXPECT_EQ(a.m_currentLeds.Front.Red, 100);
    EXPECT_EQ(a.m_currentLeds.Front.Blue, 300);
    EXPECT_EQ(a.m_currentLeds.Back.Green, 500);
    EXPECT_EQ(a.m_currentLeds.Front.YG, 7);
    EXPECT_EQ(a.m_currentLeds.Back.YG, 8);
    EXPECT_EQ(a.m_currentGain, (AnaproTriple{40, 41, 0}));
    EXPECT_EQ(a.m_currentOffset, (AnaproTriple{5, 6, 0}));
}

// With the same device error that makes ReadAdjustmentData throw, this variant swallows the
// failure and fills in defaults.
TEST_F(ScannerFixture, RejectedReadGivesTheDefaults)
{
    scanner->LoadCalibrationSettings();
    scanner->Adjustment().m_currentOffset.FBGreenGrayOdd = 9;
    sti().QueueError(SenseError(5, 0x20, 0));
    EXPECT_NO_THROW(scanner->ReadAdjustmentDataOrDefaults());
    const AdjustmentData& a = scanner->Adjustment();
    EXPECT_EQ(a.m_currentGain, (AnaproTriple{15, 15, 15}));
    // The default offset of 3 reaches the first two members only; the third keeps the 9 set before
    // the call. The default gain of 15 covers all three.
    EXPECT_EQ(a.m_currentOffset, (AnaproTriple{3, 3, 9}));
    // The defaults must land in the current LEDs and in the stored gray entry, on both sides.
    for (const LedBlock* side : {&a.m_currentLeds.Front, &a.m_currentLeds.Back,
                                 &a.Leds(ImageMode::Gray).Front, &a.Leds(ImageMode::Gray).Back}) {
        EXPECT_EQ(side->Red, 1023);
        EXPECT_EQ(side->Green, 1023);
        EXPECT_EQ(side->Blue, 1023);
    }
}

// A failed read may not leave the record half filled or cleared, so a value set beforehand has to
// survive the exception.
TEST_F(ScannerFixture, FailedReadStoresNothing)
{
    scanner->Adjustment().Gain(ImageMode::Emboss).FrontAndFBRed = 77;
    sti().QueueError(SenseError(5, 0x20, 0));
    EXPECT_THROW(scanner->ReadAdjustmentData(), CCmdError);
    EXPECT_EQ(scanner->Adjustment().Gain(ImageMode::Emboss).FrontAndFBRed, 77);
}

TEST_F(ScannerFixture, AnaproBlockLayout)
{
    AdjustmentData& a = scanner->Adjustment();
    a.m_currentGain = AnaproTriple{1, 2, 3};
    a.m_currentOffset = AnaproTriple{4, 5, 6};
    // Both bytes of every LED word differ, which exposes a swapped byte order. The last member,
    // YG, has no place in the 32-byte block, so 99 and 98 must not appear in it.
    a.m_currentLeds.Front = LedBlock{0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 99};
    a.m_currentLeds.Back = LedBlock{0x1112, 0x1314, 0x1516, 0x1718, 0x191A, 0x1B1C, 98};
    scanner->WriteAnaproData();
    ASSERT_EQ(sti().calls.size(), 1u);
    EXPECT_EQ(sti().calls[0].block, "E1 00 00 00 00 00 00 00 20 00");
    // Two halves of 16 bytes. The front half starts with front gain 1, third gain 3, front offset
    // 4 and third offset 6; the back half with back gain 2, zero, back offset 5, zero. Six LED
    // words follow in each, high byte first.
    const auto expected =
        Bytes({1, 3, 4, 6, 1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,
               2, 0, 5, 0, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C});
    EXPECT_EQ(sti().calls[0].data, expected);

    // This has to be a copy: a refers to the scanner's own record, which the next line clears.
    AdjustmentData before = a;
    a = AdjustmentData{};
    // The block cannot bring YG back, so it is restored by hand. The LED comparison below then
    // also shows that the read leaves YG alone.
    a.m_currentLeds.Front.YG = 99;
    a.m_currentLeds.Back.YG = 98;
    // Feeding the written bytes back as the reply makes the read prove itself the inverse of the
    // write.
    sti().Queue(expected);
    scanner->ReadAnaproData();
    EXPECT_EQ(sti().calls[1].block, "E0 00 00 00 00 00 00 00 20 00");
    EXPECT_EQ(a.m_currentGain, before.m_currentGain);
    EXPECT_EQ(a.m_currentOffset, before.m_currentOffset);
    EXPECT_EQ(a.m_currentLeds, before.m_currentLeds);
}

// The save command is made to fail, yet the log must hold the dump through to its closing line.
// That is possible only if the dump is written before the command goes out.
TEST_F(ScannerFixture, SaveWritesTheDumpFirst)
{
    StartTestLog();
    AdjustmentData& a = scanner->Adjustment();
    a.Leds(ImageMode::Gray).Front = LedBlock{11, 12, 13, 0, 0, 0, 14};
    a.Gain(ImageMode::Gray) = AnaproTriple{21, 22, 0};
    a.Offset(ImageMode::Emboss).FrontAndFBRed = 31;
    sti().QueueError(SenseError(4, 0x44, 0));
    EXPECT_THROW(scanner->SaveAdjustmentData(), CCmdError);
    const std::string log = LogText();
    // A selection of the dump's lines, in order. In the log they end in \r\n, while
    // AdjustmentDumpLines returns them with \n alone.
    const char* const inOrder[] = {"SAVE ADJUSTMENT DATA ----------------->\r\n",
                                   "\tGray\r\n",
                                   "\t\tFront\r\n",
                                   "\t\t\tRed = 11\r\n",
                                   "\t\t\tGreen = 12\r\n",
                                   "\t\t\tBlue = 13\r\n",
                                   "\t\t\tYG = 14\r\n",
                                   "\t\tBack\r\n",
                                   "\tRedDropOut\r\n",
                                   "\tEmboss\r\n",
                                   "\tGain Gray  Front (21)\r\n",
                                   "\tGain Gray  Back  (22)\r\n",
                                   "\tGain Emboss Front (0)\r\n",
                                   "\tOffset Gray  Front (0)\r\n",
                                   "\tOffset Emboss Front (31)\r\n",
                                   "SAVE ADJUSTMENT DATA <-----------------\r\n"};
    size_t at = 0;
    for (const char* line : inOrder) {
        // Each search starts at the previous hit, so the lines must follow one another, but others
        // may stand between them.
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
    // 82 lines: the opening one, 11 for each of six modes (a label, then two sides with a heading
    // and four values), seven gains, seven offsets and the closing one.
    EXPECT_EQ(AdjustmentDumpLines(a).size(), 1u + 6 * 11 + 7 + 7 + 1);
}

// Needs no scanner, as the dump lines depend on the record alone. The whole vector is compared, so
// an extra, missing or moved line fails.
TEST(AdjustmentDump, EveryLineInOrder)
{
    AdjustmentData a;
    std::vector<std::string> expected = {"SAVE ADJUSTMENT DATA ----------------->\n"};
    // Indexed by mode number, so the order must be that of the record's arrays, and a new image
    // mode needs a label here.
    const char* const labels[] = {"Gray",        "RedDropOut",  "GreenDropOut",
                                  "BlueDropOut", "RedEmphasis", "Emboss"};
    for (int m = 0; m < kImageModeCount; ++m) {
        LedPair& leds = a.m_leds[size_t(m)];
        // distinct values, so a field taken from the wrong mode or side shows
        leds.Front =
            LedBlock{uint16_t(1000 + 10 * m), uint16_t(1001 + 10 * m), uint16_t(1002 + 10 * m), 1, 2, 3,
                     uint8_t(100 + m)};
        leds.Back =
            LedBlock{uint16_t(2000 + 10 * m), uint16_t(2001 + 10 * m), uint16_t(2002 + 10 * m), 4, 5, 6,
                     uint8_t(200 + m)};
        // The third member of each triple (30 + m, 60 + m) is filled but expected nowhere in the
        // dump.
        a.m_gain[size_t(m)] = AnaproTriple{uint8_t(10 + m), uint8_t(20 + m), uint8_t(30 + m)};
        a.m_offset[size_t(m)] = AnaproTriple{uint8_t(40 + m), uint8_t(50 + m), uint8_t(60 + m)};
        expected.push_back("\t" + std::string(labels[m]) + "\n");
        for (const LedBlock* side : {&leds.Front, &leds.Back}) {
            // Front and back are told apart by address, not by content.
            expected.push_back(side == &leds.Front ? "\t\tFront\n" : "\t\tBack\n");
            expected.push_back("\t\t\tRed = " + std::to_string(side->Red) + "\n");
            expected.push_back("\t\t\tGreen = " + std::to_string(side->Green) + "\n");
            expected.push_back("\t\t\tBlue = " + std::to_string(side->Blue) + "\n");
            expected.push_back("\t\t\tYG = " + std::to_string(side->YG) + "\n");
        }
    }
    for (const char* what : {"Gain", "Offset"}) {
        // Matches the fill above: front values start at 10 for gain and 40 for offset, with the
        // mode number added. Red emphasis, mode 4, is thus 14 and 44. Gray alone has a back line,
        // 10 higher.
        const int base = std::string(what) == "Gain" ? 10 : 40;
        const std::string w = what;
        expected.push_back("\t" + w + " Gray  Front (" + std::to_string(base) + ")\n");
        expected.push_back("\t" + w + " Gray  Back  (" + std::to_string(base + 10) + ")\n");
        expected.push_back("\t" + w + " Red   Front (" + std::to_string(base + 1) + ")\n");
        expected.push_back("\t" + w + " Green Front (" + std::to_string(base + 2) + ")\n");
        expected.push_back("\t" + w + " Blue  Front (" + std::to_string(base + 3) + ")\n");
        expected.push_back("\t" + w + " Red Emphasis Front (" + std::to_string(base + 4) + ")\n");
        expected.push_back("\t" + w + " Emboss Front (" + std::to_string(base + 5) + ")\n");
    }
    expected.push_back("SAVE ADJUSTMENT DATA <-----------------\n");
    EXPECT_EQ(AdjustmentDumpLines(a), expected);
}

// ---- scan parameters ----

TEST_F(ScannerFixture, OffsetAndGainForAllModesLeaveTheAdjustedTriple)
{
    AdjustmentData& a = scanner->Adjustment();
    // Values that differ from those set below, so that a stray write to the adjusted triples
    // shows.
    a.m_adjustedOffset = AnaproTriple{1, 2, 3};
    a.m_adjustedGain = AnaproTriple{4, 5, 6};
    // Parameter 13 sets all offsets and 17 all gains, current and per mode. Only the low byte is
    // kept: 0x1FF becomes 0xFF and 0x120 becomes 0x20.
    scanner->SetScanParameter(13, 0x1FF);
    scanner->SetScanParameter(17, 0x120);
    EXPECT_EQ(a.m_currentOffset, (AnaproTriple{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(a.m_currentGain, (AnaproTriple{0x20, 0x20, 0x20}));
    for (int m = 0; m < kImageModeCount; ++m) {
        EXPECT_EQ(a.m_offset[size_t(m)], (AnaproTriple{0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(a.m_gain[size_t(m)], (AnaproTriple{0x20, 0x20, 0x20}));
    }
    EXPECT_EQ(a.m_adjustedOffset, (AnaproTriple{1, 2, 3}));
    EXPECT_EQ(a.m_adjustedGain, (AnaproTriple{4, 5, 6}));
}

TEST_F(ScannerFixture, ScanParameterTable)
{
    CScanner& s = *scanner;
    // These are references, not copies, so the lambdas in the table see each change as it is made.
    const CSetting& st = s.Settings();
    const AdjustmentData& a = s.Adjustment();
    const LedBlock& front = a.m_currentLeds.Front;
    const LedBlock& back = a.m_currentLeds.Back;
    const struct {
        int id;
        int value;
        // Returns int so that fields of different types compare with the value passed in. For
        // parameter 35 the field keeps only 0x55 of 0x155, and its lambda adds the 0x100 back.
        std::function<int()> read;
    } cases[] = {
        {1, 1, [&] { return st.m_duplex; }},
        {2, 300, [&] { return int(st.m_xResolution); }},
        {3, 150, [&] { return int(st.m_yResolution); }},
        {8, 12, [&] { return int(st.m_bitsPerSample); }},
        {9, 3, [&] { return int(st.m_samplesPerPixel); }},
        {10, 777, [&] { return st.m_bytesPerLine; }},
        {11, 253, [&] { return st.m_CaptureKind; }},
        {14, 7, [&] { return int(a.m_currentOffset.FrontAndFBRed); }},
        {16, 8, [&] { return int(a.m_currentOffset.BackAndFBBlueGrayEven); }},
        {15, 9, [&] { return int(a.m_currentOffset.FBGreenGrayOdd); }},
        {18, 17, [&] { return int(a.m_currentGain.FrontAndFBRed); }},
        {20, 18, [&] { return int(a.m_currentGain.BackAndFBBlueGrayEven); }},
        {19, 19, [&] { return int(a.m_currentGain.FBGreenGrayOdd); }},
        {23, 1001, [&] { return int(front.Red); }},
        {25, 1002, [&] { return int(front.Green); }},
        {27, 1003, [&] { return int(front.Blue); }},
        {24, 1004, [&] { return int(back.Red); }},
        {26, 1005, [&] { return int(back.Green); }},
        {28, 1006, [&] { return int(back.Blue); }},
        {29, 2001, [&] { return int(front.OppositeRed); }},
        {31, 2002, [&] { return int(front.OppositeGreen); }},
        {33, 2003, [&] { return int(front.OppositeBlue); }},
        {30, 2004, [&] { return int(back.OppositeRed); }},
        {32, 2005, [&] { return int(back.OppositeGreen); }},
        {34, 2006, [&] { return int(back.OppositeBlue); }},
        {35, 0x155, [&] { return int(front.YG) + 0x100; }},
        {36, 0x66, [&] { return int(back.YG); }},
        {40, 2, [&] { return int(a.m_dropOutFront); }},
        {41, 3, [&] { return int(st.m_dropOutBack); }},
        {43, 1, [&] { return int(st.m_redEmphasisFront); }},
        {47, 1, [&] { return int(a.m_embossBack); }},
    };
    for (const auto& c : cases) {
        s.SetScanParameter(c.id, c.value);
        EXPECT_EQ(c.read(), c.value) << "id " << c.id;
    }
    // Parameters 21 and 22 set red, green and blue of one side together, hence three times 500 and
    // three times 600.
    s.SetScanParameter(21, 500);
    EXPECT_EQ(front.Red + front.Green + front.Blue, 1500);
    s.SetScanParameter(22, 600);
    EXPECT_EQ(back.Red + back.Green + back.Blue, 1800);
    // Parameters 37 and 38 write the low byte to green and blue of one side and leave red as the
    // step before set it.
    s.SetScanParameter(37, 0x1234);
    EXPECT_EQ(front.Green, 0x34);
    EXPECT_EQ(front.Blue, 0x34);
    EXPECT_EQ(front.Red, 500);
    s.SetScanParameter(38, 0x1235);
    EXPECT_EQ(back.Green, 0x35);
    EXPECT_EQ(back.Blue, 0x35);
    EXPECT_EQ(back.Red, 600);
    s.SetScanParameter(12, 1);
    EXPECT_EQ(st.m_windowFlag, 1);
    // One call reaches four fields, front and back in both the settings and the record: 4 * 3 =
    // 12.
    s.SetScanParameter(39, 3);
    EXPECT_EQ(st.m_dropOutFront + st.m_dropOutBack + a.m_dropOutFront + a.m_dropOutBack, 12);

    // The image-processing selections: Front and Back, Front, Back; the scan settings that
    // the mode page is built from follow the record.
    const auto selections = [&] {
        return std::vector<int>{a.m_redEmphasisFront, a.m_redEmphasisBack, st.m_redEmphasisFront,
                                st.m_redEmphasisBack, a.m_embossFront,     a.m_embossBack,
                                st.m_embossFront,     st.m_embossBack};
    };
    const struct {
        int id;
        int value;
        std::vector<int> after;
    } selectionCases[] = {
        {45, 0, {1, 0, 1, 0, 0, 0, 0, 0}}, {42, 1, {1, 1, 1, 1, 0, 0, 0, 0}},
        {44, 0, {1, 0, 1, 0, 0, 0, 0, 0}}, {43, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {45, 1, {0, 0, 0, 0, 1, 1, 1, 1}}, {46, 0, {0, 0, 0, 0, 0, 1, 0, 1}},
        {47, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // The rows build on each other and on the table above, where 43 switched red emphasis front on
    // and 47 emboss back. The first row therefore clears emboss but still expects red emphasis
    // front. Reordering rows changes the expected vectors.
    for (const auto& c : selectionCases) {
        s.SetScanParameter(c.id, c.value);
        EXPECT_EQ(selections(), c.after) << "id " << c.id;
    }
}

TEST_F(ScannerFixture, NegativeSizesAndCentredOrigin)
{
    CSetting& st = scanner->Settings();
    st.m_baseXResolution = 600;
    st.m_baseYResolution = 600;
    st.m_maxWidthBase = 5100;
    st.m_maxLengthBase = 10000;
    // The resolutions come first because a negative size is turned into pixels from them: 5100 *
    // 300 / 600 = 2550 and 10000 * 300 / 600 = 5000.
    scanner->SetScanParameter(2, 300);
    scanner->SetScanParameter(3, 300);
    scanner->SetScanParameter(4, -1);
    scanner->SetScanParameter(5, -5);
    EXPECT_EQ(st.m_width, 2550);
    EXPECT_EQ(st.m_length, 5000);
    // Each size must be set before its origin, because -1 centres the area using the current size:
    // (2550 - 2000) / 2 = 275 and (5000 - 1000) / 2 = 2000.
    scanner->SetScanParameter(4, 2000);
    scanner->SetScanParameter(6, -1);
    scanner->SetScanParameter(5, 1000);
    scanner->SetScanParameter(7, -1);
    EXPECT_EQ(st.m_left, 275);
    EXPECT_EQ(st.m_top, 2000);
    scanner->SetScanParameter(6, 10);
    EXPECT_EQ(st.m_left, 10);
}

TEST_F(ScannerFixture, ScanModeFlags)
{
    // The modes are switched without a reset between them, so each call must also undo the
    // previous mode.
    scanner->SetScanParameter(53, 2);
    EXPECT_EQ(scanner->Settings().ScanModeNumber(), 2);
    scanner->SetScanParameter(53, 1);
    EXPECT_EQ(scanner->Settings().ScanModeNumber(), 1);
    scanner->SetScanParameter(53, 3);
    EXPECT_EQ(scanner->Settings().ScanModeNumber(), 3);
    scanner->SetScanParameter(53, 7); // no effect
    EXPECT_EQ(scanner->Settings().ScanModeNumber(), 3);
}

TEST_F(ScannerFixture, UnknownIdentifiersChangeNothing)
{
    // A non-default value, so that a reset of the settings would be noticed as well as a write.
    scanner->Settings().m_xResolution = 123;
    const CSetting settingsBefore = scanner->Settings();
    const AdjustmentData dataBefore = scanner->Adjustment();
    // Covers zero, a negative number, the gaps on both sides of 53 and a number past the table.
    // None of them may send a command either.
    for (int id : {0, -1, 48, 49, 50, 51, 52, 54, 100})
        scanner->SetScanParameter(id, 55);
    EXPECT_EQ(scanner->Adjustment(), dataBefore);
    EXPECT_TRUE(scanner->Settings() == settingsBefore);
    EXPECT_TRUE(sti().calls.empty());
}

} // namespace
