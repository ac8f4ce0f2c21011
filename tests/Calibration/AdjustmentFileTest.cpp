// The adjustment data file: its byte layout, what its writer does when the file cannot
// be written, and the check of the table as the scanner's flash holds it.
#include "Calibration/AdjustmentFile.h"
#include "Calibration/AdjustmentFileWriter.h"
#include "Calibration/StoredAdjustmentTable.h"
#include "Support/AdjustmentTableBytes.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Counts up from first and wraps after 255. Different lengths and start values keep the parts of a
// record distinguishable: Bytes(5, 1) is 1 to 5.
std::vector<uint8_t> Bytes(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(first + i);
    return v;
}

// The key holds the product of the first two arguments in its high half and the third in its low
// half: 3 * 12 = 36 = 0x24 and 200 = 0xC8 give 0x002400C8.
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
    // Only the key changes for the second record. Append keeps the values and lines set earlier,
    // so the expected bytes repeat them under the new key.
    writer.SetKey(3, 12, 200);
    writer.Append();
    writer.Close();
    EXPECT_FALSE(writer.Failed());

    const std::string text = TestEnvironment::ReadFile(path);
    const std::vector<uint8_t> f(text.begin(), text.end());
    // Written() must mirror the file exactly, header and terminator included.
    EXPECT_EQ(f, writer.Written());
    // The creation time is stored low byte first, followed by the four fixed format bytes.
    std::vector<uint8_t> expected = {0x64, 0x63, 0x62, 0x61, 0x01, 0x00, 0x0C, 0x0F};
    auto le32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            expected.push_back(uint8_t(v >> (8 * k)));
    };
    auto bytes = [&](const std::vector<uint8_t>& b) { expected.insert(expected.end(), b.begin(), b.end()); };
    // Key and next take 8 bytes, the values 32, and each line a four-byte length plus its data: 8
    // + 32 + 16 + 11 = 67.
    const uint32_t recordLength = 8 + 32 + (4 + 5 + 4 + 3) + (4 + 2 + 4 + 1);
    for (uint32_t key : {0x000C0064u, 0x002400C8u}) {
        // Taken before the key is appended, because next is an offset from the start of the file.
        // The records start at 8 and 75, and the second one's next is 142, where the terminator
        // lies.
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

// Three bytes are too few for the 8-byte header; the second input is a full header with nothing
// after it.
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

// The flash area at 0x80000 holding `table` from its start, erased after it.
std::vector<uint8_t> Area(const std::vector<uint8_t>& table)
{
    // Erased flash reads as FF. The table must fit into the area, since the copy below does not
    // check.
    std::vector<uint8_t> area(AdjustmentTable::kAreaSize, 0xFF);
    std::copy(table.begin(), table.end(), area.begin());
    return area;
}

// Runs the check on an area in memory through its read callback. If asked is given, it collects
// the offset of every read, in order.
StoredAdjustmentTable CheckArea(const std::vector<uint8_t>& area, std::vector<uint32_t>* asked = nullptr)
{
    return StoredAdjustmentTable::Check([&](uint32_t offset, uint32_t length, uint8_t* into) {
        // The sum is made in 64 bits so that it cannot wrap. A failure here leaves only the
        // lambda, not the test, and into stays unfilled.
        ASSERT_LE(uint64_t(offset) + length, area.size());
        if (asked)
            asked->push_back(offset);
        std::copy_n(area.begin() + std::ptrdiff_t(offset), length, into);
    });
}

// Overwrites four existing bytes in place, low byte first; the vector is not grown.
void PutLe32At(std::vector<uint8_t>& bytes, uint32_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + uint32_t(k)] = uint8_t(v >> (8 * k));
}

TEST(StoredAdjustmentTable, WholeTableAndErasedArea)
{
    const AdjustmentTableBytes::Table t = AdjustmentTableBytes::Make();
    std::vector<uint32_t> asked;
    const StoredAdjustmentTable whole = CheckArea(Area(t.bytes), &asked);
    EXPECT_EQ(whole.state, StoredAdjustmentTable::State::Complete) << whole.layout.problem;
    EXPECT_EQ(whole.layout.end, t.bytes.size());
    ASSERT_EQ(whole.layout.records.size(), 5u);
    EXPECT_EQ(whole.layout.records[4].offset, t.recordAt[4]);
    EXPECT_FALSE(whole.Broken());
    EXPECT_NE(whole.Description().find("complete at 0x80000: " + std::to_string(t.bytes.size()) +
                                       " bytes, the 5 modes gray100 to color200"),
              std::string::npos)
        << whole.Description();
    // The walk skips the lines' bytes: it asks for the fields only.
    for (uint32_t offset : asked)
        for (const AdjustmentLayout::Record& r : whole.layout.records)
            for (size_t k = 0; k < 4; ++k)
                EXPECT_FALSE(offset >= r.lineOffset[k] && offset < r.lineOffset[k] + r.lineBytes[k])
                    << offset;

    // An area that was never written is a state of its own and does not count as broken.
    const StoredAdjustmentTable none = CheckArea(Area({}));
    EXPECT_EQ(none.state, StoredAdjustmentTable::State::None);
    EXPECT_FALSE(none.Broken());
    EXPECT_STREQ(none.StateName(), "none");
}

