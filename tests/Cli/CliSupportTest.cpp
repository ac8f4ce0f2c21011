// The shared pieces of the command line on their own: JSON that never throws, output
// files that never write through a planted link, bounded input files, the S-record
// reading of write-flash, Ctrl-C at a safe point, progress lines, device choice.

#include "cli/CliSupport.h"
#include "cli/DeviceCatalog.h"
#include "cli/FlashFile.h"
#include "cli/FlashWrite.h"
#include "cli/InputFile.h"
#include "cli/Interrupt.h"
#include "cli/Output.h"
#include "cli/OutputFile.h"
#include "cli/Progress.h"

#include "Support/ChildMain.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using TestEnvironment::FilesIn;
using namespace cli;
using TestEnvironment::ReadFile;
using TestEnvironment::WriteFile;

namespace {

// Builds one S1 line. The count byte is the data size plus 3, for two address bytes and the
// checksum, so data may hold at most 252 bytes. The checksum is the inverted low byte of the sum
// of count, address and data. S1(0x1000, {1}) sums 0x04 + 0x10 + 0x00 + 0x01 = 0x15, which inverts
// to 0xEA and gives "S104100001EA".
std::string S1(uint16_t address, const std::vector<uint8_t>& data)
{
    uint32_t sum = uint32_t(data.size() + 3) + (address >> 8) + (address & 0xFF);
    char text[16];
    std::snprintf(text, sizeof text, "S1%02X%04X", unsigned(data.size() + 3), address);
    std::string line = text;
    for (uint8_t b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum += b;
    }
    std::snprintf(text, sizeof text, "%02X", unsigned(~sum & 0xFF));
    return line + text;
}

// Turns the CliFailure that f throws into its exit code, whichever code that is; the device test
// compares it with kExitNoScanner. A result of 0 means that f returned normally. Other exception
// types pass through and fail the test.
int UsageExit(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CliFailure& e) {
        return e.ExitCode();
    }
    return 0;
}

} // namespace

