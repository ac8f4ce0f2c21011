// toviktool-cli firmware-load as a user runs it: files made by objcopy, loaded into the
// virtual scanner (in process and over the device socket), read back with read-flash.

#include "Cli/CliProcess.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using nlohmann::json;

namespace {

bool HaveObjcopy()
{
    return std::system("command -v objcopy >/dev/null 2>&1") == 0;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class FirmwareLoadCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveObjcopy())
            GTEST_SKIP() << "objcopy (binutils) is not installed";
        m_dir = TestEnvironment::MakeTempDir("fwcli");
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // size random bytes at address, written as S-records by objcopy; returns the file.
    std::string Image(const std::string& name, uint32_t address, size_t size, unsigned seed)
    {
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        for (char& b : bytes)
            b = char(random());
        TestEnvironment::WriteFile(Path(name + ".bin"), bytes);
        char change[32];
        std::snprintf(change, sizeof change, "0x%X", address);
        const std::string command = "cd '" + m_dir +
                                    "' && objcopy -I binary -O srec --srec-forceS3 --change-addresses " +
                                    change + " " + name + ".bin " + name + ".mot";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        m_images[name] = bytes;
        return Path(name + ".mot");
    }

    // read-flash of the image's range, compared with the bytes it was made from.
    void ExpectFlashHolds(const std::vector<std::string>& device, const std::string& name, uint32_t address)
    {
        const std::string& bytes = m_images.at(name);
        std::vector<std::string> args = device;
        char start[16];
        std::snprintf(start, sizeof start, "%X", address);
        for (const std::string& a :
             {std::string("read-flash"), std::string(start), std::to_string(bytes.size()),
              std::string("--out"), Path(name + ".back")})
            args.push_back(a);
        const ProcessResult r = Cli(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(TestEnvironment::ReadFile(Path(name + ".back")) == bytes) << "the flash holds the file";
    }

    std::string m_dir;
    std::map<std::string, std::string> m_images;
};

} // namespace

