#include "Firmware/FirmwareImage.h"
#include "Firmware/MotLineReader.h"
#include "Firmware/MotSummary.h"

#include "Support/ProcessRunner.h"
#include "Support/SrecLines.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

std::string Write(const std::string& name, const std::string& text)
{
    const std::string path = TestEnvironment::MakeTempDir("image") + "/" + name;
    TestEnvironment::WriteFile(path, text);
    return path;
}

// TooLong describes the line Next has just delivered, so it is asked before the next call. Each
// view is copied into a string of its own, so the result does not depend on the reader's storage.
std::vector<std::string> Lines(const std::string& path, size_t limit = MotLineReader::kNoLimit)
{
    MotLineReader reader(path, limit);
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.Next(line))
        lines.push_back(reader.TooLong() ? "<too long>" : std::string(line));
    return lines;
}

} // namespace

// Line ends, a last line without one, and lines longer than the reader's piece of the file.
TEST(MotLineReader, LinesAcrossPiecesAndTheirEnds)
{
    const std::string longLine(600 * 1024, 'A'); // more than two pieces
    const std::string path = Write("lines.mot", "one\r\n\n" + longLine + "\r\nlast");
    EXPECT_EQ(Lines(path), (std::vector<std::string>{"one", "", longLine, "last"}));
    // A limit drops the long line, not the lines behind it.
    EXPECT_EQ(Lines(path, 1000), (std::vector<std::string>{"one", "", "<too long>", "last"}));
    // An empty file gives no lines at all, not one empty line.
    EXPECT_EQ(Lines(Write("empty.mot", "")), std::vector<std::string>{});
}

TEST(MotLineReader, TooLongLinesAreBadLinesOfTheLoadAndTheSummary)
{
    const std::string good = MakeSrecLine(1, 0x100, {1, 2, 3});
    // One character past the limit, between two good lines, so the tests see both the line number
    // reported and whether reading goes on behind it.
    const std::string path = Write("long.mot", good + "\n" + std::string(kMotMaxLineLength + 1, '0') + "\n" +
                                                   MakeSrecLine(1, 0x200, {4, 5, 6}));
    try {
        AssembleFirmware(path, CFlashMap::Standard());
        ADD_FAILURE() << "no error";
    } catch (const MotBadLine& e) {
        EXPECT_EQ(e.line, 2);
        EXPECT_EQ(e.code, kMotLineTooLong);
        EXPECT_EQ(std::string(e.what()), "line 2: line longer than 1048576 characters");
    }
    // The bad line still counts among the 3 lines. Both good addresses fall into one entry, so its
    // bytes are 3 + 3 = 6.
    const MotSummary summary = SummarizeMotFile(path);
    EXPECT_EQ(summary.lines, 3);
    ASSERT_EQ(summary.errors.size(), 1u);
    EXPECT_EQ(summary.errors[0].line, 2);
    EXPECT_EQ(summary.errors[0].code, kMotLineTooLong);
    ASSERT_EQ(summary.entries.size(), 1u);
    EXPECT_EQ(summary.entries[0].bytes, 6u) << "both good lines are counted";
}

// An S-record file written by srec_cat from two binaries, in odd line lengths and with
// both S2 and S3 lines: the regions hold exactly the binaries, 0xFF elsewhere.
TEST(FirmwareImage, RegionsOfAnSrecCatFileHoldItsBinaries)
{
    if (RunShell("command -v srec_cat").exitCode != 0)
        GTEST_SKIP() << "srec_cat (srecord) is not installed";
    const std::string dir = TestEnvironment::MakeTempDir("srec_cat");
    std::mt19937 random(11);
    std::string a(70000, '\0'), b(3000, '\0');
    for (char& c : a)
        c = char(random());
    for (char& c : b)
        c = char(random());
    TestEnvironment::WriteFile(dir + "/a.bin", a);
    TestEnvironment::WriteFile(dir + "/b.bin", b);
    const std::string command =
        "cd '" + dir +
        "' && srec_cat a.bin -binary -offset 0x0FFF0 -o a.mot -motorola -Output_Block_Size=37 "
        "&& srec_cat b.bin -binary -offset 0x40001000 -o b.mot -motorola -address-length=4 "
        "&& cat a.mot b.mot > both.mot";
    const ProcessResult made = RunShell(command);
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const FirmwareImage image = AssembleFirmware(dir + "/both.mot", CFlashMap::Standard());
    EXPECT_EQ(image.dataBytes, 73000);
    EXPECT_EQ(image.outsideBytes, 0u);
    ASSERT_EQ(image.regions.size(), 4u); // entries 0, 1, 2 and 21
    std::string flash(0x30000, '\xFF');
    flash.replace(0x0FFF0, a.size(), a);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(image.regions[size_t(i)].entry, i);
        const CMemoryBlock& block = *image.regions[size_t(i)].block;
        EXPECT_EQ(std::string(block.Bytes().begin(), block.Bytes().end()),
                  flash.substr(size_t(i) * 0x10000, 0x10000))
            << "entry " << i;
    }
    EXPECT_EQ(image.regions[0].fileBytes, 16u);
    EXPECT_EQ(image.regions[2].fileBytes, 70000u - 16u - 65536u);
    EXPECT_EQ(image.regions[3].entry, 21);
    const CMemoryBlock& last = *image.regions[3].block;
    EXPECT_EQ(std::string(last.Bytes().begin(), last.Bytes().end()),
              b + std::string(0x1000 - b.size(), '\xFF'));
}