TEST(CliJson, TextThatIsNotUtf8IsReplacedNotThrown)
{
    // By default the JSON library throws when it serializes a string that is not valid UTF-8, so
    // JsonText has to deal with such bytes itself. Parsing the text again proves that it is still
    // well-formed JSON.
    nlohmann::json o;
    o["file"] = std::string("/tmp/\xff.mot");
    o["identification"] = std::string("NORVALE KV-70 \xff\xfe");
    const std::string text = JsonText(o);
    const nlohmann::json back = nlohmann::json::parse(text);
    // Each bad byte turns into its own U+FFFD, which is EF BF BD in UTF-8. Two bad bytes in a row
    // therefore give two replacement characters.
    EXPECT_EQ(back.at("file"), "/tmp/\xEF\xBF\xBD.mot");
    EXPECT_EQ(back.at("identification"), "NORVALE KV-70 \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CliJson, QuotedShowsControlAndBadBytes)
{
    // Quoted puts the text in double quotes, escapes quotes inside it and writes control and
    // undecodable bytes as \xNN. E2 82 starts a three-byte sequence that never ends, so both of
    // its bytes are shown in hex, while the complete pair C3 A9 passes unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"fw.mot", "\"fw.mot\""},           {"a\nb", "\"a\\x0Ab\""},
        {"\xff.mot", "\"\\xFF.mot\""},      {"caf\xc3\xa9", "\"caf\xc3\xa9\""}, // good UTF-8 stays
        {"\xe2\x82", "\"\\xE2\\x82\""},                                         // cut-off sequence
        {"say \"x\"", "\"say \\\"x\\\"\""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(Quoted(in), want) << in;
}

TEST(CliText, TerminalTextDisarmsControlSequences)
{
    // C2 9B is U+009B, a one-character form of escape plus bracket, and both bytes together become
    // a single question mark. Its literal is split because a hex escape would otherwise swallow
    // the digits 31 as well. C2 A0 lies just above the C1 range, which ends at U+009F, and is
    // kept.
    const std::pair<std::string, std::string> cases[] = {
        {"NORVALE KV-70", "NORVALE KV-70"},
        {"a\tb\nc", "a\tb\nc"},                 // tab and line feed stay
        {"\x1b]0;owned\x07KV", "?]0;owned?KV"}, // escape and bell
        {"50%\rDone", "50%?Done"},              // a carriage return cannot overwrite
        {"x\x7fy", "x?y"},
        {"\xc2\x9b"
         "31m",
         "?31m"},                                         // C1 control in UTF-8
        {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"}, // letters and no-break space stay
        {"\xff\xfe", "\xff\xfe"},                         // bad bytes are the terminal's to show
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(TerminalText(in), want) << Quoted(in);
}

// The tests here compare the full listing of m_dir, so nothing but the output file under test may
// be left in that directory.
class CliOutputFileTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = TestEnvironment::MakeTempDir("out"); }
    std::string m_dir;
};

TEST_F(CliOutputFileTest, WritesThroughANewFileAndLeavesNothingElse)
{
    const std::string path = m_dir + "/data.bin";
    WriteFile(path, "old");
    // Prepare comes first, then Write, then Commit. Write must not touch the file at the path; its
    // contents change at the commit, so a run that breaks off halfway cannot damage the old file.
    OutputFile file = OutputFile::Prepare(path, "--out");
    file.Write({1, 2, 3});
    // Until the commit the old contents stand.
    EXPECT_EQ(ReadFile(path), "old");
    file.Commit();
    EXPECT_EQ(ReadFile(path), std::string("\x01\x02\x03", 3));
    // The complete listing is compared, so a temporary file left behind by the commit would fail
    // here.
    EXPECT_EQ(FilesIn(m_dir), std::vector<std::string>{"data.bin"});
}

TEST_F(CliOutputFileTest, ALinkAtThePathIsReplacedNotFollowed)
{
    const std::string victim = m_dir + "/victim";
    WriteFile(victim, "precious");
    const std::string path = m_dir + "/out.bin";
    // The link points to a regular file that the command was not asked to change. Writing through
    // it would overwrite the victim, so the commit has to put a new regular file in place of the
    // link itself.
    fs::create_symlink(victim, path);
    OutputFile file = OutputFile::Prepare(path, "--out");
    file.Write({9});
    file.Commit();
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(ReadFile(path), "\x09");
}

TEST_F(CliOutputFileTest, AFailedOrDroppedRunLeavesThePathAsItWas)
{
    const std::string path = m_dir + "/keep.bin";
    WriteFile(path, "before");
    {
        // The inner scope ends the life of the OutputFile without a commit. Its destructor then
        // has to remove whatever Write created, which the directory listing below checks.
        OutputFile file = OutputFile::Prepare(path, "--out");
        file.Write({1});
    } // never committed
    EXPECT_EQ(ReadFile(path), "before");
    EXPECT_EQ(FilesIn(m_dir), std::vector<std::string>{"keep.bin"});
}

TEST_F(CliOutputFileTest, BadTargetsAreRefusedBeforeAnythingIsWritten)
{
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string readOnly = m_dir + "/ro";
    fs::create_directory(readOnly);
    // With read and search permission but no write permission, no new file can be created in the
    // directory. Root is not held back by these bits, so the case is added for other users alone.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    // A FIFO that nobody reads is refused at once (it would hang the write).
    std::vector<std::string> bad = {m_dir + "/no/such/dir/x", m_dir, m_dir + "/", fifo, ""};
    if (::geteuid() != 0)
        bad.push_back(readOnly + "/x"); // root writes anywhere
    for (const std::string& path : bad) {
        try {
            OutputFile::Prepare(path, "--out");
            ADD_FAILURE() << "accepted " << path;
        } catch (const CliFailure& e) {
            EXPECT_EQ(e.ExitCode(), kExitUsage) << path;
            // The message must name the offending path. An empty path would show nothing useful,
            // so there the option name is looked for instead.
            EXPECT_NE(std::string(e.what()).find(path.empty() ? "--out" : path), std::string::npos)
                << e.what();
        }
    }
    // With the default target "-" is accepted and stands for standard output.
    EXPECT_TRUE(OutputFile::Prepare("-", "--out").ToStandardOutput());
}

// A device, a FIFO with a reader, or a link of ours to one of them is written as it is,
// where the command can write a stream; "-" only where standard output is free.
TEST_F(CliOutputFileTest, DevicesAndStandardOutputByTarget)
{
    const std::string link = m_dir + "/null";
    fs::create_symlink("/dev/null", link);
    // One path can be accepted for one target and refused for another: /dev/null passes for both
    // stream targets but not for RegularFile. The refusal text is given for the refused cases and
    // stays empty for the accepted ones.
    struct Case {
        std::string path;
        OutputTarget target;
        bool accepted;
        const char* refusal = "";
    } cases[] = {
        {"/dev/null", OutputTarget::AnyStream, true},
        {"/dev/null", OutputTarget::NoStandardOutput, true},
        {"/dev/null", OutputTarget::RegularFile, false, "give a regular file"},
        {link, OutputTarget::AnyStream, true},
        {"-", OutputTarget::AnyStream, true},
        {"-", OutputTarget::NoStandardOutput, false, "give a file name (/dev/null to discard)"},
        {"-", OutputTarget::RegularFile, false, "give a file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(int(c.target)));
        try {
            OutputFile file = OutputFile::Prepare(c.path, "--report", false, c.target);
            EXPECT_TRUE(c.accepted);
            file.Write({1, 2, 3});
            // Standard output has no file to put in place, so this case ends after the write.
            if (!file.ToStandardOutput())
                file.Commit();
        } catch (const CliFailure& e) {
            EXPECT_FALSE(c.accepted) << e.what();
            EXPECT_EQ(e.ExitCode(), kExitUsage);
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            // A message that suggested "--report -" would send the user back to the very target
            // that was just refused.
            EXPECT_EQ(std::string(e.what()).find("--report - to write"), std::string::npos)
                << "no hint at a refused -: " << e.what();
        }
    }
    EXPECT_TRUE(fs::is_symlink(link)) << "a link of ours to a device is followed, not replaced";
    EXPECT_EQ(FilesIn(m_dir), std::vector<std::string>{"null"}) << "no temporary file beside a device";

    // A FIFO with a reader gets the bytes.
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string read;
    // Opening a FIFO for reading blocks until a writer opens it, so the reader needs a thread of
    // its own. Prepare in turn refuses a FIFO that has no reader yet.
    std::thread reader([&] { read = ReadFile(fifo); });
    OutputFile file;
    // Tries up to 500 times with pauses of 10 ms, so about 5 seconds, until the reader thread has
    // opened its end and Prepare accepts the FIFO.
    for (int i = 0; i < 500 && !file.Prepared(); ++i) {
        try {
            file = OutputFile::Prepare(fifo, "--out");
        } catch (const CliFailure&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the reader is not there yet
        }
    }
    ASSERT_TRUE(file.Prepared());
    file.Write({'a', 'b'});
    file.Commit();
    // The reader finishes when the write end is closed, so the commit has to come before the join.
    // The join in turn has to come before `read` is looked at, because the other thread fills that
    // string.
    reader.join();
    EXPECT_EQ(read, "ab");
}

TEST(CliInputFile, OnlyBoundedRegularFilesAreRead)
{
    const std::string dir = TestEnvironment::MakeTempDir("in");
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The limit of 100 bytes is inclusive: the file of 101 bytes is refused and the one of exactly
    // 100 is read whole.
    WriteFile(dir + "/big", std::string(101, 'x'));
    WriteFile(dir + "/ok", std::string(100, 'y'));
    // A FIFO is refused without waiting for a writer (the test would hang otherwise).
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir, dir + "/big", dir + "/missing"})
        EXPECT_EQ(UsageExit([&] { ReadInputFile(path, 100, "FILE"); }), kExitUsage) << path;
    EXPECT_EQ(ReadInputFile(dir + "/ok", 100, "FILE").size(), 100u);
    // The check without reading follows the same rule as ReadInputFile and refuses a device.
    EXPECT_EQ(UsageExit([&] { CheckInputFile("/dev/zero", 100, "FILE"); }), kExitUsage);
}

TEST(CliInputFile, FlashRoomFromAnAddress)
{
    // The upper flash ends before 0x40040000, so 0x4003FFFF leaves one byte and the address after
    // it none. From 0 the room counts the lower 0x110000 bytes and the upper 0x40000 together,
    // 0x150000 in all, although the two are not adjacent in the address space.
    EXPECT_EQ(FlashBytesFrom(0x40030000), 0x10000u);
    EXPECT_EQ(FlashBytesFrom(0x4003FFFF), 1u);
    EXPECT_EQ(FlashBytesFrom(0x40040000), 0u);
    EXPECT_EQ(FlashBytesFrom(0x20000000), 0u);
    EXPECT_EQ(FlashBytesFrom(0), 0x110000u + 0x40000u);
}

class CliFlashFileTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = TestEnvironment::MakeTempDir("flash"); }
    std::string Write(const std::string& name, const std::string& text)
    {
        WriteFile(m_dir + "/" + name, text);
        return m_dir + "/" + name;
    }
    // Runs f, which must throw a CliFailure with the usage exit code, and returns its message. If
    // nothing is thrown, a test failure is recorded and the empty result makes the caller's search
    // for a text fail too.
    std::string Message(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const CliFailure& e) {
            EXPECT_EQ(e.ExitCode(), kExitUsage);
            return e.what();
        }
        ADD_FAILURE() << "no error";
        return {};
    }
    std::string m_dir;
};

