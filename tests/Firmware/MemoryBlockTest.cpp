/*
 * Tests how a CMemoryBlock takes in one S-record line, turns it into bytes, and compares or copies
 * itself against other blocks by address. The work is split in two: ParseLine takes the line apart
 * and raises nothing on the bad lines tried here, while Decode converts the digits, verifies the
 * fields and raises MotReaderError. The tests therefore parse first and look at the bytes only
 * after Decode. Blocks built directly from an address and bytes need no line, and the later tests
 * use them for copying, comparison and overlap up to the end of the 32-bit address range.
 */
#include "Scanner/MemoryBlock.h"

#include "Support/SrecLines.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// The count 0x13 is 19 bytes: 2 of address, 16 of data and 1 of checksum. Count, address and data
// add up to 0x2D5; the low byte 0xD5 inverted is the checksum 0x2A.
const char kSampleLine[] = "S1130000285F245F2212226A000424290008237C2A";

// Returns a block that is parsed but not yet decoded. The local has to reach the caller without
// being copied, since a copy keeps only address and bytes and would lose the text that Decode
// works on.
CMemoryBlock Parsed(const std::string& line)
{
    CMemoryBlock block;
    block.ParseLine(line);
    return block;
}

// Gives the code of the MotReaderError that Decode raises, or 0 when it raises none. An exception
// of another type passes through and fails the calling test.
int32_t DecodeError(CMemoryBlock& block)
{
    try {
        block.Decode();
    } catch (const MotReaderError& e) {
        return e.code;
    }
    return 0;
}

} // namespace

// The data length is known from the text alone, so it reads 16 while Size is still 0. Code that
// needs the bytes has to call Decode first, and may call it again at no risk to them.
TEST(MemoryBlock, SampleLineParsesLazilyAndDecodes)
{
    CMemoryBlock block = Parsed(kSampleLine);
    EXPECT_EQ(block.Address(), 0u);
    EXPECT_EQ(block.DataLength(), 16);
    EXPECT_EQ(block.Size(), 0u) << "no byte is converted before Decode";
    EXPECT_FALSE(block.IsDecoded());

    block.Decode();
    EXPECT_TRUE(block.IsDecoded());
    const std::vector<uint8_t> expected = {0x28, 0x5F, 0x24, 0x5F, 0x22, 0x12, 0x22, 0x6A,
                                           0x00, 0x04, 0x24, 0x29, 0x00, 0x08, 0x23, 0x7C};
    EXPECT_EQ(block.Bytes(), expected);
    EXPECT_NO_THROW(block.Decode()) << "a second Decode does nothing";
    EXPECT_EQ(block.Bytes(), expected);
}

// The type digit sets the width of the address field: 4 digits for S1, 6 for S2 and 8 for S3. A
// wrong width would shift digits between address and data, so each case checks both.
TEST(MemoryBlock, AddressWidthsOfS1S2S3)
{
    const std::vector<uint8_t> data = {1, 2, 3};
    struct Case {
        int type;
        uint32_t address;
    } cases[] = {{1, 0xBEEF}, {2, 0xABCDEF}, {3, 0xFEDCBA98}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CMemoryBlock block = Parsed(MakeSrecLine(c.type, c.address, data));
        EXPECT_EQ(block.Address(), c.address);
        EXPECT_EQ(block.DataLength(), 3);
        block.Decode();
        EXPECT_EQ(block.Bytes(), data);
        EXPECT_EQ(block.End(), uint64_t{c.address} + 3);
    }
}

// Such lines are no error: they become records with every value 0, and Decode accepts them. The S3
// line has 8 characters where the shortest complete one has 2 + 2 + 8 + 2 = 14. The line with the
// small s holds 16 good data bytes and still yields none.
TEST(MemoryBlock, LinesWithoutDataGiveEmptyRecords)
{
    const char* lines[] = {
        "S00F000068656C6C6F202020202000003C", // header
        "S9030000FC",                         // termination
        "S804000000FB",
        "S70500000000FA",
        "S5030001FB", // count
        "S1130",      // 5 characters
        "",
        "S3130000",                                   // shorter than type + count + 32-bit address + checksum
        "s1130000285F245F2212226A000424290008237C2A", // the type is compared case-sensitively
        "X1130000285F245F2212226A000424290008237C2A",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        CMemoryBlock block = Parsed(line);
        EXPECT_EQ(block.Address(), 0u);
        EXPECT_EQ(block.DataLength(), 0);
        EXPECT_EQ(block.DataTextLength(), 0);
        EXPECT_EQ(block.ChecksumSum(), 0);
        EXPECT_TRUE(block.DataText().empty());
        EXPECT_NO_THROW(block.Decode());
        EXPECT_EQ(block.Size(), 0u);
    }
}

// A block can be used again for another line: nothing of the earlier one, neither its 16 bytes nor
// its decoded state, may remain when the new line has no data.
TEST(MemoryBlock, ParseLineStartsFromAnEmptyRecord)
{
    CMemoryBlock block = Parsed(kSampleLine);
    block.Decode();
    block.ParseLine("S9030000FC");
    EXPECT_EQ(block.DataLength(), 0);
    EXPECT_EQ(block.Size(), 0u);
    EXPECT_FALSE(block.IsDecoded());
}

