/*
 * Tests how CMotFile reads a file into a list of CMemoryBlock records, one for each line, and how
 * it refuses what it cannot open. Load only parses and returns the number of data bytes it found;
 * the bytes themselves exist after Decode on each record. The second half has srec_cat and objcopy
 * convert a known binary, then loads their output and puts the image together again through
 * CopyOverlap, so that the reader is measured against files it had no part in making.
 */
#include "Firmware/MotFile.h"

#include "Support/ProcessRunner.h"
#include "Support/SrecLines.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <sys/stat.h>

namespace {

// Writes the contents as given; line ends are the caller's business, since several tests depend on
// them.
std::string WriteMot(const std::string& name, const std::string& contents)
{
    std::string path = TestEnvironment::MakeTempDir("mot") + "/" + name;
    TestEnvironment::WriteFile(path, contents);
    return path;
}

// Gives the system error code of a failed Load, or 0 if the file loaded, and checks on the way
// that the message names the path.
uint32_t OpenErrorOf(const std::string& path)
{
    CMotFile file;
    try {
        file.Load(path);
    } catch (const MotFileOpenError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
        return e.code;
    }
    return 0;
}

} // namespace

TEST(MotFile, OneRecordPerLineInFileOrder)
{
    std::vector<uint8_t> a = {1, 2, 3, 4};
    std::vector<uint8_t> b = {5, 6};
    // The LF after the CR LF makes an empty line, which becomes a record of its own. Header, S1,
    // empty line, S3 and S9 give 5 records, and 4 + 2 data bytes give the total of 6.
    std::string contents = "S00F000068656C6C6F202020202000003C\n" + MakeSrecLine(1, 0x100, a) + "\r\n\n" +
                           MakeSrecLine(3, 0x40000000, b) + "\nS9030000FC"; // no final line end
    CMotFile file;
    EXPECT_EQ(file.Load(WriteMot("order.mot", contents)), 6);
    ASSERT_EQ(file.Count(), 5u);

    std::vector<uint32_t> addresses;
    std::vector<int32_t> lengths;
    for (CMemoryBlock& record : file) {
        record.Decode(); // a CR left on the line would break the checksum
        addresses.push_back(record.Address());
        lengths.push_back(record.DataLength());
    }
    EXPECT_EQ(addresses, std::vector<uint32_t>({0, 0x100, 0, 0x40000000, 0}));
    EXPECT_EQ(lengths, std::vector<int32_t>({0, 4, 0, 2, 0}));

    // Removing keeps the others in order and returns the next position.
    auto pos = std::next(file.begin());
    pos = file.RemoveAt(pos);
    EXPECT_EQ(file.Count(), 4u);
    EXPECT_EQ(pos->DataLength(), 0);
    EXPECT_EQ(std::next(pos)->Address(), 0x40000000u);
}

TEST(MotFile, FileWithoutDataLinesTotalsZero)
{
    CMotFile file;
    EXPECT_EQ(file.Load(WriteMot("empty.mot", "S00F000068656C6C6F202020202000003C\nS9030000FC\n")), 0);
    EXPECT_EQ(file.Count(), 2u);
    EXPECT_EQ(CMotFile().Load(WriteMot("nothing.mot", "")), 0);
}

// The return value counts the bytes of this call only, so it is 2 both times while the list grows
// to two records.
TEST(MotFile, LoadAppendsToTheList)
{
    std::string path = WriteMot("twice.mot", MakeSrecLine(1, 0, {1, 2}) + "\n");
    CMotFile file;
    EXPECT_EQ(file.Load(path), 2);
    EXPECT_EQ(file.Load(path), 2);
    EXPECT_EQ(file.Count(), 2u);
}