TEST_F(CliFlashFileTest, SrecordsAreWrittenAtTheirOwnAddressesAndLaterLinesWin)
{
    // The name ends in .txt, so the format is recognized by the contents. The text also mixes CR
    // LF with plain line feeds and holds an empty line, a header and an end record, none of which
    // may add data bytes.
    const std::string mot =
        Write("fw.txt", "S00600004844521B\n" + S1(0x1000, {1, 2, 3, 4}) + "\r\n" + S1(0x1002, {0xAA}) + "\n" +
                            S1(0x2000, {7}) + "\n\nS9030000FC\n");
    const FlashFile f = ReadFlashFile(mot, std::nullopt, false);
    EXPECT_TRUE(f.srecords);
    ASSERT_EQ(f.runs.size(), 2u);
    EXPECT_EQ(f.runs[0].address, 0x1000u);
    // The first record puts 1, 2, 3, 4 at 0x1000 to 0x1003. The later one puts 0xAA at 0x1002 and
    // so replaces the 3 without starting a new run. The byte at 0x2000 is not adjacent and forms
    // the second run, which makes 4 + 1 = 5 bytes.
    EXPECT_EQ(f.runs[0].bytes, (std::vector<uint8_t>{1, 2, 0xAA, 4}));
    EXPECT_EQ(f.runs[1].address, 0x2000u);
    EXPECT_EQ(f.Bytes(), 5u);
    // Both runs lie in flash entry 0, and the entry is listed once, not once per run.
    EXPECT_EQ(f.Entries(), std::vector<int32_t>{0});
    // ADDR may be given when it agrees.
    EXPECT_EQ(ReadFlashFile(mot, 0x1000u, false).Start(), 0x1000u);
}