// ParseLine accepts a wrong checksum, so the data length is 16 before the failure shows. D5 is the
// plain sum without the final inversion, and 2B is off by one from the right value 2A.
TEST(MemoryBlock, ChecksumIsVerifiedOnlyWhenDecoding)
{
    std::string line = kSampleLine;
    for (const char* checksum : {"2B", "00", "FF", "D5"}) {
        SCOPED_TRACE(checksum);
        line.replace(line.size() - 2, 2, checksum);
        CMemoryBlock block = Parsed(line);
        EXPECT_EQ(block.DataLength(), 16);
        EXPECT_EQ(DecodeError(block), kMotChecksumMismatch);
        EXPECT_EQ(block.Size(), 0u) << "a failed line keeps no bytes";
        EXPECT_FALSE(block.IsDecoded());
        EXPECT_EQ(DecodeError(block), kMotChecksumMismatch) << "and fails again";
    }
}

// The data length follows from the length of the line: 42 characters less 2 of type, 2 of count, 4
// of address and 2 of checksum leave 32 digits, which are 16 bytes.
TEST(MemoryBlock, CountByteOnlyEntersTheChecksum)
{
    // Count says 5 but the line carries 16 data bytes; the checksum covers the 5.
    std::vector<uint8_t> data(16);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0xA0 + i);
    CMemoryBlock block = Parsed(MakeSrecLine(1, 0x1234, data, 5));
    EXPECT_EQ(block.DataLength(), 16);
    EXPECT_NO_THROW(block.Decode());
    EXPECT_EQ(block.Bytes(), data);
}

TEST(MemoryBlock, LowerCaseHexIsAcceptedEverywhere)
{
    std::vector<uint8_t> data = {0xAB, 0xCD, 0xEF, 0xFA};
    std::string line = MakeSrecLine(3, 0xDEADBEEF, data);
    // Starts behind the type, because a small s would make the line a record without data.
    for (size_t i = 2; i < line.size(); ++i)
        line[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    CMemoryBlock block = Parsed(line);
    EXPECT_EQ(block.Address(), 0xDEADBEEFu);
    block.Decode();
    EXPECT_EQ(block.Bytes(), data);
}

// Where a line has several faults, the cases fix which code is reported. The extra 0 moves the
// checksum field to A0 and leaves 33 data digits: the odd length is reported, not the mismatch. A
// bad data digit likewise comes before the checksum that no longer fits.
TEST(MemoryBlock, MalformedDataFailsWithItsOwnCode)
{
    struct Case {
        std::string line;
        int32_t code;
    } cases[] = {
        {std::string(kSampleLine) + "  ", kMotBadFieldDigit}, // the blanks are the checksum field
        {"S1130000285F245F2212226A000424290008237C2A0", kMotOddDataLength},
        {"S1130000285G245F2212226A000424290008237C2A", kMotBadDataDigit},
        {"S1130000285F245F2212226A00042429000823 C2A", kMotBadDataDigit},
        {"S11300X0285F245F2212226A000424290008237C2A", kMotBadFieldDigit}, // address
        {"S1Z30000285F245F2212226A000424290008237C2A", kMotBadFieldDigit}, // count
        {"S1130000285F245F2212226A000424290008237CZA", kMotBadFieldDigit}, // checksum
        // A data line cut short after its address: no data, but fields that do not hold.
        {"S1130000ZZ", kMotBadFieldDigit},
        {"S113000028", kMotChecksumMismatch},
        {"S214000100E8", kMotChecksumMismatch},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.line);
        CMemoryBlock block;
        // Even a bad address digit stays silent here and is reported by Decode.
        EXPECT_NO_THROW(block.ParseLine(c.line));
        EXPECT_EQ(DecodeError(block), c.code);
    }
    CMemoryBlock empty;
    empty.ParseLine("S1030000FC"); // a well-formed record without data
    EXPECT_NO_THROW(empty.Decode());
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_STREQ(MotReaderError(kMotChecksumMismatch).what(), "checksum mismatch");
    EXPECT_STRNE(MotReaderErrorText(kMotOddDataLength), MotReaderErrorText(kMotBadDataDigit));
}

// Without source bytes the block is filled with 0xFF and does not count as decoded; with bytes it
// does, unless the length is 0. DataLength describes a parsed line, so it stays 0 for the blank
// block although its Size is 4096.
TEST(MemoryBlock, ConstructionFromBytes)
{
    CMemoryBlock blank(0x80000, nullptr, 4096);
    EXPECT_EQ(blank.Address(), 0x80000u);
    ASSERT_EQ(blank.Size(), 4096u);
    EXPECT_EQ(blank.Bytes(), std::vector<uint8_t>(4096, 0xFF));
    EXPECT_FALSE(blank.IsDecoded());
    EXPECT_EQ(blank.DataLength(), 0);

    const uint8_t bytes[] = {1, 2, 3};
    CMemoryBlock given(0x10, bytes, 3);
    EXPECT_TRUE(given.IsDecoded());
    EXPECT_EQ(given.Bytes(), std::vector<uint8_t>({1, 2, 3}));
    EXPECT_FALSE(CMemoryBlock(0x10, bytes, 0).IsDecoded());
    EXPECT_EQ(given.Kind(), MessageKind::MemoryBlock);
}

