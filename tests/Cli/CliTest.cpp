// toviktool-cli as a user runs it: against the in-process virtual scanner, with the
// command trace read back, and against tovik-vscanner in the socket directory.

#include "Cli/CliProcess.h"
#include "DeviceLink/StillImage/SocketFrameIo.h"
#include "Support/AdjustmentTableBytes.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"
#include "VirtualScanner/VirtualScanner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Writes bytes as two-digit hex separated by spaces, the form of the command blocks in the trace.
// The loop variable is unsigned because a plain char holding 0xFF could be negative and would then
// print as FFFFFFFF.
std::string Hex(const std::string& bytes)
{
    std::string text;
    char digits[4];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", c);
        text += (text.empty() ? "" : " ") + std::string(digits);
    }
    return text;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = TestEnvironment::MakeTempDir("cli"); }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // Runs the command line until a tovik-vscanner just started answers it (about 5 s at
    // most); the last result.
    static ProcessResult OnceTheServerAnswers(const std::vector<std::string>& args)
    {
        ProcessResult r;
        for (int i = 0; i < 100; ++i) {
            r = Cli(args);
            if (r.exitCode == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // After 100 failed tries the last result is returned as it is, so the caller's assertion
        // can show the real exit code and error text.
        return r;
    }
    std::string m_dir;
};

} // namespace