TEST_F(CliFlashFileTest, BadFilesAreRefusedNamingTheLine)
{
    std::string bad = S1(0x1000, {1, 2});
    // Changes the last checksum digit to one that is certainly different. Here the line ends in E7
    // and becomes E0, so the record keeps its shape and fails on the checksum alone.
    bad[bad.size() - 1] = bad.back() == '0' ? '1' : '0';
    // The address is what the user would pass as ADDR, and `says` is a part of the message that
    // must appear. The record of outside.mot has a correct checksum, so its address 0x20000000 is
    // the reason for the refusal.
    const struct {
        std::string name, text;
        std::optional<uint32_t> address;
        const char* says;
    } cases[] = {
        {"bad.mot", S1(0x1000, {1}) + "\n" + bad + "\n", {}, "line 2: "},
        {"text.mot", "hello world\n", {}, "line 1: not an S-record"},
        {"short.mot", S1(0x1000, {1}) + "\nS104\n", {}, "line 2: too short"},
        {"hdr.mot", "S00600004844521B\nS9030000FC\n", {}, "no S-record data"},
        {"empty.mot", "", {}, "no S-record data"},
        {"outside.mot", "S3092000000001020304CC\n", {}, "outside the flash map"},
        {"elsewhere.mot", S1(0x1000, {1}) + "\n", 0x2000u, "does not agree"},
        {"image.bin", std::string("\x00\x01\x02", 3), 0u, "add --binary"},
    };
    for (const auto& c : cases) {
        const std::string path = Write(c.name, c.text);
        const std::string message = Message([&] { ReadFlashFile(path, c.address, false); });
        EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
    }
}

