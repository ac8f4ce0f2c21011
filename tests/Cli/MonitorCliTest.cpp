// The monitor and test-scan commands of toviktool-cli against the in-process virtual
// scanner: scans read back by independent readers, AD channels, the double-feed
// settings and the sensor line.

#include "Cli/CliProcess.h"
#include "Support/ProcessRunner.h"
#include "Support/ScanImageCheck.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <regex>

using nlohmann::json;

namespace {

// Runs the built toviktool-cli as a child process and judges it by exit code, text or JSON output,
// files written and traced commands. Each test gets its own directory holding the trace and the
// device state file, and the fixture's runner puts both on the command line. Runs within one test
// therefore meet the same device, so a setting written by one is there for the next. Two runs
// start the program directly with a bare --simulate instead, and so use neither file.
class MonitorCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the two paths below, because Path() reads m_dir: built earlier they would
        // begin with "/" alone.
        m_dir = TestEnvironment::MakeTempDir("monitor-cli");
        m_trace = Path("trace.jsonl");
        m_state = Path("device.state");
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // The command line on the virtual scanner (one device kept in a state file), traced.
    ProcessResult Cli(std::vector<std::string> args, std::vector<std::string> global = {})
    {
        // The caller's global options go between the simulator options and the subcommand, so
        // --json and --fault belong in the second argument, and the subcommand with its own
        // options in the first.
        std::vector<std::string> full = {"--simulate=" + m_state, "--trace", m_trace};
        full.insert(full.end(), global.begin(), global.end());
        full.insert(full.end(), args.begin(), args.end());
        return RunProcess(BuiltProgram("toviktool-cli"), full);
    }

    std::string m_dir, m_trace, m_state;
};

} // namespace

TEST_F(MonitorCliTest, BadInputExitsTwoAndSendsNothing)
{
    // Several cases are refused for a combination, not for a single option: --duplex is accepted
    // with a .bmp but not with a .tif, and --seconds needs --watch with ad. The values light=256
    // and da=65536 are one past what 8 and 16 bits hold.
    const std::vector<std::vector<std::string>> cases = {
        {"scan"},
        {"scan", "--out", Path("x.png")},
        {"scan", "--out", Path("x.tif"), "--duplex"},
        {"scan", "--out", Path("x.bmp"), "--resolution", "150"},
        {"scan", "--out", "/no/such/dir/x.bmp"},
        {"scan", "--out", m_dir},
        {"ad", "--average", "0"},
        {"ad", "--average", "31"},
        {"ad", "--seconds", "5"},
        {"ad", "--watch", "--seconds", "0"},
        {"dfd-settings", "--set", "thickness=0"},
        {"dfd-settings", "--set", "foo=1"},
        {"dfd-settings", "--set", "light=256"},
        {"dfd-settings", "--set", "da=65536"},
        {"dfd-settings", "--set", "coefficient"},
        {"line", "--resolution", "600"},
        {"line", "--watch", "--out", Path("l.txt")},
        {"line", "--out", "/no/such/dir/l.txt"},
    };
    // The callback goes through the fixture's runner, so the commands of every case would land in
    // the same m_trace that the helper is given.
    ExpectRefusedWithNothingSent(cases, m_trace,
                                 [this](const std::vector<std::string>& args) { return Cli(args); });
}