// A write-back that stops leaves the table up to a chunk (or any byte) and erased flash
// after it: wherever the cut falls, the check finds it there.
TEST(StoredAdjustmentTable, TableCutShortIsIncompleteAtTheCut)
{
    const AdjustmentTableBytes::Table t = AdjustmentTableBytes::Make();
    // recordAt counts from zero, so this is the third record. Within a record, next is at 4 to 7,
    // the values at 8 to 39 and the first line length at 40 to 43, which places the cuts at 5, 20
    // and 41.
    const uint32_t r3 = t.recordAt[2];
    const struct {
        const char* where;
        uint32_t cut;
        const char* named;
    } cases[] = {
        {"inside the header's format word", 6, "the header"},
        {"at the first record", 8, "the first record"},
        {"inside a record's next", r3 + 5, "record 3 (gray300)"},
        {"inside the values block", r3 + 20, "record 3 (gray300)"},
        {"inside a line length", r3 + 41, "record 3 (gray300)"},
        {"inside a line", r3 + 300, "record 3 (gray300)"},
        {"at a chunk boundary", 3072, "record 2 (gray200)"},
        {"before the terminator", uint32_t(t.bytes.size() - 4), "after record 5"},
        {"inside the terminator", uint32_t(t.bytes.size() - 1), "after record 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // Area fills everything after the cut with FF. The check sees only these bytes, so a cut
        // right behind a genuine FF could not be located exactly.
        const std::vector<uint8_t> cut(t.bytes.begin(), t.bytes.begin() + c.cut);
        const StoredAdjustmentTable check = CheckArea(Area(cut));
        EXPECT_EQ(check.state, StoredAdjustmentTable::State::Incomplete) << check.layout.problem;
        EXPECT_TRUE(check.Broken());
        EXPECT_EQ(check.layout.end, c.cut);
        EXPECT_NE(check.layout.problem.find(c.named), std::string::npos) << check.layout.problem;
        EXPECT_NE(check.layout.problem.find("from offset " + std::to_string(c.cut) + " on"),
                  std::string::npos)
            << check.layout.problem;
    }
}

TEST(StoredAdjustmentTable, DamagedTablesNameTheFieldThatDoesNotFit)
{
    const AdjustmentTableBytes::Table t = AdjustmentTableBytes::Make();
    const uint32_t r2 = t.recordAt[1];
    const uint32_t end = uint32_t(t.bytes.size());
    // Each entry spoils one thing and names the text the problem must contain. Removing the fifth
    // record keeps the terminator, which moves to where the fourth record's next points, so the
    // chain still closes and only the mode is missing.
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string problem;
    } cases[] = {
        {"format word", [](std::vector<uint8_t>& b) { PutLe32At(b, 4, 0x0F0C0002); },
         "the header: its format word is 0x0F0C0002"},
        {"next one short", [&](std::vector<uint8_t>& b) { PutLe32At(b, r2 + 4, t.recordAt[2] - 1); },
         "record 2 (gray200) at offset " + std::to_string(r2) + ": next is"},
        {"line past the area", [&](std::vector<uint8_t>& b) { PutLe32At(b, r2 + 40, 0x00100000); },
         "runs past the end"},
        {"garbage for the terminator", [&](std::vector<uint8_t>& b) { PutLe32At(b, end - 4, 0x12345678); },
         "is neither a mode key nor the terminator"},
        {"a mode missing", [&](std::vector<uint8_t>& b) { b.erase(b.begin() + t.recordAt[4], b.end() - 4); },
         "after 4 of the 5 modes: color200"},
        {"modes swapped",
         [&](std::vector<uint8_t>& b) {
             // Only the keys are exchanged; lengths and next offsets still fit, which leaves the
             // order as the sole problem.
             PutLe32At(b, t.recordAt[0], 0x000C00C8);
             PutLe32At(b, r2, 0x000C0064);
         },
         "record 1 at offset 8 holds gray200 where gray100 belongs"},
        {"lines of two lengths",
         [&](std::vector<uint8_t>& b) {
             // The front white line one byte shorter, the back black one longer.
             const uint32_t fw = r2 + 40 + 4 + 603;
             // fw is the front white length, past the 40 bytes before the lines and the front
             // black line. With 602 there, the next length word moves one byte forward, and 604 in
             // it makes up the difference, so the record still ends at its next.
             PutLe32At(b, fw, 602);
             PutLe32At(b, fw + 4 + 602, 604);
         },
         "its four reference lines are of 603, 602, 604 and 603 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that damage does not add up.
        std::vector<uint8_t> bytes = t.bytes;
        c.damage(bytes);
        const StoredAdjustmentTable check = CheckArea(Area(bytes));
        EXPECT_EQ(check.state, StoredAdjustmentTable::State::Damaged) << check.layout.problem;
        EXPECT_TRUE(check.Broken());
        EXPECT_NE(check.layout.problem.find(c.problem), std::string::npos) << check.layout.problem;
    }
}

TEST(AdjustmentFile, WriterThatCannotWriteDoesNothingAndSaysSo)
{
    const std::string dir = TestEnvironment::MakeTempDir("adjfile");
    AdjustmentFileWriter writer;
    EXPECT_EQ(writer.Create(dir + "/missing/TovikData.dat", 1), -1);
    // After a failed Create, these calls must be harmless and leave Written() empty.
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
    // Exceeding the size limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error instead, so this must precede the lower limit.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    AdjustmentFileWriter full;
    ASSERT_EQ(full.Create(dir + "/full.dat", 1), 0);
    struct rlimit small = old;
    // Only the soft limit drops, so it can be raised again without privileges. The 8-byte header
    // fits into 100 bytes; a record with a 200-byte line does not.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    full.SetBlack(0, Bytes(200, 0));
    full.Append();
    full.Close();
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and handler belong to the whole process. They are restored before the check, the limit
    // first, so that later tests can write files normally.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(full.Failed());
}

} // namespace
