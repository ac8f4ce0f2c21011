#include "Firmware/MotSummary.h"

#include "Firmware/MotFile.h"
#include "SrecLines.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST(MotSummary, EntriesOutsideBytesAndBrokenLines)
{
    std::vector<uint8_t> sixteen(16, 0x5A);
    std::string broken = MakeSrecLine(2, 0x30000, sixteen);
    broken.replace(broken.size() - 2, 2, broken.substr(broken.size() - 2) == "00" ? "01" : "00");
    std::string contents = "S00F000068656C6C6F202020202000003C\n" + MakeSrecLine(2, 0x70010, sixteen) +
                           "\n" +                                        // entry 7
                           MakeSrecLine(2, 0xEFFF8, sixteen) + "\n" +    // 8 bytes in 14, 8 in 15
                           broken + "\n" +                               // line 4: checksum
                           MakeSrecLine(2, 0x200000, sixteen) + "\n" +   // outside the map
                           "S1130000285F245F2212226A00042429000823X\n" + // line 6: odd data
                           MakeSrecLine(2, 0x70020, sixteen) + "\n" + "S9030000FC\n";
    std::string path = TestEnvironment::MakeTempDir("summary") + "/broken.mot";
    TestEnvironment::WriteFile(path, contents);

    MotSummary s = SummarizeMotFile(path);
    EXPECT_EQ(s.lines, 8);
    EXPECT_EQ(s.dataBytes, 16 * 5 + 14);
    ASSERT_EQ(s.entries.size(), 3u);
    EXPECT_EQ(s.entries[0].index, 7);
    EXPECT_EQ(s.entries[0].start, 0x70000u);
    EXPECT_EQ(s.entries[0].size, 0x10000u);
    EXPECT_EQ(s.entries[0].bytes, 32u);
    EXPECT_EQ(s.entries[1].index, 14);
    EXPECT_EQ(s.entries[1].bytes, 8u);
    EXPECT_EQ(s.entries[2].index, 15);
    EXPECT_EQ(s.entries[2].bytes, 8u);
    EXPECT_EQ(s.outsideBytes, 16u);

    ASSERT_EQ(s.errors.size(), 2u);
    EXPECT_EQ(s.errors[0].line, 4);
    EXPECT_EQ(s.errors[0].code, kMotChecksumMismatch);
    EXPECT_EQ(s.errors[0].text, "checksum mismatch");
    EXPECT_EQ(s.errors[1].line, 6);
    EXPECT_EQ(s.errors[1].code, kMotOddDataLength);
}

TEST(MotSummary, EveryAddressCountsOnceHoweverManyLinesGiveIt)
{
    const std::vector<uint8_t> sixteen(16, 0x11);
    std::string path = TestEnvironment::MakeTempDir("summary") + "/twice.mot";
    TestEnvironment::WriteFile(path, MakeSrecLine(2, 0x80000, sixteen) + "\n" +  // 0x80000..0x8000F
                                         MakeSrecLine(2, 0x80008, sixteen) + "\n" + // 8 of them again
                                         MakeSrecLine(2, 0x80000, sixteen) + "\n" + // all 16 again
                                         MakeSrecLine(2, 0x200000, sixteen) + "\n" +
                                         MakeSrecLine(2, 0x200004, {1, 2, 3, 4}) + "\n");
    MotSummary s = SummarizeMotFile(path);
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].index, 8);
    EXPECT_EQ(s.entries[0].bytes, 24u);
    EXPECT_EQ(s.outsideBytes, 16u);
    EXPECT_EQ(s.repeatedBytes, 8u + 16u + 4u);
    EXPECT_EQ(s.dataBytes, 16 * 4 + 4);
}

TEST(MotSummary, EmptyMapPutsEverythingOutside)
{
    std::string path = TestEnvironment::MakeTempDir("summary") + "/plain.mot";
    TestEnvironment::WriteFile(path, MakeSrecLine(1, 0x10, {1, 2, 3}) + "\n");
    MotSummary s = SummarizeMotFile(path, CFlashMap());
    EXPECT_TRUE(s.entries.empty());
    EXPECT_EQ(s.outsideBytes, 3u);
    EXPECT_TRUE(s.errors.empty());
}

TEST(MotSummary, UnreadableFileRaises)
{
    EXPECT_THROW(SummarizeMotFile(TestEnvironment::MakeTempDir("summary") + "/none.mot"), MotFileOpenError);
}