TEST_F(CliTest, InquiryOnTheVirtualScanner)
{
    const ProcessResult text = Cli({"--simulate", "inquiry"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("NORVALE KV-70"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Revision: 1.05"), std::string::npos);
    EXPECT_NE(text.out.find("Mode: main firmware"), std::string::npos);

    const ProcessResult js = Cli({"--simulate", "--json", "inquiry"});
    ASSERT_EQ(js.exitCode, 0) << js.err;
    const json o = json::parse(js.out);
    EXPECT_EQ(o.at("vendor"), "NORVALE");
    EXPECT_EQ(o.at("product"), "KV-70");
    EXPECT_EQ(o.at("revision"), "1.05");
    EXPECT_EQ(o.at("mode"), "main-firmware");
    // The 28 bytes are the SCSI inquiry fields of 8 for the vendor, 16 for the product and 4 for
    // the revision. Together with the 8 bytes before them they make up the 36-byte inquiry.
    EXPECT_EQ(o.at("identification").get<std::string>().size(), 28u);
}

TEST_F(CliTest, TraceShowsTheConnectionAndTheCommandBlocks)
{
    const std::string trace = Path("trace.jsonl");
    const ProcessResult r = Cli({"--simulate", "--trace", trace, "status"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 2), "0x");
    const Trace sent = Trace::Read(trace);
    const std::vector<std::string> cdbs = sent.Cdbs();
    // Three blocks belong to the connection, so the status command makes at least a fourth.
    ASSERT_GE(cdbs.size(), 4u);
    // Connection: test unit ready, inquiry of 36 bytes, vendor page probe.
    EXPECT_EQ(cdbs[0], "00 00 00 00 00 00");
    // The length byte 0x24 asks for 36 bytes. In the next block the 01 selects a vital product
    // data page, F0 is its number and 0x1E asks for 30 bytes.
    EXPECT_EQ(cdbs[1], "12 00 00 00 24 00");
    EXPECT_EQ(cdbs[2], "12 01 F0 00 1E 00");
    EXPECT_EQ(cdbs.back(), "FF 00 52 00 00 00 00 00 04 00");

    // Each block came in one escape record of the still-image layer: a read of 4 bytes
    // is a 28-byte request block and a 72-byte out area (status block and data).
    const json last = sent.Last().line;
    EXPECT_EQ(last.at("escape").at("code"), 1);
    EXPECT_EQ(last.at("escape").at("request_size"), 28);
    EXPECT_EQ(last.at("escape").at("out_size"), 72);
    // The 24-byte header holds the ten-byte command block from offset 4 on, followed by its length
    // 0A. The last four bytes are the transfer length 4 with the low byte first, while the command
    // block itself has the high byte first.
    EXPECT_EQ(last.at("escape").at("header"),
              "01 00 00 00 FF 00 52 00 00 00 00 00 04 00 0A 00 00 00 00 00 04 00 00 00");
}

TEST_F(CliTest, TraceShowsTheEscapeRecordOfAWrite)
{
    const std::string trace = Path("write.jsonl");
    ASSERT_EQ(Cli({"--simulate", "--trace", trace, "write-memory", "10000000", "01 02 03 04 05"}).exitCode,
              0);
    const json last = Trace::Read(trace).Last().line;
    // Bytes 2 to 5 of the block are the address 0x10000000, and bytes 6 to 8 are the length of 5,
    // both with the high byte first.
    EXPECT_EQ(last.at("cdb"), "3C 00 10 00 00 00 00 00 05 00");
    EXPECT_EQ(last.at("data"), "01 02 03 04 05");
    EXPECT_EQ(last.at("escape").at("request_size"), 29); // 24 + 5 data bytes
    EXPECT_EQ(last.at("escape").at("out_size"), 72);
}

TEST_F(CliTest, MotorErrorFaultReachesTheUserWithItsDetail)
{
    // A known code is shown by its name. The second run uses a code without one, and then the four
    // digits themselves must reach the user.
    const ProcessResult r = Cli({"--simulate", "--fault", "motor-error=0E30", "tur"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Scanner hardware problem. - Pickup Motor Error"), std::string::npos) << r.err;

    const ProcessResult other = Cli({"--simulate", "--fault", "motor-error=1234", "status"});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.err.find("Scanner hardware problem. - 1234"), std::string::npos) << other.err;
}

TEST_F(CliTest, EveryUsageErrorExitsTwoAndSendsNothing)
{
    // All cases share this trace file. Runs append to it, so a command block sent by one case
    // would also be seen after every later one; the first failure reported is the one to look at.
    const std::string trace = Path("trace.jsonl");
    TestEnvironment::WriteFile(Path("hello.txt"), "hello world\n");
    TestEnvironment::WriteFile(Path("empty.mot"), "");
    TestEnvironment::WriteFile(Path("small.bin"), "abc");
    TestEnvironment::WriteFile(Path("big.bin"), std::string(0x10001, 'x'));
    TestEnvironment::WriteFile(Path("good.mot"), "S1130000285F245F2212226A000424290008237C2A\n");
    // The second line should end in 1A: its data equal those of the first line, whose checksum is
    // 2A, and its address is higher by 0x10. With 00 instead it fails to decode.
    TestEnvironment::WriteFile(Path("bad.mot"), "S1130000285F245F2212226A000424290008237C2A\n"
                                                "S1130010285F245F2212226A000424290008237C00\n");
    // The record is well formed: 08 + 08 + 01 + 02 + 03 + 04 is 0x1A, which inverts to E5. The
    // refusal must therefore come from its address 0x080000 in the adjustment area.
    TestEnvironment::WriteFile(Path("adjust.mot"), "S20808000001020304E5\n");
    // Several cases sit right at a limit. 16777216 is one more than the three length bytes of a
    // command block can hold, and big.bin is one byte larger than the flash from 0x40030000 on.
    const std::vector<std::vector<std::string>> cases = {
        {"read-memory", "xyz", "16"},
        {"read-memory", "10000000", "16777216"},
        {"read-memory", "10000000", "0"},
        {"read-memory", "10000000", "16", "--out", "/no/such/dir/x"},
        {"read-memory", "10000000", "16", "--out", m_dir},
        {"--json", "read-memory", "10000000", "16", "--out", "-"},
        {"write-memory", "10000000", "ABC"},
        {"write-memory", "123456789", "00"},
        {"read-flash", "80000", "16"}, // no --out
        {"read-flash", "20000000", "16", "--out", Path("f")},
        {"read-flash", "80000", "16", "--out", "/no/such/dir/x"},
        {"write-flash", "80000", Path("missing.bin")},
        {"write-flash", "0", "."},
        {"write-flash", "0", "/dev/zero", "--binary"},
        {"write-flash", "0", Path("hello.txt")},                  // not S-records, no --binary
        {"write-flash", Path("bad.mot")},                         // a line that fails to decode
        {"write-flash", "10", Path("good.mot")},                  // ADDR disagrees with the file
        {"write-flash", Path("adjust.mot")},                      // adjustment data without --force
        {"write-flash", "70000", Path("small.bin"), "--binary"},  // guarded area
        {"write-flash", "40030000", Path("big.bin"), "--binary"}, // more than the flash from ADDR
        {"write-flash"},
        {"raw", "12 00 00"},
        {"raw", "12 00 00 00 24 00", "--in", "36", "--out", "00"},
        {"counters", "--set", "nosuch=1"},
        {"counters", "--set", "total=x"},
        {"serial", "--set", "0123456789ABCDEF"},
        {"serial", "--set", "\xc3\xa9"},
        {"serial", "--set", ""},
        {"params", "--set", "DFD_CUR_DAC=256"},
        {"params", "--set", "NOSUCH=1"},
        {"boot", "--wait", "-1"},
        {"srec-info", Path("missing.mot")},
        {"srec-info", "/dev/zero"},
        {"srec-info", Path("hello.txt")},
        {"srec-info", Path("empty.mot")},
        {"frobnicate"},
        {},
        {"--fault", "no-such-fault", "tur"},
        {"--simulate=", "tur"},
        {"--simulate=-", "tur"},
        {"scan", "--out", "-"},
        {"scan", "--out", "/dev/null"},
        {"--aspi-name", "", "tur"},
        {"--aspi-name", "NORVALE KV-70 AND A NAME TOO LONG", "tur"},
    };
    for (const auto& args : cases) {
        // The global options come first, so even a wrong command would have had a virtual scanner
        // to talk to. An empty trace therefore means that the arguments were refused, not that
        // there was nobody to send to.
        std::vector<std::string> full = {"--simulate", "--trace", trace};
        full.insert(full.end(), args.begin(), args.end());
        // The cases differ by little, so the arguments are joined to show which one failed.
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        const ProcessResult r = Cli(full);
        EXPECT_EQ(r.exitCode, 2) << shown << ": " << r.err;
        EXPECT_FALSE(r.err.empty()) << shown;
        EXPECT_TRUE(Trace::Read(trace).Empty()) << shown << "sent a command block";
    }
}

TEST_F(CliTest, NoScannerInAnEmptyDeviceDirectory)
{
    const std::string devices = Path("devices");
    fs::create_directories(devices);
    fs::permissions(devices, fs::perms::owner_all);
    const ProcessResult r = Cli({"--device-dir", devices, "inquiry"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    // With --json a failure is also reported as an object on standard output, and its "exit" field
    // has to match the exit code of the process.
    const ProcessResult js = Cli({"--device-dir", devices, "--json", "tur"});
    EXPECT_EQ(js.exitCode, 3);
    EXPECT_EQ(json::parse(js.out).at("exit"), 3);
}

TEST_F(CliTest, RawCommandBlocks)
{
    const ProcessResult in = Cli({"--simulate", "raw", "12 00 00 00 24 00", "--in", "36"});
    ASSERT_EQ(in.exitCode, 0) << in.err;
    // Each byte takes three characters with its space, so byte 8 starts at character 24. Eight
    // bytes without the last space are 8 * 3 - 1 = 23 characters.
    EXPECT_EQ(in.out.substr(24, 23), "4E 4F 52 56 41 4C 45 20"); // "NORVALE " from byte 8
    // The block has a valid length, so it is sent and the scanner itself refuses it. That gives
    // exit code 1, where a block of the wrong length would give 2.
    const ProcessResult bad = Cli({"--simulate", "raw", "EE 00 00 00 00 00"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("Invalid operation code"), std::string::npos) << bad.err;
    // The hex digits may also come without spaces. Six zero bytes are the SCSI command test unit
    // ready, which returns no data.
    const ProcessResult none = Cli({"--simulate", "--json", "raw", "000000000000"});
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(json::parse(none.out).at("outcome"), "good");
}

TEST_F(CliTest, StateFilePersistsFlashCountersAndSerial)
{
    const std::string state = "--simulate=" + Path("scanner.state");
    // 2500 bytes make two full chunks of 1024 and a rest of 452, or 0x1C4, which is the length in
    // the last write and the last read block below.
    std::vector<uint8_t> image(2500);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + 3);
    TestEnvironment::WriteFile(Path("image.bin"), std::string(image.begin(), image.end()));

    const std::string trace = Path("flash.jsonl");
    // The address 0x80000 belongs to the adjustment data, so the write needs --force, and raw
    // bytes need --binary.
    const ProcessResult w = Cli({state, "--virtual-time", "--trace", trace, "write-flash", "80000",
                                 Path("image.bin"), "--binary", "--force", "--wait", "0"});
    ASSERT_EQ(w.exitCode, 0) << w.err;
    // Boot program first; one erase; three write chunks; three read chunks.
    std::vector<std::string> flash;
    // Other blocks, such as those of the connection, are dropped. What stays is the order of
    // program changes and flash accesses.
    for (const TracedCommand& c : Trace::Read(trace).Commands())
        if (c.name == "ERASE FLASH" || c.name == "WRITE FLASH" || c.name == "READ FLASH" ||
            c.name == "BOOT" || c.name == "RESET")
            flash.push_back(c.cdb);
    // In the write and read blocks bytes 2 to 5 are the address and bytes 6 to 8 the length. "00
    // 08 04 00" followed by "00 04 00" is 1024 bytes at 0x80400. The reset comes last, after the
    // read-back, and takes the scanner out of its boot program.
    const std::vector<std::string> expected = {
        "FF 00 65 00 00 00 00 00 00 00", "2C 00 00 08 00 00 00 00 00 00", "2D 00 00 08 00 00 00 04 00 00",
        "2D 00 00 08 04 00 00 04 00 00", "2D 00 00 08 08 00 00 01 C4 00", "2E 00 00 08 00 00 00 04 00 00",
        "2E 00 00 08 04 00 00 04 00 00", "2E 00 00 08 08 00 00 01 C4 00", "FF 00 C7 00 00 00 00 00 00 00",
    };
    EXPECT_EQ(flash, expected);

    // This run opens the scanner anew from the state file, so equal bytes prove that the flash was
    // saved and not just kept in memory.
    ASSERT_EQ(
        Cli({state, "--virtual-time", "read-flash", "80000", "2500", "--out", Path("back.bin")}).exitCode, 0);
    EXPECT_EQ(TestEnvironment::ReadFile(Path("back.bin")), std::string(image.begin(), image.end()));

    ASSERT_EQ(Cli({state, "--virtual-time", "serial", "--set", "DM123456"}).exitCode, 0);
    ASSERT_EQ(Cli({state, "--virtual-time", "counters", "--set", "total=77", "--set", "p02-jam=5"}).exitCode,
              0);
    const ProcessResult info = Cli({state, "--virtual-time", "--json", "info"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const json o = json::parse(info.out);
    EXPECT_EQ(o.at("serial"), "DM123456");
    EXPECT_EQ(o.at("total_count"), 77);

    const ProcessResult cleared = Cli({state, "--virtual-time", "--json", "counters", "--clear"});
    ASSERT_EQ(cleared.exitCode, 0) << cleared.err;
    const json c = json::parse(cleared.out).at("counters");
    EXPECT_EQ(c.at("total"), 0);
    EXPECT_EQ(c.at("p02-jam"), 0);
    // Clearing the counters must leave the serial number alone, and the number must still be there
    // in yet another run.
    EXPECT_EQ(json::parse(Cli({state, "--virtual-time", "--json", "serial"}).out).at("serial"), "DM123456");
}

TEST_F(CliTest, SensorParametersAndAdjustmentData)
{
    const std::string state = "--simulate=" + Path("params.state");
    const ProcessResult set =
        Cli({state, "--json", "params", "--set", "SR_TARGET=0x1234", "--set", "DFD_CUR_DAC=7"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    const json p = json::parse(set.out).at("parameters");
    // The answer lists all eleven parameters, not just the two that were set.
    EXPECT_EQ(p.size(), 11u);
    EXPECT_EQ(p.at("SR_TARGET"), 0x1234);
    EXPECT_EQ(p.at("DFD_CUR_DAC"), 7);

    const ProcessResult adj = Cli({state, "--json", "adjustment-data"});
    ASSERT_EQ(adj.exitCode, 0) << adj.err;
    const json a = json::parse(adj.out);
    EXPECT_EQ(a.at("saved").size(), 6u);
    EXPECT_TRUE(a.at("current").contains("gain"));
}

// The flash of a state file as a write-back leaves it: both regions of the adjustment
// area erased, then `bytes` written from 0x80000 on.
void StoreAdjustmentArea(const std::string& stateFile, const std::vector<uint8_t>& bytes)
{
    VirtualScannerOptions options;
    options.stateFile = stateFile;
    VirtualScanner device(options);
    for (uint8_t region : {0x08, 0x09}) {
        // Byte 3 of the erase block selects the region: 0x08 stands for 0x80000 and 0x09 for
        // 0x90000.
        const uint8_t erase[10] = {0x2C, 0, 0, region, 0, 0, 0, 0, 0, 0};
        ASSERT_FALSE(device.Execute(erase, 10, DataDirection::None, nullptr, 0, 0).checkCondition);
    }
    for (size_t at = 0; at < bytes.size(); at += 1024) {
        // The last chunk carries what is left, so a block never claims more bytes than the vector
        // holds.
        const size_t n = std::min<size_t>(1024, bytes.size() - at);
        const uint32_t address = 0x80000 + uint32_t(at);
        // Address and length are split with the high byte first. The second chunk goes to 0x80400,
        // which gives 00 08 04 00, and its full size of 1024 gives 00 04 00.
        const uint8_t write[10] = {0x2D,
                                   0,
                                   uint8_t(address >> 24),
                                   uint8_t(address >> 16),
                                   uint8_t(address >> 8),
                                   uint8_t(address),
                                   uint8_t(n >> 16),
                                   uint8_t(n >> 8),
                                   uint8_t(n),
                                   0};
        ASSERT_FALSE(device.Execute(write, 10, DataDirection::Out, bytes.data() + at, n, 0).checkCondition);
    }
    // Writes the flash to the state file, from which the command line opens the same scanner
    // through --simulate=FILE.
    device.SaveState();
}

// info and adjustment-data say whether the table in flash is whole, with what to run
// when it is not; the commands still succeed, and they add flash reads only.
TEST_F(CliTest, InfoAndAdjustmentDataCheckTheStoredTable)
{
    const AdjustmentTableBytes::Table table = AdjustmentTableBytes::Make();
    std::vector<uint8_t> damaged = table.bytes;
    // recordAt counts from 0 while the messages count from 1, so index 2 is record 3 (gray300).
    damaged[table.recordAt[2] + 4] ^= 0x01; // record 3's next one off
    // The flash column is what gets stored, and the state and text columns are what both commands
    // must report. The cut case keeps the first 3072 bytes, three full write chunks, which end
    // inside record 2.
    const struct {
        const char* name;
        std::vector<uint8_t> flash;
        const char* state;
        std::string text;
        bool warned;
    } cases[] = {
        {"none", {}, "none", "Adjustment table: none stored at 0x80000", false},
        {"whole", table.bytes, "complete", "Adjustment table: complete at 0x80000", false},
        {"cut", std::vector<uint8_t>(table.bytes.begin(), table.bytes.begin() + 3072), "incomplete",
         "Adjustment table: incomplete at 0x80000: record 2 (gray200) at offset " +
             std::to_string(table.recordAt[1]) + " is cut short: from offset 3072",
         true},
        {"damaged", damaged, "damaged", "Adjustment table: damaged at 0x80000: record 3 (gray300)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stateFile = Path(std::string(c.name) + ".state");
        StoreAdjustmentArea(stateFile, c.flash);
        const std::string state = "--simulate=" + stateFile;
        for (const char* command : {"info", "adjustment-data"}) {
            SCOPED_TRACE(command);
            const ProcessResult text = Cli({state, command});
            ASSERT_EQ(text.exitCode, 0) << text.err;
            EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
            const bool toRun = text.out.find("run \"toviktool-cli calibrate full\"") != std::string::npos;
            // The advice to calibrate appears for every state but "complete", so also when no
            // table is stored. The warning on standard error is narrower and is left out for
            // "none", because an absent table is not a broken one.
            EXPECT_EQ(toRun, std::string(c.state) != "complete") << text.out;
            EXPECT_EQ(text.err.find("warning: the adjustment table stored in the scanner is " +
                                    std::string(c.state)) != std::string::npos,
                      c.warned)
                << text.err;

            // The name holds both the case and the command. Runs append to a trace file, so a
            // shared one would add up the reads of several runs.
            const std::string trace = Path(std::string(c.name) + "-" + command + ".jsonl");
            const ProcessResult js = Cli({state, "--json", "--trace", trace, command});
            ASSERT_EQ(js.exitCode, 0) << js.err;
            const json t = json::parse(js.out).at("adjustment_table");
            EXPECT_EQ(t.at("state"), c.state);
            EXPECT_EQ(t.at("address"), "0x00080000");
            if (std::string(c.state) == "incomplete") {
                EXPECT_EQ(t.at("valid_bytes"), 3072);
            }
            if (std::string(c.state) == "complete") {
                EXPECT_EQ(t.at("bytes"), table.bytes.size());
            }
            // What the check adds to the command: 1024-byte flash reads in the area.
            const std::vector<TracedCommand> flashReads = Trace::Read(trace).Named("READ FLASH");
            const size_t reads = flashReads.size();
            // Inside this loop c is the traced command and hides the case of the outer loop.
            // Field(2, 4) is its address and Field(6, 3) its length.
            for (const TracedCommand& c : flashReads) {
                EXPECT_GE(c.Field(2, 4), 0x80000u) << c.cdb;
                EXPECT_LT(c.Field(2, 4), 0xA0000u) << c.cdb;
                EXPECT_EQ(c.Field(6, 3), 1024u) << c.cdb;
            }
            EXPECT_GE(reads, 1u);
            // The whole area would take 0x20000 / 1024 = 128 reads. The bound ties the check to
            // the size of the table, so it has to stop where the table ends.
            EXPECT_LE(reads, table.bytes.size() / 1024 + 1);
        }
    }
}

TEST_F(CliTest, SrecInfoReportsEntriesAndBrokenLines)
{
    const std::string mot = Path("fw.mot");
    // The third line carries the checksum 00 where 1A would be right. The other three lines
    // decode.
    TestEnvironment::WriteFile(mot, "S00F000068656C6C6F202020202000003C\n"
                                    "S1130000285F245F2212226A000424290008237C2A\n"
                                    "S1130010285F245F2212226A000424290008237C00\n"
                                    "S9030000FC\n");
    const ProcessResult r = Cli({"--json", "srec-info", mot});
    // The exit code reports the broken line, yet standard output still holds the complete result
    // as JSON.
    EXPECT_EQ(r.exitCode, 2) << r.err;
    const json o = json::parse(r.out);
    EXPECT_EQ(o.at("ok"), false);
    EXPECT_EQ(o.at("lines"), 4);
    // Both S1 lines have the count 0x13 = 19, which is 2 address bytes, 16 data bytes and the
    // checksum. The total of 32 therefore includes the data of the line that fails.
    EXPECT_EQ(o.at("data_bytes"), 32);
    ASSERT_EQ(o.at("errors").size(), 1u);
    EXPECT_EQ(o.at("errors")[0].at("line"), 3);
    ASSERT_EQ(o.at("entries").size(), 1u);
    EXPECT_EQ(o.at("entries")[0].at("index"), 0);
}

TEST_F(CliTest, BootAndResetSwitchTheProgram)
{
    // Every command below is a run of its own. The state file carries the change of program from
    // one to the next, so the inquiry still meets the download mode that the boot command set.
    const std::string state = "--simulate=" + Path("boot.state");
    const ProcessResult boot = Cli({state, "--virtual-time", "--json", "boot", "--wait", "0"});
    ASSERT_EQ(boot.exitCode, 0) << boot.err;
    EXPECT_EQ(json::parse(boot.out).at("mode"), "download");
    const ProcessResult inquiry = Cli({state, "--virtual-time", "inquiry"});
    EXPECT_NE(inquiry.out.find("Mode: download mode"), std::string::npos) << inquiry.out;
    EXPECT_NE(inquiry.out.find("Revision: B"), std::string::npos) << inquiry.out;
    const ProcessResult reset = Cli({state, "--virtual-time", "--json", "reset", "--wait", "0"});
    ASSERT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_EQ(json::parse(reset.out).at("mode"), "main-firmware");
}

TEST_F(CliTest, FindsTovikVscannerInTheSocketDirectory)
{
    const std::string program = BuiltProgram("tovik-vscanner");
    if (!fs::exists(program))
        GTEST_SKIP() << "tovik-vscanner is not built";
    const std::string devices = Path("devices");
    BackgroundProcess server(program, {"--device-dir", devices, "--model", "KV-30"});
    // The server needs a moment to open its socket after the start, so the first command is
    // repeated until it succeeds. Later commands run once, since the server is known to answer by
    // then.
    ProcessResult r = OnceTheServerAnswers({"--device-dir", devices, "--json", "inquiry"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(json::parse(r.out).at("product"), "KV-30");

    // The device lives on between two runs of the command line: its memory keeps what
    // one run wrote for the next to read.
    const ProcessResult w = Cli({"--device-dir", devices, "write-memory", "10000010", "DE AD BE EF"});
    ASSERT_EQ(w.exitCode, 0) << w.err;
    // The address is hex with or without 0x: this reads the place that the write above named as
    // 10000010. The length is decimal unless it starts with 0x, so "4" here and "0x4" below ask
    // for the same four bytes.
    const ProcessResult m = Cli({"--device-dir", devices, "--json", "read-memory", "0x10000010", "4"});
    ASSERT_EQ(m.exitCode, 0) << m.err;
    EXPECT_EQ(json::parse(m.out).at("data"), "DE AD BE EF");
    const std::string file = Path("m.bin");
    const ProcessResult f = Cli({"--device-dir", devices, "read-memory", "10000010", "0x4", "--out", file});
    ASSERT_EQ(f.exitCode, 0) << f.err;
    EXPECT_EQ(TestEnvironment::ReadFile(file), std::string("\xDE\xAD\xBE\xEF", 4));
    // The result of Stop is the exit code of the server, so the server has to end in an orderly
    // way when it is told to stop.
    EXPECT_EQ(server.Stop(), 0);
}

// One tovik-vscanner through twenty jobs: the double-feed adjustment has its operator take
// the sheets out of the tray, and every page scan after it still finds a sheet.
TEST_F(CliTest, ALongLivedVirtualScannerFeedsEveryJob)
{
    const std::string program = BuiltProgram("tovik-vscanner");
    if (!fs::exists(program))
        GTEST_SKIP() << "tovik-vscanner is not built";
    const std::string devices = Path("devices");
    BackgroundProcess server(program, {"--device-dir", devices});
    ProcessResult r = OnceTheServerAnswers({"--device-dir", devices, "tur"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Cli({"--device-dir", devices, "calibrate", "dfd", "--yes"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The calibration above was job 1, so 19 scans follow. The job number in the message tells
    // after how many jobs the feeder ran empty.
    for (int job = 2; job <= 20; ++job) {
        r = Cli({"--device-dir", devices, "scan", "--out", Path("page.bmp"), "--resolution", "100"});
        ASSERT_EQ(r.exitCode, 0) << "job " << job << ": " << r.err;
    }
    EXPECT_EQ(server.Stop(), 0);
}

// With every connection of tovik-vscanner taken by other programs, the command line says
// that the scanner is busy (exit 3), not that there is none; once a place is free it runs.
TEST_F(CliTest, AFullDeviceServerIsBusyNotMissing)
{
    const std::string program = BuiltProgram("tovik-vscanner");
    if (!fs::exists(program))
        GTEST_SKIP() << "tovik-vscanner is not built";
    const std::string devices = Path("devices");
    BackgroundProcess server(program, {"--device-dir", devices});
    ProcessResult r = OnceTheServerAnswers({"--device-dir", devices, "tur"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Every place taken: a place is ours once the server answers on it (the connection of
    // the last "tur" may still hold one for a moment, and a connection that found none is
    // answered busy and closed).
    std::vector<int> places;
    // Up to 200 attempts with pauses of 20 ms allow about 4 seconds for a place that is still held
    // to become free.
    for (int attempt = 0; places.size() < 16 && attempt < 200; ++attempt) {
        const int fd = SocketProtocol::Connect(devices + "/KV-70.sock", 2000);
        ASSERT_GE(fd, 0);
        SocketProtocol::Request names;
        SocketProtocol::Response response;
        // A connection counts once a call on it is answered with something other than busy.
        // Opening the socket is not enough, because the server also accepts a connection for which
        // it has no place and then turns it away.
        if (SocketProtocol::Call(fd, names, response, 5000) && response.result != kERROR_BUSY) {
            // The descriptor stays open on purpose: the open connection is what keeps the place
            // taken while the commands below run.
            places.push_back(fd);
            continue;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(places.size(), 16u);
    // Listing the devices must report the busy server as well; an empty list would look as if no
    // scanner were attached.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--device-dir", devices, "inquiry"},
                                                 {"--device-dir", devices, "devices"}}) {
        r = Cli(args);
        EXPECT_EQ(r.exitCode, 3) << args.back();
        EXPECT_NE(r.err.find("The scanner is busy: every connection of its device server is in use"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("No scanner found."), std::string::npos) << r.err;
    }
    for (int fd : places)
        ::close(fd);
    // The server may need a moment to notice the closed connections, so this command is repeated
    // until it gets through.
    r = OnceTheServerAnswers({"--device-dir", devices, "tur"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(CliTest, JsonOfTextThatIsNotUtf8NeverAborts)
{
    // A file name with a byte that is not UTF-8, missing and present with a bad line.
    const std::string name = Path("\xff.mot");
    // The first run fails because the file is missing and the second because of the wrong checksum
    // in its line. Both put the undecodable name into their output, and both must still write JSON
    // that parses.
    ProcessResult r = Cli({"--json", "srec-info", name});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(json::parse(r.out).at("ok"), false);
    TestEnvironment::WriteFile(name, "S1130000285F245F2212226A000424290008237C00\n");
    r = Cli({"--json", "srec-info", name});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(json::parse(r.out).at("errors").size(), 1u);
    // The error text for people shows the bad byte as \xFF, while JSON output uses the replacement
    // character.
    EXPECT_NE(r.err.find("\\xFF.mot"), std::string::npos) << r.err;

    // A device whose inquiry data hold 0xFF 0xFE.
    const std::string program = BuiltProgram("tovik-vscanner");
    if (!fs::exists(program))
        GTEST_SKIP() << "tovik-vscanner is not built";
    const std::string devices = Path("devices");
    // The revision literal is split because the hex escape \xfe would otherwise take the digits of
    // "10" as its own.
    BackgroundProcess server(program, {"--device-dir", devices, "--revision",
                                       "\xff\xfe"
                                       "10"});
    r = OnceTheServerAnswers({"--device-dir", devices, "--json", "info"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each of the two bad bytes becomes one U+FFFD, and the digits after them stay as they are.
    EXPECT_EQ(json::parse(r.out).at("revision"), "\xEF\xBF\xBD\xEF\xBF\xBD"
                                                 "10");
    r = Cli({"--device-dir", devices, "--json", "inquiry"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(json::accept(r.out)) << r.out;
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(CliTest, ScannerErrorsCarryTheirSenseBytes)
{
    // The last byte of an inquiry block is the control byte. The scanner refuses the 01 with sense
    // key 5, an illegal request, and ASC 0x24, an invalid field in the command block.
    const ProcessResult js = Cli({"--simulate", "--json", "raw", "12 00 00 00 24 01"});
    EXPECT_EQ(js.exitCode, 1);
    const json o = json::parse(js.out);
    EXPECT_EQ(o.at("error"), "Invalid cdb");
    // The braces hold pairs that start with a string, so the library builds an object from them
    // and not an array.
    EXPECT_EQ(o.at("sense"), (json{{"key", 5}, {"asc", 0x24}, {"ascq", 0}}));
    const ProcessResult quiet = Cli({"--simulate", "raw", "12 00 00 00 24 01"});
    // Without --verbose the user sees the message but not the sense numbers.
    EXPECT_EQ(quiet.err.find("ASC"), std::string::npos) << quiet.err;
    const ProcessResult verbose = Cli({"--simulate", "--verbose", "raw", "12 00 00 00 24 01"});
    EXPECT_NE(verbose.err.find("Invalid cdb (sense key 5, ASC 0x24, ASCQ 0x00)"), std::string::npos)
        << verbose.err;
}

TEST_F(CliTest, StatusNamesItsBits)
{
    // Both faults are states that the status command reports, so the command itself succeeds. Each
    // one has to set its own bit and leave the other clear, which would show if the two were
    // swapped.
    for (const auto& [fault, bit] : {std::pair{"cover-open", "cover"}, std::pair{"door-open", "door"}}) {
        const ProcessResult r = Cli({"--simulate", "--fault", fault, "--json", "status"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json bits = json::parse(r.out).at("bits");
        EXPECT_EQ(bits.at("paper"), true) << fault;
        EXPECT_EQ(bits.at(bit), true) << fault;
        EXPECT_EQ(bits.at(std::string(bit) == "door" ? "cover" : "door"), false) << fault;
        EXPECT_EQ(bits.at("registration"), false) << fault;
    }
    const ProcessResult text = Cli({"--simulate", "status"});
    EXPECT_NE(text.out.find("paper: paper in the feeder"), std::string::npos) << text.out;
}

TEST_F(CliTest, SrecordFilesAreWrittenAtTheirOwnAddresses)
{
    const std::string state = "--simulate=" + Path("srec.state");
    const std::string trace = Path("srec.jsonl");
    // The S2 record has a three-byte address, here 0x0A0000. Its count 0x14 = 20 covers 3 address
    // bytes, 16 data bytes and the checksum. The write-flash call below passes no ADDR, so the
    // destination has to come from this record.
    TestEnvironment::WriteFile(Path("fw.mot"), "S00F000068656C6C6F202020202000003C\n"
                                               "S2140A0000285F245F2212226A000424290008237C1F\n"
                                               "S9030000FC\n");
    const ProcessResult w = Cli(
        {state, "--virtual-time", "--trace", trace, "--json", "write-flash", Path("fw.mot"), "--wait", "0"});
    ASSERT_EQ(w.exitCode, 0) << w.err;
    EXPECT_EQ(json::parse(w.out).at("format"), "s-record");
    EXPECT_EQ(json::parse(w.out).at("address"), "0x000A0000");
    std::vector<std::string> flash;
    for (const TracedCommand& c : Trace::Read(trace).Commands())
        if (c.name == "ERASE FLASH" || c.name == "WRITE FLASH")
            flash.push_back(c.cdb);
    // One erase covers the region at 0xA0000, and the write carries exactly the 16 bytes of the
    // file (00 00 10) without filling up the chunk.
    EXPECT_EQ(flash,
              (std::vector<std::string>{"2C 00 00 0A 00 00 00 00 00 00", "2D 00 00 0A 00 00 00 00 10 00"}));
    const ProcessResult back = Cli({state, "--virtual-time", "read-flash", "A0000", "16", "--out", "-"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(Hex(back.out), "28 5F 24 5F 22 12 22 6A 00 04 24 29 00 08 23 7C");
    // With --out - the data go to standard output, so the note about them has to go to standard
    // error. Mixed into the data it would spoil the 16 bytes compared above.
    EXPECT_NE(back.err.find("into standard output"), std::string::npos) << back.err;
}

// A scanner always runs in real time: the virtual clock is the virtual scanner's.
TEST_F(CliTest, VirtualTimeNeedsTheVirtualScanner)
{
    const ProcessResult r = Cli({"--virtual-time", "tur"});
    // The option is refused as a usage error. Exit code 3 would mean that a scanner had been
    // searched for first.
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("--virtual-time apply to the virtual scanner: add --simulate"), std::string::npos)
        << r.err;
}

TEST_F(CliTest, CtrlCWhileWaitingForTheRestartStopsWithOneHundredThirty)
{
    const std::string trace = Path("stop.jsonl");
    // SIGINT is sent once the given text appears, so it arrives while the command waits. The
    // slow-reconnect fault keeps the scanner away long enough for that, although --wait is 0.
    const ProcessResult r = RunProcess(
        BuiltProgram("toviktool-cli"),
        {"--simulate", "--trace", trace, "--fault", "slow-reconnect=600000", "boot", "--wait", "0"},
        "Waiting for the scanner to restart", SIGINT);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("stopped by Ctrl-C: the scanner is restarting into its boot program"),
              std::string::npos)
        << r.err;
    // The boot block must be the last one in the trace: after Ctrl-C nothing more is sent to the
    // restarting scanner.
    EXPECT_EQ(Trace::Read(trace).Last().cdb, "FF 00 65 00 00 00 00 00 00 00");
}

TEST_F(CliTest, SrecInfoTextShowsEveryFailingLineAndRefusesFilesWithoutData)
{
    // The first line has a wrong checksum and the third a Z among its hex digits. The good line
    // between them shows that reading goes on after an error and that the line numbers stay right.
    TestEnvironment::WriteFile(Path("two.mot"), "S1130000285F245F2212226A000424290008237C00\n"
                                                "S1130000285F245F2212226A000424290008237C2A\n"
                                                "S11300Z0285F245F2212226A000424290008237C2A\n");
    const ProcessResult r = Cli({"srec-info", Path("two.mot")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.out.find("Line 1: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Line 3: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Line 2: "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("2 lines"), std::string::npos) << r.err;
    // None of these files has a data record: one is empty, one is plain text, and one has just a
    // header and an end record. The last one decodes without an error, so having data must be
    // checked separately.
    for (const char* text : {"", "hello world\n", "S00F000068656C6C6F202020202000003C\nS9030000FC\n"}) {
        TestEnvironment::WriteFile(Path("none.mot"), text);
        const ProcessResult none = Cli({"srec-info", Path("none.mot")});
        EXPECT_EQ(none.exitCode, 2) << text;
        EXPECT_EQ(none.out.find("Every line decodes"), std::string::npos) << none.out;
        EXPECT_NE(none.err.find("holds no S-record data"), std::string::npos) << none.err;
    }
}

TEST_F(CliTest, TraceHasAHeaderLinePerRun)
{
    const std::string trace = Path("runs.jsonl");
    // Both runs name the same trace file. The second has to append to it, otherwise one header
    // would be left instead of two.
    ASSERT_EQ(Cli({"--simulate", "--trace", trace, "tur"}).exitCode, 0);
    ASSERT_EQ(Cli({"--simulate", "--trace", trace, "status"}).exitCode, 0);
    const std::vector<json> runs = Trace::Read(trace).Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].at("program"), "toviktool-cli");
    // The arguments are stored as given, without the program name. A braced list of plain strings
    // becomes a JSON array.
    EXPECT_EQ(runs[1].at("arguments"), (json{"--simulate", "--trace", trace, "status"}));
    EXPECT_FALSE(runs[0].at("version").get<std::string>().empty());
    EXPECT_FALSE(runs[0].at("time").get<std::string>().empty());
}

TEST_F(CliTest, SeveralScannersAreListedAndOneIsChosenByName)
{
    const std::string program = BuiltProgram("tovik-vscanner");
    if (!fs::exists(program))
        GTEST_SKIP() << "tovik-vscanner is not built";
    const std::string devices = Path("devices");
    BackgroundProcess kv70(program, {"--device-dir", devices, "--model", "KV-70", "--name", "a"});
    BackgroundProcess kv30(program, {"--device-dir", devices, "--model", "KV-30", "--name", "b"});
    ProcessResult list;
    // The two servers start independently, so an early listing may show one scanner or none. The
    // loop goes on until both are there; the exit code is tested first so that the output of a
    // failed run is not parsed.
    for (int i = 0; i < 100; ++i) {
        list = Cli({"--device-dir", devices, "--json", "devices"});
        if (list.exitCode == 0 && json::parse(list.out).at("devices").size() == 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const json found = json::parse(list.out).at("devices");
    ASSERT_EQ(found.size(), 2u) << list.out;
    std::string kv30Name;
    // The name to pass to --device is taken from the listing, as a user would do it, and is not
    // built from the --name given to the server.
    for (const json& d : found)
        if (d.at("description") == "NORVALE KV-30 USB")
            kv30Name = d.at("name");
    ASSERT_FALSE(kv30Name.empty()) << list.out;

    const ProcessResult both = Cli({"--device-dir", devices, "inquiry"});
    // Two scanners without a choice are a usage error, exit 2, and the message names the option
    // and the candidates. A name that no scanner has counts as no scanner, exit 3.
    EXPECT_EQ(both.exitCode, 2) << both.err;
    EXPECT_NE(both.err.find("--device"), std::string::npos) << both.err;
    EXPECT_NE(both.err.find(kv30Name), std::string::npos) << both.err;
    const ProcessResult chosen = Cli({"--device-dir", devices, "--device", kv30Name, "--json", "inquiry"});
    ASSERT_EQ(chosen.exitCode, 0) << chosen.err;
    EXPECT_EQ(json::parse(chosen.out).at("product"), "KV-30");
    EXPECT_EQ(Cli({"--device-dir", devices, "--device", "nosuch", "inquiry"}).exitCode, 3);
    EXPECT_EQ(kv70.Stop(), 0);
    EXPECT_EQ(kv30.Stop(), 0);
}

TEST_F(CliTest, EveryProgramTellsItsVersion)
{
    for (const char* name : {"toviktool-cli", "tovik-vscanner", "toviktool"}) {
        // Not every program has to be part of a build, so those that are absent are passed over.
        if (!fs::exists(BuiltProgram(name)))
            continue;
        const ProcessResult r = RunProcess(BuiltProgram(name), {"--version"});
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_NE(r.out.find(name), std::string::npos) << name << ": " << r.out;
    }
    const ProcessResult unknown = RunProcess(BuiltProgram("tovik-vscanner"), {"--no-such-option"});
    EXPECT_EQ(unknown.exitCode, 2);
}

// Both programs that take --fault list the kinds in their help, and name what each
// option takes rather than "TEXT".
TEST_F(CliTest, HelpListsTheFaultKindsAndWhatOptionsTake)
{
    for (const char* name : {"toviktool-cli", "tovik-vscanner"}) {
        const ProcessResult r = RunProcess(BuiltProgram(name), {"--help"});
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_NE(r.out.find("--fault KIND[=VALUE]"), std::string::npos) << name << ": " << r.out;
        EXPECT_NE(r.out.find("motor-error=CODE"), std::string::npos) << name << ": " << r.out;
        EXPECT_NE(r.out.find("imprinter=no-head"), std::string::npos) << name << ": " << r.out;
        // The leading space limits the search to placeholder words after an option. Without it
        // longer words that contain INT would match as well.
        EXPECT_EQ(r.out.find(" TEXT"), std::string::npos) << name << ": " << r.out;
        EXPECT_EQ(r.out.find(" INT"), std::string::npos) << name << ": " << r.out;
    }
}

// The command line shares the log with the dialog program: it appends and never
// deletes what the dialog program wrote.
TEST_F(CliTest, AppendsToTheSharedLogAndKeepsEarlierRecords)
{
    // The test environment must have set XDG_CONFIG_HOME and TMPDIR, because a std::string cannot
    // be made from the null pointer that getenv returns for an unset variable. The program looks
    // for its settings under the first and writes its log under the second.
    const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Norvale/Tovik-ServiceTool";
    fs::create_directories(config);
    // The log has to be switched on in the settings, and this must happen before the first run.
    TestEnvironment::WriteFile(config + "/toviktool.toml", "[General]\nWRITELOG = 1\n");
    const std::string log = std::string(std::getenv("TMPDIR")) + "/TovikTool.log";
    TestEnvironment::WriteFile(log, "record of the dialog program\r\n");
    for (int run = 0; run < 2; ++run) {
        const ProcessResult r = Cli({"--simulate", "tur"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const std::string text = TestEnvironment::ReadFile(log);
    // rfind with position 0 can match at the very start alone, so this checks that the earlier
    // record is still the first thing in the log.
    EXPECT_EQ(text.rfind("record of the dialog program\r\n", 0), 0u) << text;
    size_t opens = 0;
    // Counts how often the text occurs. Each search starts one character after the last hit, since
    // starting at the hit itself would find it again without end.
    for (size_t at = text.find("Load() is Successed"); at != std::string::npos;
         at = text.find("Load() is Successed", at + 1))
        ++opens;
    EXPECT_EQ(opens, 2u); // both runs are in it
}