TEST(MotFile, UnreadableFileRaisesTheSystemErrorCode)
{
    std::string dir = TestEnvironment::MakeTempDir("unreadable");
    EXPECT_EQ(OpenErrorOf(dir + "/missing.mot"), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(OpenErrorOf(dir), static_cast<uint32_t>(EISDIR));
    // What is not a regular file may never end (/dev/zero) or wait for a writer (a
    // FIFO): refused before it is read.
    ASSERT_EQ(OpenErrorOf("/dev/null"), static_cast<uint32_t>(EINVAL));
    // An assertion, because without the FIFO the next check would only see a missing file. Nobody
    // writes to it, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((dir + "/fifo.mot").c_str(), 0600), 0);
    EXPECT_EQ(OpenErrorOf(dir + "/fifo.mot"), static_cast<uint32_t>(EINVAL));
}

// S-record files written by independent tools, read back and compared with the binary
// they were made from.
class MotFileFromTools : public testing::Test {
protected:
    static bool HaveTool(const char* name)
    {
        return RunShell(std::string("command -v ") + name).exitCode == 0;
    }

    void SetUp() override
    {
        m_dir = TestEnvironment::MakeTempDir("tools");
        // A fixed seed gives the same image on each run, so a failure can be repeated.
        std::mt19937 random(20261218);
        m_image.resize(5000);
        for (uint8_t& b : m_image)
            b = static_cast<uint8_t>(random());
        TestEnvironment::WriteFile(m_dir + "/image.bin", std::string(m_image.begin(), m_image.end()));
    }

    // A failed assertion leaves only this helper; the test body goes on to its next call.
    void Run(const std::string& command)
    {
        const ProcessResult r = RunShell("cd '" + m_dir + "' && " + command);
        ASSERT_EQ(r.exitCode, 0) << command << ": " << r.err;
    }

    // Loads the file, decodes every line, and checks that the lines cover the image at
    // base exactly once with the image's bytes.
    void ExpectImageAt(const std::string& name, uint32_t base, char recordType)
    {
        CMotFile file;
        EXPECT_EQ(file.Load(m_dir + "/" + name), static_cast<int32_t>(m_image.size()));
        CMemoryBlock image(base, nullptr, static_cast<uint32_t>(m_image.size()));
        // Counts the bytes placed. The image starts as 0xFF, so a hole over a byte that is itself
        // 0xFF would not show in the comparison, but it lowers this sum.
        uint64_t covered = 0;
        std::string text = TestEnvironment::ReadFile(m_dir + "/" + name);
        // The tool picks the record type from the addresses or its options; this makes sure the
        // intended address width is really the one tested.
        EXPECT_NE(text.find(std::string("\nS") + recordType), std::string::npos);
        for (CMemoryBlock& record : file) {
            ASSERT_NO_THROW(record.Decode());
            // Fails for a record that reaches outside the image, even in part.
            EXPECT_EQ(OverlapLength(image, record), record.Size());
            covered += CopyOverlap(image, record);
        }
        EXPECT_EQ(covered, m_image.size());
        EXPECT_EQ(image.Bytes(), m_image);
    }

    std::string m_dir;
    std::vector<uint8_t> m_image;
};

TEST_F(MotFileFromTools, SrecCat)
{
    if (!HaveTool("srec_cat"))
        GTEST_SKIP() << "srec_cat (srecord) is not installed";
    // The 5000 bytes end below 0x1488, so 16-bit addresses are enough and S1 records result.
    Run("srec_cat image.bin -binary -offset 0x0100 -o s1.mot -motorola -Output_Block_Size=32");
    ExpectImageAt("s1.mot", 0x0100, '1');
    Run("srec_cat image.bin -binary -offset 0x70010 -o s2.mot -motorola -CRLF");
    ExpectImageAt("s2.mot", 0x70010, '2');
    // With 4 address bytes, 250 data bytes and the checksum the count is 255, the largest its one
    // byte can hold.
    Run("srec_cat image.bin -binary -offset 0x40030000 -o s3.mot -motorola -address-length=4 "
        "-Output_Block_Size=250");
    ExpectImageAt("s3.mot", 0x40030000, '3');
}

TEST_F(MotFileFromTools, Objcopy)
{
    if (!HaveTool("objcopy"))
        GTEST_SKIP() << "objcopy (binutils) is not installed";
    Run("objcopy -I binary -O srec --change-addresses 0x2000 image.bin s1.srec");
    ExpectImageAt("s1.srec", 0x2000, '1');
    // From 0xEFFF8 on the addresses need more than 16 bits, which leads to S2 records.
    Run("objcopy -I binary -O srec --change-addresses 0xEFFF8 --srec-len 64 image.bin s2.srec");
    ExpectImageAt("s2.srec", 0xEFFF8, '2');
    // The address 0x10 would fit S1; the option forces the wide form, so an S3 address with
    // leading zeros is read too.
    Run("objcopy -I binary -O srec --change-addresses 0x10 --srec-forceS3 image.bin s3.srec");
    ExpectImageAt("s3.srec", 0x10, '3');
}