TEST_F(CliFlashFileTest, BinaryFilesNeedAnAddressAndRoomInTheFlash)
{
    // 0x10001 is 65537 bytes, one more than the 65536 that fit from 0x40030000 to the end of the
    // flash. From address 0 the same file fits, and its last byte at 0x10000 brings in entry 1
    // besides entry 0.
    const std::string path = Write("b.bin", std::string(0x10001, '\x5A'));
    EXPECT_NE(Message([&] { ReadFlashFile(path, std::nullopt, true); }).find("needs ADDR"),
              std::string::npos);
    EXPECT_NE(Message([&] { ReadFlashFile(path, 0x40030000u, true); }).find("more than the 65536"),
              std::string::npos);
    const FlashFile f = ReadFlashFile(path, 0x0u, true);
    EXPECT_FALSE(f.srecords);
    EXPECT_EQ(f.Bytes(), 0x10001u);
    EXPECT_EQ(f.Entries(), (std::vector<int32_t>{0, 1}));
}

TEST(CliFlashAreas, GuardedAndAdjustmentAreasAreNamed)
{
    // Entries 6 and 10 are the neighbours just outside the protected ones, so an area taken one
    // entry too wide would show here.
    EXPECT_TRUE(ProtectedAreaMessage({0, 6, 10}).empty());
    const std::string guarded = ProtectedAreaMessage({7});
    EXPECT_NE(guarded.find("guarded area"), std::string::npos);
    EXPECT_EQ(guarded.find("adjustment"), std::string::npos);
    const std::string adjustment = ProtectedAreaMessage({9});
    // The message gives the range of the whole adjustment area, although entry 9 alone was passed
    // in.
    EXPECT_NE(adjustment.find("adjustment data (0x00080000 to 0x0009FFFF)"), std::string::npos);
    EXPECT_NE(adjustment.find("--force"), std::string::npos);
}