TEST_F(MonitorCliTest, ScansReadBackByIndependentReaders)
{
    // fullScale is the largest sample value the file can hold: 255 for the 8-bit BMPs, 4095 (12
    // bits) for the colour TIFF.
    struct Case {
        std::string file;
        std::vector<std::string> options;
        int resolution, sides;
        bool colour;
        int fullScale;
    };
    const Case cases[] = {
        {"gray-duplex.bmp", {"--duplex", "--resolution", "100"}, 100, 2, false, 255},
        {"colour-duplex.bmp", {"--duplex", "--color", "--resolution", "100"}, 100, 2, true, 255},
        {"colour.tif", {"--color", "--resolution", "100"}, 100, 1, true, 4095},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"scan", "--out", Path(c.file)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = Cli(args, {"--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json o = json::parse(r.out);
        EXPECT_EQ(o.at("file"), Path(c.file));
        // The two sides lie next to each other in one image: a duplex scan reports 850 * 2 = 1700
        // pixels, while the expected width handed to the checker below stays 850 for one side.
        EXPECT_EQ(o.at("width"), 850 * c.sides);
        EXPECT_EQ(o.at("lines"), 1400);
        ExpectedScanImage expected;
        expected.width = 850;
        expected.lines = 1400;
        expected.sides = c.sides;
        expected.resolution = c.resolution;
        expected.top = 4;
        expected.colour = c.colour;
        expected.fullScale = c.fullScale;
        const ProcessResult check = CheckScanImage(Path(c.file), expected);
        // The checker has to print exactly "ok"; what it wrote to standard error explains a
        // mismatch.
        EXPECT_EQ(check.out, "ok\n") << check.err;
    }
    // A failed scan leaves no file behind: the feeder is empty.
    const ProcessResult empty = Cli({"scan", "--out", Path("none.bmp")}, {"--fault", "empty-feeder"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_FALSE(TestEnvironment::ReadFile(Path("none.bmp")).size());
}

TEST_F(MonitorCliTest, AServiceCaptureWhoseShadingBmpCannotBeWrittenKeepsItsTiff)
{
    // The capture's 8-bit copy goes to shading.bmp in the current folder; here a folder.
    std::filesystem::create_directories(Path("shading.bmp"));
    const std::string tiff = Path("front.tif");
    // After -c and the script, bash takes the next argument as $0 and the rest as "$@". So m_dir
    // is the folder to enter, and exec replaces the shell with the program, whose exit code and
    // output are then what is checked.
    const ProcessResult r =
        RunProcess("/bin/bash", {"-c", "cd \"$0\" && exec \"$@\"", m_dir, BuiltProgram("toviktool-cli"),
                                 "--simulate", "--json", "scan", "--out", tiff, "--resolution", "100"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("could not be written: shading.bmp; the TIFF " + tiff + " was written"),
              std::string::npos)
        << r.err;
    // The run fails, yet its report must still name the TIFF. value() with a default turns a
    // missing key into a readable mismatch instead of an exception.
    EXPECT_EQ(json::parse(r.out).value("file", ""), tiff) << r.out;
    const ProcessResult info = RunProcess("/usr/bin/tiffinfo", {tiff});
    EXPECT_NE(info.out.find("Image Width: 850 Image Length: 1400"), std::string::npos)
        << info.out << info.err;
}

TEST_F(MonitorCliTest, AdChannelsOnceAndWatched)
{
    const ProcessResult once = Cli({"ad", "--average", "3"});
    ASSERT_EQ(once.exitCode, 0) << once.err;
    EXPECT_NE(once.out.find("Channel10 : 4Ah\n"), std::string::npos) << once.out;
    const ProcessResult js = Cli({"ad"}, {"--json"});
    ASSERT_EQ(js.exitCode, 0) << js.err;
    const json o = json::parse(js.out);
    // Must stop the test on a wrong size, since [7] on a const JSON array is not bounds-checked.
    ASSERT_EQ(o.at("channels").size(), 16u);
    EXPECT_EQ(o.at("channels")[7], 0x80);
    EXPECT_EQ(o.at("readings"), 1);

    const ProcessResult watched = Cli({"ad", "--watch", "--seconds", "1"}, {"--json"});
    ASSERT_EQ(watched.exitCode, 0) << watched.err;
    // Only a lower bound: how many readings fit into one second depends on the machine.
    EXPECT_GE(json::parse(watched.out).at("watch").size(), 3u);
    // Ctrl-C ends a watch well.
    const ProcessResult stopped =
        RunProcess(BuiltProgram("toviktool-cli"), {"--simulate", "ad", "--watch"}, "Ctrl-C ends", SIGINT);
    // Ending a watch by SIGINT counts as success, unlike an interrupted firmware-load, which exits
    // 130.
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
}

TEST_F(MonitorCliTest, DfdSettingsKeepTheTargetAndTheLightChangesOnlyWhenAsked)
{
    const ProcessResult before = Cli({"dfd-settings"}, {"--json"});
    ASSERT_EQ(before.exitCode, 0) << before.err;
    EXPECT_EQ(json::parse(before.out).at("thickness"), 2); // 100 / 50
    const ProcessResult set =
        Cli({"dfd-settings", "--set", "coefficient=0x3000", "--set", "thickness=256"}, {"--json"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    const json o = json::parse(set.out);
    // The ratio is the high byte of the coefficient just set: 0x3000 / 0x100 = 0x30.
    EXPECT_EQ(o.at("ratio"), 0x30);
    EXPECT_EQ(o.at("thickness"), 256);
    EXPECT_EQ(o.at("da"), 128);
    // The data block is written back with the target kept (96 stays); the light is not.
    const Trace sent = Trace::Read(m_trace);
    const std::vector<TracedCommand> blocks = sent.Named("WRITE DOUBLE-FEED DATA");
    // Only the start of the last block written is compared. Read as 16-bit big-endian values, 00
    // 80 is da 128, 30 00 the new coefficient and 00 60 the kept target 96. The empty() test comes
    // first because back() on an empty vector is undefined.
    const bool blockKept = !blocks.empty() && blocks.back().data.rfind("00 80 30 00 00 30 00 60", 0) == 0;
    const bool lightWritten = sent.Count("WRITE DOUBLE-FEED DRIVE") > 0;
    EXPECT_TRUE(blockKept);
    EXPECT_FALSE(lightWritten);
    const ProcessResult light = Cli({"dfd-settings", "--set", "light=112"});
    ASSERT_EQ(light.exitCode, 0) << light.err;
    EXPECT_NE(light.out.find("Light = 112 (0x70)"), std::string::npos) << light.out;
    // This run set the light alone; thickness 256 comes from the earlier run through the shared
    // state file.
    EXPECT_NE(light.out.find("Thickness = 256 (0x100)"), std::string::npos) << light.out;
}

TEST_F(MonitorCliTest, TheSensorLineAsNumbersAndItsStatistics)
{
    const ProcessResult line = Cli({"line", "--resolution", "100"});
    ASSERT_EQ(line.exitCode, 0) << line.err;
    // One sample on each line, 850 for each of the two sides, with no heading or summary line
    // among them.
    EXPECT_EQ(std::count(line.out.begin(), line.out.end(), '\n'), 2 * 850);
    const ProcessResult file = Cli({"line", "--color", "--out", Path("line.txt")}, {"--json"});
    ASSERT_EQ(file.exitCode, 0) << file.err;
    const std::string text = TestEnvironment::ReadFile(Path("line.txt"));
    // Three colours, two sides and 1701 samples each make 10206 lines; without --resolution the
    // line is longer than the 850 samples at 100.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 * 2 * 1701);
    EXPECT_EQ(json::parse(file.out).at("sample_count"), 3 * 2 * 1701);
    // To standard output: the samples alone there, the report on standard error.
    const ProcessResult piped = Cli({"line", "--resolution", "100", "--out", "-"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(std::count(piped.out.begin(), piped.out.end(), '\n'), 1700);
    // Digits and newlines only, so that another program can read the piped samples directly.
    EXPECT_EQ(piped.out.find_first_not_of("0123456789\n"), std::string::npos)
        << piped.out.substr(piped.out.size() - 80);
    EXPECT_NE(piped.err.find("1700 samples into standard output"), std::string::npos) << piped.err;

    const ProcessResult watched = Cli({"line", "--watch", "--seconds", "1"});
    ASSERT_EQ(watched.exitCode, 0) << watched.err;
    // " +" accepts whatever padding aligns the numbers, and the back side has to follow the front
    // on the very next line.
    EXPECT_TRUE(std::regex_search(watched.out,
                                  std::regex("F : Max = +[0-9]+, Min = +[0-9]+, Avg = +[0-9]+\nB : Max")))
        << watched.out;
    // In colour "B" is blue: the sides are named on lines of their own.
    const ProcessResult colour = Cli({"line", "--watch", "--seconds", "1", "--color"});
    ASSERT_EQ(colour.exitCode, 0) << colour.err;
    // "." does not match a newline, so each ".*\n" spans one line and the pattern fixes the order
    // of sides and colours.
    EXPECT_TRUE(std::regex_search(
        colour.out, std::regex("^Front\nR : Max = .*\nG : .*\nB : .*\nBack\nR : .*\nG : .*\nB : ")))
        << colour.out;
    const ProcessResult js = Cli({"line", "--watch", "--seconds", "1", "--color"}, {"--json"});
    ASSERT_EQ(js.exitCode, 0) << js.err;
    const json first = json::parse(js.out).at("watch").at(0);
    // The averages must differ in this direction, so a report that swapped red and green would
    // fail here.
    EXPECT_GT(first.at("front").at("green").at("avg"), first.at("front").at("red").at("avg"));
}
