// The adjustment data file: its byte layout, and what its writer does when the file
// cannot be written.
#include "Calibration/AdjustmentFile.h"
#include "Calibration/AdjustmentFileWriter.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Consecutive values, wrapping after 255, make a shifted or cut field visible: Bytes(3, 10) is 10,
// 11, 12.
std::vector<uint8_t> Bytes(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(first + i);
    return v;
}

// The upper 16 bits hold the product of the first two arguments, the lower 16 bits the third. For
// (3, 12, 200) that is 36 = 0x24 and 200 = 0xC8, giving 0x002400C8.
TEST(AdjustmentFile, ModeKeys)
{
    EXPECT_EQ(AdjustmentFileWriter::ModeKey(1, 12, 100), 0x000C0064u);
    EXPECT_EQ(AdjustmentFileWriter::ModeKey(1, 12, 200), 0x000C00C8u);
    EXPECT_EQ(AdjustmentFileWriter::ModeKey(1, 12, 300), 0x000C012Cu);
    EXPECT_EQ(AdjustmentFileWriter::ModeKey(3, 12, 100), 0x00240064u);
    EXPECT_EQ(AdjustmentFileWriter::ModeKey(3, 12, 200), 0x002400C8u);
}

TEST(AdjustmentFile, HeaderRecordsAndTerminatorByteForByte)
{
    const std::string path = TestEnvironment::MakeTempDir("adjfile") + "/TovikData.dat";
    AdjustmentFileWriter writer;
    ASSERT_EQ(writer.Create(path, 0x61626364), 0);
    writer.SetKey(1, 12, 100);
    writer.SetValues(Bytes(32, 0x80));
    writer.SetBlack(0, Bytes(5, 1));
    writer.SetWhite(0, Bytes(3, 10));
    writer.SetBlack(1, Bytes(2, 20));
    writer.SetWhite(1, Bytes(1, 30));
    writer.SetBlack(2, Bytes(9, 99)); // no third side: ignored
    writer.Append();
    // Just the key changes: the values set earlier stay in the writer after Append, so the second
    // record repeats the same data.
    writer.SetKey(3, 12, 200);
    writer.Append();
    writer.Close();
    EXPECT_FALSE(writer.Failed());

    const std::string text = TestEnvironment::ReadFile(path);
    const std::vector<uint8_t> f(text.begin(), text.end());
    EXPECT_EQ(f, writer.Written());
    // The creation time 0x61626364 is stored low byte first, followed by four more header bytes.
    std::vector<uint8_t> expected = {0x64, 0x63, 0x62, 0x61, 0x01, 0x00, 0x0C, 0x0F};
    auto le32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            expected.push_back(uint8_t(v >> (8 * k)));
    };
    auto bytes = [&](const std::vector<uint8_t>& b) { expected.insert(expected.end(), b.begin(), b.end()); };
    // 40 bytes of key, next offset and values, then 16 for the front and 11 for the back, with a
    // 4-byte length before each array: 67 in all.
    const uint32_t recordLength = 8 + 32 + (4 + 5 + 4 + 3) + (4 + 2 + 4 + 1);
    for (uint32_t key : {0x000C0064u, 0x002400C8u}) {
        // The next offset counts from the start of the file: the first record begins at 8 and
        // points to 75, the second points to 142, where the terminator lies.
        const auto start = uint32_t(expected.size());
        le32(key);
        le32(start + recordLength);
        bytes(Bytes(32, 0x80));
        le32(5), bytes(Bytes(5, 1)), le32(3), bytes(Bytes(3, 10));
        le32(2), bytes(Bytes(2, 20)), le32(1), bytes(Bytes(1, 30));
    }
    le32(0);
    EXPECT_EQ(f, expected);

    // The reader walks the same file and finds the terminator where the last "next" points.
    AdjustmentFile parsed;
    std::string error;
    ASSERT_TRUE(AdjustmentFile::Parse(f, parsed, error)) << error;
    EXPECT_EQ(parsed.creationTime, 0x61626364u);
    ASSERT_EQ(parsed.records.size(), 2u);
    EXPECT_EQ(parsed.records[1].key, 0x002400C8u);
    EXPECT_EQ(parsed.records[1].backWhite, Bytes(1, 30));
}

// Three bytes are too short for the header, while these eight fill it and leave nothing for the
// zero key that ends the file.
TEST(AdjustmentFile, ReaderNamesWhatIsWrong)
{
    AdjustmentFile parsed;
    std::string error;
    EXPECT_FALSE(AdjustmentFile::Parse({1, 2, 3}, parsed, error));
    EXPECT_NE(error.find("header"), std::string::npos);
    std::vector<uint8_t> noTerminator = {0, 0, 0, 0, 0x01, 0x00, 0x0C, 0x0F};
    EXPECT_FALSE(AdjustmentFile::Parse(noTerminator, parsed, error));
    EXPECT_NE(error.find("terminator"), std::string::npos);
}

TEST(AdjustmentFile, WriterThatCannotWriteDoesNothingAndSaysSo)
{
    const std::string dir = TestEnvironment::MakeTempDir("adjfile");
    AdjustmentFileWriter writer;
    // The parent directory does not exist. Append and Close must still be callable after the
    // failed Create.
    EXPECT_EQ(writer.Create(dir + "/missing/TovikData.dat", 1), -1);
    writer.Append();
    writer.Close();
    EXPECT_TRUE(writer.Failed());
    EXPECT_TRUE(writer.Written().empty());

    // A link at the file's place is never followed.
    const std::string target = dir + "/elsewhere";
    TestEnvironment::WriteFile(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), (dir + "/TovikData.dat").c_str()), 0);
    AdjustmentFileWriter linked;
    EXPECT_EQ(linked.Create(dir + "/TovikData.dat", 1), -1);
    EXPECT_EQ(TestEnvironment::ReadFile(target), "keep");

    // A disk that fills during a record: Failed() tells.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error instead, so this must precede the lowered limit.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    AdjustmentFileWriter full;
    ASSERT_EQ(full.Create(dir + "/full.dat", 1), 0);
    struct rlimit small = old;
    // The hard limit stays, so the soft one can be raised again. The 200 bytes of black data
    // cannot fit into 100.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    full.SetBlack(0, Bytes(200, 0));
    full.Append();
    full.Close();
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and handler apply to the whole process, so both are restored before later tests run.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(full.Failed());
}

} // namespace