TEST(CliInterrupt, CtrlCStopsAtTheNextSafePoint)
{
    InstallInterruptHandler();
    // The interrupt flag belongs to the whole process, so a request left over from an earlier test
    // is dropped first. The clear at the end does the same for later tests.
    ClearInterrupt();
    EXPECT_NO_THROW(StopIfInterrupted([] { return std::string("unused"); }));
    // raise returns after the handler has run in this thread, so the request can be checked at
    // once without waiting.
    std::raise(SIGINT);
    EXPECT_TRUE(InterruptRequested());
    try {
        // The callback supplies the words on the state the scanner is left in, and they must reach
        // the message of the exception. Exit code 130 is 128 plus SIGINT, which is 2.
        StopIfInterrupted([] { return std::string("the region at 0x00080000 is erased"); });
        ADD_FAILURE() << "no stop";
    } catch (const InterruptedError& e) {
        EXPECT_EQ(e.ExitCode(), 130);
        EXPECT_NE(std::string(e.what()).find("the region at 0x00080000 is erased"), std::string::npos);
    }
    const auto start = std::chrono::steady_clock::now();
    // With a request already pending the sleep has to return false early. The bound of 10 seconds
    // lies far below the 30 asked for, so a slow machine does not fail the test.
    EXPECT_FALSE(SleepUnlessInterrupted(std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ClearInterrupt();
}

// A command waiting for its SCSI device: every signal blocked in the thread that sends
// it. Run in a fresh process: a fork of this one would carry the interrupt handler that
// an earlier test installed, without its thread.
CHILD_MAIN(CommandThreadBlocksSignals)
{
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    // The signals are blocked before the handler is installed. A new thread inherits the mask of
    // the one that creates it, so the handler's own thread starts with everything blocked and must
    // still notice Ctrl-C.
    InstallInterruptHandler();
    // Tells the parent that the handler is in place; a signal sent earlier would meet the default
    // action. The sleep that follows is longer than the parent's deadline of 30 seconds, so a
    // child that misses its signals does not end normally in time.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, "ready\n", 6);
    ::sleep(60);
    return 0;
}

// A command to a SCSI device runs with every signal blocked in its thread (so that the
// command is never sent twice); Ctrl-C must still be seen at once, and a second one quit.
TEST(CliInterrupt, CtrlCIsSeenWhileTheCommandThreadBlocksSignals)
{
    ProcessOptions options;
    options.deadline = std::chrono::seconds(30);
    // Each cue is a text to wait for and the signal to send once it appears. The second SIGINT
    // therefore goes out after the child has reported the first, and the two cannot merge into one
    // pending signal.
    options.cues = {{"ready", SIGINT}, {"stopping at the next safe point", SIGINT}};
    const ProcessResult r = RunProcess(SelfProgram(), ChildArgs("CommandThreadBlocksSignals"), options);
    EXPECT_NE(r.err.find("stopping at the next safe point"), std::string::npos)
        << "the first Ctrl-C was held back";
    EXPECT_EQ(r.exitCode, 128 + SIGINT) << "the second Ctrl-C did not end the program: " << r.err;
}

namespace {

// A progress reporter that presses Ctrl-C once a count reaches a given point.
class InterruptingProgress : public Progress {
public:
    InterruptingProgress(std::string text, uint64_t at)
        : Progress(Style::Silent), m_text(std::move(text)), m_at(at)
    {
    }
    void Count(const std::string& text, uint64_t done, uint64_t total, const std::string& unit) override
    {
        Progress::Count(text, done, total, unit);
        // The signal is raised once. Without the check for a pending request a further count would
        // act as a second Ctrl-C, which ends the whole program.
        if (text == m_text && done >= m_at && !InterruptRequested())
            std::raise(SIGINT);
    }

private:
    std::string m_text;
    uint64_t m_at;
};

} // namespace

TEST(CliFlashWrite, CtrlCBetweenChunksSaysWhatIsErasedAndWritten)
{
    InstallInterruptHandler();
    ClearInterrupt();
    const std::string dir = TestEnvironment::MakeTempDir("stop");
    GlobalOptions options;
    options.device.simulate = true;
    options.device.traceFile = dir + "/trace.jsonl";
    Session session(options);
    Output out(false);
    InterruptingProgress progress("Writing flash", 2048);
    Context context{session, out, progress, options};
    FlashFile file;
    // 5000 bytes go out in chunks of 1024. The counts reach 1024 and then 2048, where the progress
    // reporter raises SIGINT, and the write must stop before the third chunk.
    file.runs.push_back({0xA0000, std::vector<uint8_t>(5000, 0x42)});
    try {
        WriteFlashFile(context, file, file.Entries(), 0, 15000);
        ADD_FAILURE() << "no stop";
    } catch (const InterruptedError& e) {
        EXPECT_NE(
            std::string(e.what()).find("the flash region at 0x000A0000 is erased and 2048 of 5000 bytes are "
                                       "written from 0x000A0000 on"),
            std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("boot program"), std::string::npos);
    }
    ClearInterrupt();
    // Two whole chunks went out, and nothing after them: no third chunk, no read-back.
    const Trace sent = Trace::Read(options.device.traceFile);
    EXPECT_EQ(sent.Count("WRITE FLASH"), 2u);
    EXPECT_EQ(sent.Count("READ FLASH"), 0u);
}

TEST(CliProgress, LinesWhenNotATerminalAndNothingWhenSilent)
{
    const std::string dir = TestEnvironment::MakeTempDir("progress");
    const std::string path = dir + "/err.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    {
        // The inner scope ends both reporters before the descriptor they write to is closed.
        Progress lines(Progress::Style::Lines, fd);
        lines.Step("Erasing 1 flash region");
        for (uint64_t done = 1024; done <= 10240; done += 1024)
            lines.Count("Writing flash", done, 10240);
        Progress silent(Progress::Style::Silent, fd);
        silent.Step("never shown");
        silent.Count("never shown", 1, 2);
    }
    ::close(fd);
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.find("never shown"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // One line for the step and one at each tenth of the way.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << text;
    EXPECT_NE(text.find("Writing flash: 10240/10240 bytes (100 %)\n"), std::string::npos);

    const std::string termPath = dir + "/term.txt";
    const int tfd = ::open(termPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    {
        Progress terminal(Progress::Style::Terminal, tfd);
        terminal.Count("Reading flash", 1, 2);
        terminal.Count("Reading flash", 2, 2);
        terminal.Count("Comparing", 2, 2);
        terminal.Step("Done");
    }
    ::close(tfd);
    // Redrawn within a part; a new part and a step leave the finished line standing.
    EXPECT_EQ(ReadFile(termPath),
              "\rReading flash: 1/2 bytes (50 %)\033[K\rReading flash: 2/2 bytes (100 %)\033[K\n"
              "\rComparing: 2/2 bytes (100 %)\033[K\n\rDone\033[K\n");
}

namespace {

class ListedSource : public DeviceSource {
public:
    // The list of restrictions is held by reference because the catalog takes ownership of the
    // source. The test reads its own vector afterwards, and that vector has to outlive the
    // catalog.
    explicit ListedSource(std::vector<DeviceEntry> devices, std::vector<std::string>& restricted)
        : m_devices(std::move(devices)), m_restricted(restricted)
    {
    }
    bool List(const std::vector<std::string>&, std::vector<DeviceEntry>& devices, std::string&) override
    {
        // Appends to the list instead of assigning it, since the catalog gathers the devices of
        // several sources.
        devices.insert(devices.end(), m_devices.begin(), m_devices.end());
        return true;
    }
    void Restrict(const std::string& name) override { m_restricted.push_back(name); }

private:
    std::vector<DeviceEntry> m_devices;
    std::vector<std::string>& m_restricted;
};

} // namespace

TEST(CliDevices, SeveralScannersNeedANameAndTheNameIsTheOneTaken)
{
    std::vector<std::string> restrictedA, restrictedB;
    DeviceCatalog catalog;
    catalog.Add(
        std::make_unique<ListedSource>(std::vector<DeviceEntry>{{"STI", "kv70-a", "NORVALE KV-70 USB", true},
                                                                {"STI", "other", "CAMERA", false}},
                                       restrictedA));
    catalog.Add(std::make_unique<ListedSource>(
        std::vector<DeviceEntry>{{"SG", "kv30-b", "NORVALE KV-30", true}}, restrictedB));
    try {
        catalog.Choose("", {});
        ADD_FAILURE() << "several scanners taken silently";
    } catch (const CliFailure& e) {
        EXPECT_EQ(e.ExitCode(), kExitUsage);
        EXPECT_NE(std::string(e.what()).find("kv70-a"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("kv30-b"), std::string::npos);
        // The camera has its last field set to false, so it is neither counted as a choice nor
        // offered in the message.
        EXPECT_EQ(std::string(e.what()).find("other"), std::string::npos);
    }
    EXPECT_EQ(UsageExit([&] { catalog.Choose("kv70-x", {}); }), kExitNoScanner);
    // Neither refusal may restrict a source; that happens once a device has really been chosen.
    EXPECT_TRUE(restrictedA.empty() && restrictedB.empty());
    // After a choice both sources are restricted once, and the name goes to the source that lists
    // the device. The other one does not receive it.
    catalog.Choose("kv30-b", {});
    EXPECT_EQ(restrictedA, std::vector<std::string>{""});
    EXPECT_EQ(restrictedB, std::vector<std::string>{"kv30-b"});
}
