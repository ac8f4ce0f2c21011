/*
 * Writes small S-record files into a temporary folder, runs SummarizeMotFile on them and checks
 * the MotSummary it returns. A data byte of a good line ends up in one of three counts: the bytes
 * of its map entry, outsideBytes, or repeatedBytes when an earlier line already gave its address.
 * Bytes of a bad line show only in dataBytes, and the line itself goes into errors. The last test
 * feeds the same files to AssembleFirmware, so that the summary and the load cannot drift apart in
 * what they refuse.
 */
#include "Firmware/MotSummary.h"

#include "Firmware/FirmwareImage.h"
#include "Firmware/MotFile.h"
#include "Support/SrecLines.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST(MotSummary, EntriesOutsideBytesAndBrokenLines)
{
    std::vector<uint8_t> sixteen(16, 0x5A);
    std::string broken = MakeSrecLine(2, 0x30000, sixteen);
    // Swaps the two checksum digits for 00, or for 01 if they already were 00, so the line is
    // wrong whatever MakeSrecLine computed.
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

// The first line gives 16 new addresses and the second 8 more, hence 24 in entry 8. Repeats are
// tracked outside the map as well: the 4 bytes at 0x200004 leave outsideBytes at 16. With no bad
// lines the counts add up to dataBytes: 24 + 16 + 28 = 68.
TEST(MotSummary, EveryAddressCountsOnceHoweverManyLinesGiveIt)
{
    const std::vector<uint8_t> sixteen(16, 0x11);
    std::string path = TestEnvironment::MakeTempDir("summary") + "/twice.mot";
    TestEnvironment::WriteFile(path, MakeSrecLine(2, 0x80000, sixteen) + "\n" +     // 0x80000..0x8000F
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

// A map without entries is valid input: the three bytes are counted as outside and raise no line
// error.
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

// srec-info must name the lines that the firmware load refuses, the first of them exactly
// as the load does: data records cut too short or typed in lower case are bad lines of the
// summary as well, not records without data.
TEST(MotSummary, BadLinesAreTheOnesTheFirmwareLoadRefuses)
{
    const std::string good = MakeSrecLine(1, 0x2000, {1, 2, 3, 4});
    std::string lower = MakeSrecLine(2, 0x30000, {5, 6});
    lower[0] = 's';
    std::string badSum = MakeSrecLine(1, 0x2010, {7});
    // Changes just the last checksum digit, to a value it did not have.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<int32_t, int32_t>> errors; // line, code
    };
    const std::vector<Case> cases = {
        {"short record first",
         "S100E4\nS10720000102030400\nS10719G001020334CE\nS1\n\njunk\n",
         {{1, kMotTruncatedRecord},
          {2, kMotChecksumMismatch},
          {3, kMotBadFieldDigit},
          {4, kMotTruncatedRecord}}},
        {"lower case",
         good + "\n" + lower + "\n" + badSum + "\n",
         {{2, kMotLowerCaseType}, {3, kMotChecksumMismatch}}},
        {"decode error before a short record",
         good + "\n" + badSum + "\nS2123\n",
         {{2, kMotChecksumMismatch}, {3, kMotTruncatedRecord}}},
        {"header and end records are no data records", "S0030000FC\n" + good + "\nS9030000FC\nS5\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TestEnvironment::MakeTempDir("summary") + "/bad.mot";
        TestEnvironment::WriteFile(path, c.text);
        const MotSummary s = SummarizeMotFile(path);
        std::vector<std::pair<int32_t, int32_t>> errors;
        for (const MotLineError& e : s.errors)
            errors.emplace_back(e.line, e.code);
        EXPECT_EQ(errors, c.errors);
        if (c.errors.empty()) {
            EXPECT_NO_THROW(AssembleFirmware(path, CFlashMap::Standard()));
            continue;
        }
        try {
            AssembleFirmware(path, CFlashMap::Standard());
            // Reached only if the load raises nothing, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << "the load took the file";
        } catch (const MotBadLine& e) {
            EXPECT_EQ(e.line, s.errors.front().line);
            EXPECT_EQ(e.code, s.errors.front().code);
            EXPECT_EQ(e.reason, s.errors.front().text);
        }
    }
}