// A load from main firmware: boot, progress lines, the JSON report, the flash read back;
// --auto-reset brings the main firmware back.
TEST_F(FirmwareLoadCli, LoadsAndReadsBackOnTheVirtualScanner)
{
    const std::string state = "--simulate=" + Path("kv70.state");
    const std::string file = Image("fw", 0x20000, 150000, 1);

    const ProcessResult text = Cli({state, "--virtual-time", "firmware-load", file, "--wait", "0"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("Loaded " + file + ": 3 regions, 196608 bytes written and compared"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("boot program (download mode)"), std::string::npos);
    // Standard error is not a terminal here: plain progress lines, at most one per tenth
    // of a phase (not one per chunk), and the end of each.
    EXPECT_NE(text.err.find("Restarting the scanner into its boot program"), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("Writing 196608 / 196608 bytes"), std::string::npos) << text.err;
    EXPECT_LE(Count(text.err, "Writing "), 11u) << text.err;
    EXPECT_LE(Count(text.err, "Comparing "), 11u) << text.err;
    EXPECT_NE(text.err.find("Comparing 196608 / 196608 bytes"), std::string::npos) << text.err;
    ExpectFlashHolds({state}, "fw", 0x20000);

    const std::string other = Image("fw2", 0x30000, 5000, 2);
    const ProcessResult js =
        Cli({state, "--virtual-time", "--json", "firmware-load", other, "--auto-reset", "--wait", "0"});
    ASSERT_EQ(js.exitCode, 0) << js.err;
    EXPECT_EQ(js.err, "") << "no progress with --json";
    const json o = json::parse(js.out);
    EXPECT_EQ(o.at("result"), "loaded");
    EXPECT_EQ(o.at("mode"), "main-firmware");
    EXPECT_EQ(o.at("written"), 65536);
    EXPECT_EQ(o.at("compared"), 65536);
    ASSERT_EQ(o.at("regions").size(), 1u);
    EXPECT_EQ(o.at("regions")[0].at("start"), "0x00030000");
    EXPECT_EQ(o.at("regions")[0].at("file_bytes"), 5000);
    EXPECT_EQ(o.at("erased"), json::array({"0x00030000"}));
    EXPECT_TRUE(o.at("seconds").is_number());
    ExpectFlashHolds({state}, "fw2", 0x30000);
}

// --dry-run: the plan, with nothing sent but the identification.
TEST_F(FirmwareLoadCli, DryRunSendsNothingButTheIdentification)
{
    const std::string trace = Path("trace.jsonl");
    const std::string file =
        Image("plan", 0x6FFF0, 0x20, 3); // 16 bytes in entry 6, 16 in the guarded entry 7
    const ProcessResult r =
        Cli({"--simulate", "--trace", trace, "--json", "firmware-load", file, "--dry-run"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json o = json::parse(r.out);
    EXPECT_EQ(o.at("dry_run"), true);
    ASSERT_EQ(o.at("regions").size(), 2u);
    EXPECT_EQ(o.at("regions")[0].at("entry"), 6);
    EXPECT_EQ(o.at("regions")[1].at("entry"), 7);
    EXPECT_EQ(o.at("regions")[1].at("file_bytes"), 16);
    EXPECT_EQ(o.at("erase"), json::array({"0x00070000", "0x00060000", "0x00070000"}))
        << "the guarded area first: the scanner runs its main firmware";
    EXPECT_EQ(o.at("write_bytes"), 131072);
    EXPECT_EQ(o.at("compare_bytes"), 131072);
    const std::string sent = TestEnvironment::ReadFile(trace);
    for (const char* op : {"\"cdb\":\"2C", "\"cdb\":\"2D", "\"cdb\":\"2E", "\"cdb\":\"FF 00 65"})
        EXPECT_EQ(sent.find(op), std::string::npos) << op;
    EXPECT_NE(sent.find("\"cdb\":\"12 00"), std::string::npos) << "the identification";
}

// A bad line anywhere is bad input: exit 2, the line and its reason, nothing sent.
TEST_F(FirmwareLoadCli, BadFilesExitTwoBeforeAnyCommand)
{
    const std::string file = Image("bad", 0x10000, 3000, 4);
    std::string text = TestEnvironment::ReadFile(file);
    const size_t second = text.find('\n') + 1;                // line 2, the first data line
    text[second + 20] = text[second + 20] == '0' ? '1' : '0'; // a data digit: the checksum fails
    TestEnvironment::WriteFile(Path("bad.mot"), text);
    const std::string trace = Path("trace.jsonl");
    const ProcessResult r = Cli({"--simulate", "--trace", trace, "firmware-load", Path("bad.mot")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("line 2: checksum mismatch"), std::string::npos) << r.err;
    EXPECT_EQ(TestEnvironment::ReadFile(trace).find("\"cdb\""), std::string::npos) << "nothing was sent";

    const ProcessResult missing = Cli({"--simulate", "--trace", trace, "firmware-load", Path("none.mot")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("none.mot"), std::string::npos) << missing.err;
}

// A file with no data for the flash is refused as write-flash refuses it: exit 2, nothing
// sent (a load would restart the scanner for nothing).
TEST_F(FirmwareLoadCli, AFileWithNoDataForTheFlashIsRefused)
{
    const std::string trace = Path("trace.jsonl");
    TestEnvironment::WriteFile(Path("empty.mot"), "S00F000068656C6C6F202020202000003C\nS70500000000FA\n");
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {Image("outside", 0x200000, 100, 5), "none of the 100 data bytes of"},
        {Path("empty.mot"), "holds no S-record data (no S1, S2 or S3 line): nothing to write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        for (const char* dryRun : {"", "--dry-run"}) {
            std::vector<std::string> args = {"--simulate", "--trace", trace, "firmware-load", c.file};
            if (*dryRun)
                args.push_back(dryRun);
            const ProcessResult r = Cli(args);
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(TestEnvironment::ReadFile(trace).find("\"cdb\""), std::string::npos)
                << "nothing was sent";
        }
    }
}

// The two faults of a load: each fails it with its reason, the step and address that
// failed and the state of the flash, the same in text and in JSON; a second load on the
// same state file succeeds.
TEST_F(FirmwareLoadCli, FaultsFailTheLoadAndASecondLoadSucceeds)
{
    const std::string file = Image("faults", 0x40000, 70000, 6);
    struct Case {
        std::string fault;
        std::string message;
        std::string step, address;
    } cases[] = {
        {"flash-lost-write=3", "Data Compare Error at flash address 0x00040800.", "compare", "0x00040800"},
        {"leave-bus-after=40", "Writing flash at 0x00047400 failed: The scanner is not connected.", "write",
         "0x00047400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        for (const bool asJson : {false, true}) {
            SCOPED_TRACE(asJson ? "json" : "text");
            const std::string state = "--simulate=" + Path(c.fault + (asJson ? "-json" : "") + ".state");
            std::vector<std::string> args = {state, "--fault", c.fault, "firmware-load", file, "--wait", "0"};
            if (asJson)
                args.insert(args.begin(), "--json");
            const ProcessResult failed = Cli(args);
            EXPECT_EQ(failed.exitCode, 1) << failed.err;
            EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
            EXPECT_NE(failed.err.find("load the firmware again"), std::string::npos) << failed.err;
            if (asJson) {
                const json o = json::parse(failed.out);
                EXPECT_EQ(o.at("ok"), false);
                EXPECT_EQ(o.at("result"), "failed");
                EXPECT_FALSE(o.at("erased").empty());
                EXPECT_EQ(o.value("failed_step", ""), c.step);
                EXPECT_EQ(o.value("failed_address", ""), c.address);
                EXPECT_NE(o.at("error").get<std::string>().find(c.message), std::string::npos);
            }

            const ProcessResult again = Cli({state, "--virtual-time", "firmware-load", file, "--wait", "0"});
            ASSERT_EQ(again.exitCode, 0) << again.err;
            ExpectFlashHolds({state}, "faults", 0x40000);
        }
    }
}

namespace {

using Child = SpawnedProcess;

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int stepMs = 10)
{
    for (int waited = 0; waited <= timeoutMs; waited += stepMs) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return false;
}

} // namespace

// Ctrl-C while the load waits for the scanner to settle: it stops before anything is
// written, says so, and exits 130.
// The device drops off the bus right after the last read-back: the load is good, the
// restart of --auto-reset fails, and the message says both.
TEST_F(FirmwareLoadCli, FailedAutoResetSaysTheFirmwareIsLoaded)
{
    const std::string file = Image("reset", 0x40000, 3000, 8);
    const std::string trace = Path("trace.jsonl");
    const ProcessResult good = Cli({"--simulate", "--virtual-time", "--trace", trace, "firmware-load", file,
                                    "--wait", "0", "--auto-reset"});
    ASSERT_EQ(good.exitCode, 0) << good.err;
    // The commands before the reset, which is the first "FF 00 C7" after the reads.
    const std::string lines = TestEnvironment::ReadFile(trace);
    const size_t reset = lines.find("\"cdb\":\"FF 00 C7");
    ASSERT_NE(reset, std::string::npos);
    const size_t before = Count(lines.substr(0, reset), "\"cdb\"");

    const ProcessResult r =
        Cli({"--simulate", "--virtual-time", "--fault", "leave-bus-after=" + std::to_string(before), "--json",
             "firmware-load", file, "--wait", "0", "--auto-reset"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("The firmware is loaded and verified, but the restart into it failed: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("run \"reset\""), std::string::npos) << r.err;
    const json o = json::parse(r.out);
    EXPECT_EQ(o.at("result"), "loaded");
    EXPECT_EQ(o.at("compared"), 65536);
}

// A main firmware that identifies as a boot program ("B999"), as one that does not start
// does: --auto-reset does not report it as running.
TEST_F(FirmwareLoadCli, AutoResetIntoAFirmwareThatDoesNotStartFails)
{
    const std::string vscanner = BuiltProgram("tovik-vscanner");
    if (::access(vscanner.c_str(), X_OK) != 0)
        GTEST_SKIP() << "tovik-vscanner is not built";
    const std::string devices = Path("devices");
    Child device(vscanner, {"--device-dir", devices, "--revision", "B999", "--reconnect-delay", "50"},
                 Path("vs.out"), Path("vs.err"));
    ASSERT_TRUE(WaitUntil([&] { return Cli({"--device-dir", devices, "tur"}).exitCode == 0; }, 10000));
    const std::string file = Image("dead", 0x40000, 3000, 10);
    const ProcessResult r =
        Cli({"--device-dir", devices, "--json", "firmware-load", file, "--wait", "50", "--auto-reset"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("still in download mode (revision \"B999\"): the new firmware did not start"),
              std::string::npos)
        << r.err;
    const json o = json::parse(r.out);
    EXPECT_EQ(o.at("result"), "loaded");
    EXPECT_EQ(o.at("mode"), "download");
}

// The device gone for good before the load's reconnect: --timeout bounds the wait for
// it as it bounds the wait after the boot.
TEST_F(FirmwareLoadCli, TimeoutBoundsTheReconnectBeforeWriting)
{
    const std::string state = Path("boot.state");
    const std::string file = Image("late", 0x40000, 3000, 9);
    ASSERT_EQ(Cli({"--simulate=" + state, "--virtual-time", "boot"}).exitCode, 0);
    // The four commands of the connection to the boot program, then off the bus.
    const ProcessResult r =
        Cli({"--simulate=" + state, "--virtual-time", "--fault", "leave-bus-after=4", "--fault",
             "no-reconnect", "firmware-load", file, "--wait", "0", "--timeout", "2000"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(
        r.err.find("The scanner did not come back in its boot program within 2 s. No scanner was found."),
        std::string::npos)
        << "the bound it gave up after and what it found: " << r.err;
    EXPECT_NE(r.err.find("Nothing was written"), std::string::npos) << r.err;
}

// The scanner does not come back from the restart into its boot program: exit 3, with the
// state of the flash as every failed load says it.
TEST_F(FirmwareLoadCli, AScannerLostInTheRestartWaitSaysTheFlashState)
{
    const std::string trace = Path("trace.jsonl");
    const std::string file = Image("lost", 0x40000, 3000, 9);
    const ProcessResult r = Cli(
        {"--simulate", "--virtual-time", "--trace", trace, "--fault", "no-reconnect", "firmware-load", file});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(
        r.err.find("The scanner did not come back in its boot program within 184 s. No scanner was found. "
                   "The scanner is not connected. Flash: the flash is untouched."),
        std::string::npos)
        << r.err;
    EXPECT_EQ(Count(TestEnvironment::ReadFile(trace), "\"cdb\":\"2C"), 0u);
}

// The virtual clock changes the time a load takes, not the commands it sends: the restart,
// the settle, the writer's pause and the restart into the new firmware.
TEST_F(FirmwareLoadCli, ALoadSendsTheSameCommandsOnTheVirtualClock)
{
    ExpectTheSameCommandsOnBothClocks(
        {"firmware-load", Image("same", 0x40000, 3000, 3), "--auto-reset", "--wait", "500"}, m_dir);
}

TEST_F(FirmwareLoadCli, CtrlCBeforeWritingStopsWithNothingWritten)
{
    const std::string file = Image("stop", 0x10000, 1000, 8);
    const std::string trace = Path("trace.jsonl");
    // A scanner in its boot program already, so that the load itself comes to its wait.
    const std::string state = "--simulate=" + Path("boot.state");
    ASSERT_EQ(Cli({state, "boot"}).exitCode, 0);
    Child cli(BuiltProgram("toviktool-cli"),
              {state, "--trace", trace, "firmware-load", file, "--wait", "20000"}, Path("stop.out"),
              Path("stop.err"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return TestEnvironment::ReadFile(Path("stop.err")).find("Reading file...") != std::string::npos;
        },
        30000));
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(std::chrono::seconds(10)), 130);
    const std::string err = TestEnvironment::ReadFile(Path("stop.err"));
    EXPECT_NE(err.find("stopped by Ctrl-C"), std::string::npos) << err;
    EXPECT_NE(err.find("the flash is untouched"), std::string::npos) << err;
    const std::string sent = TestEnvironment::ReadFile(trace);
    EXPECT_EQ(sent.find("\"cdb\":\"2C"), std::string::npos);
    EXPECT_EQ(sent.find("\"cdb\":\"2D"), std::string::npos);
}

// tovik-vscanner killed in the middle of a load over the device socket: the load fails
// and says what the flash holds; the device started again on its state file comes up in
// its boot program, and the load run again succeeds.
TEST_F(FirmwareLoadCli, DeviceKilledMidLoadAndStartedAgain)
{
    const std::string vscanner = BuiltProgram("tovik-vscanner");
    if (::access(vscanner.c_str(), X_OK) != 0)
        GTEST_SKIP() << "tovik-vscanner is not built";
    const std::string devices = Path("devices");
    const std::string stateFile = Path("device.state");
    const std::string trace = Path("trace.jsonl");
    const std::string file = Image("big", 0x00000, 0x100000, 7); // regions 0 to 18
    const std::vector<std::string> device = {"--device-dir", devices};
    const std::vector<std::string> server = {"--device-dir", devices, "--state",           stateFile,
                                             "--trace",      trace,   "--reconnect-delay", "100"};

    auto first = std::make_unique<Child>(vscanner, server, Path("vs1.out"), Path("vs1.err"));
    ASSERT_TRUE(WaitUntil([&] { return Cli({"--device-dir", devices, "tur"}).exitCode == 0; }, 10000));

    std::vector<std::string> load = device;
    for (const std::string& a :
         {std::string("firmware-load"), file, std::string("--wait"), std::string("300")})
        load.push_back(a);
    Child cli(BuiltProgram("toviktool-cli"), load, Path("load.out"), Path("load.err"));
    // Killed once the writes have begun: each write's trace line carries its 1024 data
    // bytes as hex, so about 100 of them make the trace 300 kB long.
    const auto traceSize = [&] {
        struct stat st {};
        return ::stat(trace.c_str(), &st) == 0 ? st.st_size : 0;
    };
    ASSERT_TRUE(WaitUntil([&] { return traceSize() >= 300000; }, 30000, 1));
    first->Kill();
    first.reset();

    EXPECT_EQ(cli.Wait(std::chrono::seconds(60)), 1) << "killed during the load, not after it";
    const std::string err = TestEnvironment::ReadFile(Path("load.err"));
    EXPECT_NE(TestEnvironment::ReadFile(trace).find("\"cdb\":\"2D"), std::string::npos);
    EXPECT_NE(err.find("entry 0 at 0x00000000"), std::string::npos) << err;
    EXPECT_NE(err.find("load the firmware again"), std::string::npos) << err;

    Child second(vscanner, server, Path("vs2.out"), Path("vs2.err"));
    ProcessResult status;
    ASSERT_TRUE(WaitUntil(
        [&] {
            return (status = Cli({"--device-dir", devices, "--json", "inquiry"})).exitCode == 0;
        },
        10000));
    EXPECT_EQ(json::parse(status.out).at("mode"), "download") << "the device restarts in its boot program";

    const ProcessResult r = Cli(load);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectFlashHolds(device, "big", 0);
}