// The text of the line stays behind, so a copy made before Decode would have no bytes and nothing
// to decode. Assignment follows the same rule and replaces the 2 bytes the target had with the 16
// of the source.
TEST(MemoryBlock, CopyTakesAddressAndBytesOnly)
{
    CMemoryBlock line = Parsed(kSampleLine);
    line.Decode();
    CMemoryBlock copy(line);
    EXPECT_EQ(copy.Address(), line.Address());
    EXPECT_EQ(copy.Bytes(), line.Bytes());
    EXPECT_TRUE(copy.DataText().empty());
    EXPECT_EQ(copy.DataLength(), 0);

    CMemoryBlock assigned(5, nullptr, 2);
    assigned = line;
    EXPECT_EQ(assigned.Bytes(), line.Bytes());
    EXPECT_EQ(assigned.DataLength(), 0);
}

// A block matches a longer one that begins with the same bytes: the fourth byte of a is never
// compared with b. A caller that needs equal sizes has to check them separately.
TEST(MemoryBlock, SameContentsComparesTheCommonLength)
{
    const uint8_t a[] = {1, 2, 3, 4};
    const uint8_t b[] = {1, 2, 3};
    const uint8_t c[] = {1, 9, 3};
    EXPECT_TRUE(CMemoryBlock(0, a, 4).SameContents(CMemoryBlock(0, b, 3)));
    EXPECT_TRUE(CMemoryBlock(0, b, 3).SameContents(CMemoryBlock(0, a, 4)));
    EXPECT_FALSE(CMemoryBlock(0, a, 4).SameContents(CMemoryBlock(0, c, 3)));
    EXPECT_EQ(CMemoryBlock(0x1000, a, 4).OffsetOf(0x1003), 3u);
}

// The end of a block is exclusive and can be 0x100000000, which 32 bits cannot hold. Computed in
// 32 bits it would become 0, and the case with 8 common bytes would find none.
TEST(MemoryBlock, OverlapOfTwoBlocks)
{
    struct Case {
        uint32_t aStart, aSize, bStart, bSize, overlap;
    } cases[] = {
        {0x1000, 0x10, 0x1010, 0x10, 0},        // touching
        {0x1000, 0x20, 0x1010, 0x20, 0x10},     // partial
        {0x1000, 0x100, 0x1010, 0x10, 0x10},    // contained
        {0x1000, 0x10, 0x3000, 0x10, 0},        // apart
        {0x1000, 0, 0x1000, 0x10, 0},           // empty
        {0xFFFFFFF0, 0x10, 0xFFFFFFF8, 0x8, 8}, // both end at 0x100000000
        {0xFFFFFFF0, 0x10, 0x0, 0x10, 0},       // nothing wraps around to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.aStart << " " << c.bStart);
        CMemoryBlock a(c.aStart, nullptr, c.aSize);
        CMemoryBlock b(c.bStart, nullptr, c.bSize);
        EXPECT_EQ(OverlapLength(a, b), c.overlap);
        EXPECT_EQ(OverlapLength(b, a), c.overlap);
    }
}

// The region spans 0x1000 to 0x100F. Of the tail at 0x100C four bytes fit, at offsets 12 to 15; of
// the head at 0x0FFE the first two lie below the region, so B2 and B3 land at offsets 0 and 1. The
// block at 0x1010 starts just behind it and copies nothing.
TEST(MemoryBlock, CopyOverlapPlacesEachByteAtItsAddress)
{
    CMemoryBlock region(0x1000, nullptr, 16);
    const uint8_t tail[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    const uint8_t head[] = {0xB0, 0xB1, 0xB2, 0xB3};
    EXPECT_EQ(CopyOverlap(region, CMemoryBlock(0x100C, tail, 6)), 4u);
    EXPECT_EQ(CopyOverlap(region, CMemoryBlock(0x0FFE, head, 4)), 2u);
    EXPECT_EQ(CopyOverlap(region, CMemoryBlock(0x1010, head, 4)), 0u);
    std::vector<uint8_t> expected(16, 0xFF);
    expected[0] = 0xB2;
    expected[1] = 0xB3;
    expected[12] = 0xA0;
    expected[13] = 0xA1;
    expected[14] = 0xA2;
    expected[15] = 0xA3;
    EXPECT_EQ(region.Bytes(), expected);

    // Same at the top of the address range: 0xFFFFFFFE less 0xFFFFFFF0 is offset 14, and the
    // region's end does not fit in 32 bits.
    CMemoryBlock top(0xFFFFFFF0, nullptr, 16);
    const uint8_t last[] = {7, 8};
    EXPECT_EQ(CopyOverlap(top, CMemoryBlock(0xFFFFFFFE, last, 2)), 2u);
    EXPECT_EQ(top.Bytes()[14], 7);
    EXPECT_EQ(top.Bytes()[15], 8);
}
