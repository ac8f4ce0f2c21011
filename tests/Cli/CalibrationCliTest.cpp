// toviktool-cli calibrate and capture as a factory line runs them, on the virtual scanner.

#include "Cli/CliProcess.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class CalibrateCli : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // TMPDIR has to be set, since a std::string cannot be built from a null pointer.
    std::string DataFile() const { return std::string(std::getenv("TMPDIR")) + "/TovikData.dat"; }
    // The framework builds a new fixture for each test, so each one gets its own folder. The
    // capture tests depend on that when they count its entries.
    std::string m_dir = TestEnvironment::MakeTempDir("calibrate");
};

TEST_F(CalibrateCli, FullCalibrationStoresTheFileAndASecondOnePassesToo)
{
    const std::string state = "--simulate=" + Path("kv70.state");
    const std::string trace = Path("trace.jsonl");
    const ProcessResult r = Cli({state, "--virtual-time", "--trace", trace, "--json", "calibrate", "full",
                                 "--report", Path("certificate.html")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json o = json::parse(r.out);
    EXPECT_TRUE(o.at("passed").get<bool>());
    EXPECT_TRUE(o.at("connect_check").at("passed").get<bool>());
    ASSERT_EQ(o.at("modes").size(), 5u);
    const char* names[5] = {"gray100", "gray200", "gray300", "color100", "color200"};
    for (size_t m = 0; m < 5; ++m) {
        const json& mode = o.at("modes")[m];
        EXPECT_EQ(mode.at("mode"), names[m]);
        EXPECT_TRUE(mode.at("passed").get<bool>());
        for (const char* side : {"front", "back"}) {
            EXPECT_GE(mode.at("gain").at(side).get<int>(), 35);
            EXPECT_GT(mode.at("leds").at(side).at("green").get<int>(), 1);
            EXPECT_LT(mode.at("black").at(side).at("max").get<int>(),
                      mode.at("white").at(side).at("min").get<int>());
            EXPECT_GT(mode.at("white").at(side).at("mean").get<double>(), 2500);
        }
        EXPECT_EQ(mode.at("checks").size(), m < 3 ? 4u : 8u);
        EXPECT_GT(mode.at("seconds").get<double>(), 0);
    }
    EXPECT_TRUE(o.at("write_back").at("done").get<bool>());
    EXPECT_TRUE(o.at("reconnect").at("done").get<bool>());
    EXPECT_NE(o.at("scanner").at("serial_number"), "");
    // Progress: the status lines of the adjustment, as they happen, on standard error.
    EXPECT_EQ(r.err, "") << "--json keeps standard error quiet";

    // The flash holds the file; the scanner is back in its main firmware.
    const std::string file = TestEnvironment::ReadFile(DataFile());
    ASSERT_EQ(file.size(), 76832u);
    ASSERT_EQ(Cli({state, "--virtual-time", "read-flash", "0x80000", std::to_string(file.size()), "--out",
                   Path("flash.bin")})
                  .exitCode,
              0);
    EXPECT_EQ(TestEnvironment::ReadFile(Path("flash.bin")), file);
    EXPECT_EQ(Cli({state, "--virtual-time", "adjustment-data"}).exitCode, 0);
    EXPECT_EQ(Trace::Read(trace).Count("BOOT"), 1u);
    EXPECT_EQ(Trace::Read(trace).Count("RESET"), 1u);
    EXPECT_EQ(Trace::Read(trace).CountStartingWith("2C 00 00 08 00 00"), 1u);
    EXPECT_EQ(Trace::Read(trace).CountStartingWith("2C 00 00 09 00 00"), 1u);

    const std::string html = TestEnvironment::ReadFile(Path("certificate.html"));
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find(o.at("scanner").at("serial_number").get<std::string>()), std::string::npos);
    EXPECT_NE(html.find("<svg"), std::string::npos);

    // The same scanner again: the second write-back finds both regions erased and passes.
    const ProcessResult again = Cli({state, "--virtual-time", "calibrate", "full"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("read back equal"), std::string::npos);
    EXPECT_NE(again.err.find("Sensor Adjustment success"), std::string::npos);
    EXPECT_NE(again.err.find("Compare data..."), std::string::npos);
}

TEST_F(CalibrateCli, FullCalibrationWaitsForTheScannerOnlyAsLongAsTheSettingSays)
{
    const std::string settings =
        std::string(std::getenv("XDG_CONFIG_HOME")) + "/Norvale/Tovik-ServiceTool/toviktool.toml";
    TestEnvironment::WriteFile(settings, "[Scanner]\n\"Reconnect Timeout\" = 2\n");
    const ProcessResult r =
        Cli({"--simulate", "--virtual-time", "--json", "--fault", "no-reconnect=reset", "calibrate", "full"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const json o = json::parse(r.out);
    EXPECT_EQ(
        o.at("error"),
        "The scanner did not come back after the reset within 2 s. No scanner was found. The scanner is not "
        "connected.");
    EXPECT_TRUE(o.at("write_back").at("done").get<bool>());
    EXPECT_FALSE(o.at("reconnect").at("done").get<bool>());
    EXPECT_FALSE(o.at("passed").get<bool>());
}

// The arguments follow the common options. The error is only a part of the expected text, since
// the full message may go on after it.
struct FaultCase {
    std::vector<std::string> args;
    const char* error;
};

TEST_F(CalibrateCli, SickScannersFailWithTheTextOfTheirCheck)
{
    const FaultCase cases[] = {
        {{"--fault", "dead-pixel=1000", "calibrate", "connect-check"}, "Image sensor connect check error."},
        {{"--fault", "dead-pixel=1000", "calibrate", "sensor", "--mode", "gray100"},
         "White Level Error - Front"},
        {{"--fault", "low-black-floor=front", "calibrate", "led", "--mode", "gray200"}, "Adjustment failed."},
        {{"--fault", "weak-led=back-red", "calibrate", "sensor", "--mode", "color100"},
         "White Level Error - Back"},
        {{"--fault", "saturated-sensor=back", "calibrate", "sensor", "--mode", "gray100"},
         "Adjustment failed."},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = {"--simulate", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        const json o = json::parse(r.out);
        EXPECT_FALSE(o.at("ok").get<bool>());
        EXPECT_NE(o.at("error").get<std::string>().find(c.error), std::string::npos);
        EXPECT_FALSE(o.at("passed").get<bool>());
        // The failed mode still reports the LEDs its LED adjustment found.
        if (c.args[1] == "weak-led=back-red") {
            EXPECT_EQ(o.at("modes")[0].at("leds").at("back").at("red"), 8191);
        }
    }
    // The weak LED's search ends at full on-time.
    const ProcessResult led = Cli(
        {"--simulate", "--json", "--fault", "weak-led=back-red", "calibrate", "led", "--mode", "color100"});
    ASSERT_EQ(led.exitCode, 0) << led.err;
    const json leds = json::parse(led.out).at("modes")[0].at("leds");
    EXPECT_EQ(leds.at("back").at("red"), 8191);
    EXPECT_EQ(leds.at("back").at("opposite_red"), 8191);
    EXPECT_LT(leds.at("front").at("red").get<int>(), 8191);
}

TEST_F(CalibrateCli, BadFlashCellFailsTheFullCalibrationWithItsCertificate)
{
    const ProcessResult r = Cli({"--simulate", "--virtual-time", "--fault", "flash-bad-cell=0x80010",
                                 "calibrate", "full", "--report", Path("failed.html")});
    EXPECT_EQ(r.exitCode, 1);
    // Said once, at the end.
    const std::string error = "adjust data file doesn't correspond with read data";
    EXPECT_EQ(r.err.find(error), r.err.rfind(error)) << r.err;
    EXPECT_NE(r.err.find("toviktool-cli: " + error), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("boot program"), std::string::npos) << r.out;
    EXPECT_NE(TestEnvironment::ReadFile(Path("failed.html")).find("FAIL"), std::string::npos);
}

TEST_F(CalibrateCli, BadInputSendsNothing)
{
    const std::string trace = Path("trace.jsonl");
    for (std::vector<std::string> args : {
             std::vector<std::string>{"calibrate", "everything"},
             {"calibrate"},
             {"calibrate", "led", "--mode", "gray600"},
             {"calibrate", "sensor", "--mode", ""},
             {"capture", "--out", Path("x.tif"), "--mode", ""},
             {"calibrate", "full", "--mode", "gray100"},
             {"calibrate", "sensor", "--report", Path("missing/folder/c.html")},
             {"calibrate", "sensor", "--report", "-"},
             {"capture"},
             {"capture", "--out", Path("missing/x.tif")},
             {"capture", "--out", "-"},
             {"capture", "--out", "/dev/null"},
         }) {
        SCOPED_TRACE(args.back());
        args.insert(args.begin(), {"--simulate", "--trace", trace});
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(Trace::Read(trace).Size(), 0u) << "a command reached the scanner";
    }
}

TEST_F(CalibrateCli, CtrlCStopsBeforeTheFlashIsTouched)
{
    // The Ctrl-C comes with the run's first line: the five modes on the virtual scanner
    // take a fraction of a second, and the adjustments' own lines reach the terminal only
    // with the window's 100 ms tick.
    const std::string trace = Path("trace.jsonl");
    const ProcessResult r =
        RunProcess(BuiltProgram("toviktool-cli"),
                   {"--simulate", "--trace", trace, "calibrate", "full", "--report", Path("c.html")},
                   "Check Sensor Connected...", SIGINT);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("nothing was written to the flash"), std::string::npos) << r.err;
    EXPECT_EQ(Trace::Read(trace).Count("BOOT"), 0u);
    EXPECT_EQ(Trace::Read(trace).Count("WRITE FLASH"), 0u);
    EXPECT_FALSE(fs::exists(Path("c.html")));
}

// A certificate sent to /dev/null is discarded, not a failure; "-" is refused with a hint
// before anything is sent, since standard output carries the run's results.
TEST_F(CalibrateCli, ReportToDevNullAndToStandardOutput)
{
    const ProcessResult null = Cli({"--simulate", "calibrate", "connect-check", "--report", "/dev/null"});
    EXPECT_EQ(null.exitCode, 0) << null.err;
    EXPECT_NE(null.out.find("certificate: /dev/null"), std::string::npos) << null.out;
    const std::string trace = Path("trace.jsonl");
    const ProcessResult dash =
        Cli({"--simulate", "--trace", trace, "calibrate", "connect-check", "--report", "-"});
    EXPECT_EQ(dash.exitCode, 2);
    EXPECT_NE(dash.err.find("--report -: standard output carries"), std::string::npos) << dash.err;
    EXPECT_EQ(Trace::Read(trace).Size(), 0u);
}

// The scanner does not come back in its boot program for the write-back: Ctrl-C ends the
// wait at once, and says where the scanner is left.
// Ctrl-C while the scanner restarts into its boot program for the write-back: the restart
// is not broken off; the run stops once the boot program answers, before anything is
// written, and says where the scanner is and how to bring it back. (Real time: the signal
// comes during the restart's wait.)
TEST_F(CalibrateCli, CtrlCDuringTheRestartIntoTheBootProgramStopsBeforeTheFlashIsWritten)
{
    const std::string trace = Path("trace.jsonl");
    const std::string state = "--simulate=" + Path("kv70.state");
    const ProcessResult r =
        RunProcess(BuiltProgram("toviktool-cli"), {state, "--trace", trace, "calibrate", "full"},
                   "Change Boot Mode...", SIGINT);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(
        r.err.find("stopped by Ctrl-C: The adjustment was stopped before the flash was written; nothing was "
                   "written to the flash. The scanner runs its boot program (download mode): restart it "
                   "into its main firmware"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(Trace::Read(trace).Count("WRITE FLASH"), 0u);
    // The scanner answers in its boot program; a reset brings the main firmware back.
    const ProcessResult reset = Cli({state, "--virtual-time", "--json", "reset"});
    ASSERT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_EQ(json::parse(reset.out).at("mode"), "main-firmware");
}

TEST_F(CalibrateCli, CaptureWritesTheTiffAndTheShadingBitmap)
{
    const std::string settings =
        std::string(std::getenv("XDG_CONFIG_HOME")) + "/Norvale/Tovik-ServiceTool/toviktool.toml";
    // Twenty lines, which have to come back both in the JSON and in the TIFF header.
    TestEnvironment::WriteFile(settings, "[Scanner]\n\"Scan Length\" = 20\n");
    const std::string tiff = Path("sheet.tif");
    const ProcessResult r = Cli({"--simulate", "--json", "capture", "--out", tiff, "--mode", "color100"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json o = json::parse(r.out);
    EXPECT_EQ(o.at("width"), 850);
    EXPECT_EQ(o.at("lines"), 20);
    const ProcessResult info = RunProcess("/usr/bin/tiffinfo", {tiff});
    EXPECT_NE(info.out.find("Image Width: 850 Image Length: 20"), std::string::npos) << info.out << info.err;
    EXPECT_NE(info.out.find("Samples/Pixel: 3"), std::string::npos);
    // The bitmap goes to the current folder and not to that of --out, so it does not count among
    // the entries below.
    EXPECT_TRUE(fs::exists("shading.bmp"));
    // Nothing but the TIFF is left in its folder (the temporary file became it).
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(CalibrateCli, CaptureNamesTheFilesItCouldNotWriteAndKeepsAWholeTiff)
{
    const std::string settings =
        std::string(std::getenv("XDG_CONFIG_HOME")) + "/Norvale/Tovik-ServiceTool/toviktool.toml";
    const std::string tiff = Path("sheet.tif");
    const std::string trace = Path("trace.jsonl");

    // No shading image, so no TIFF at --out: refused before a sheet is fed.
    TestEnvironment::WriteFile(settings, "[Scanner]\n\"Scan Length\" = 20\nGetShadingImage = 0\n");
    ProcessResult r = Cli({"--simulate", "--trace", trace, "capture", "--out", tiff, "--mode", "gray100"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("GetShadingImage"), std::string::npos) << r.err;
    EXPECT_EQ(Trace::Read(trace).Size(), 0u);
    EXPECT_FALSE(fs::exists(tiff));

    // shading.bmp cannot be written in the current folder: said so, and the TIFF is kept.
    TestEnvironment::WriteFile(settings, "[Scanner]\n\"Scan Length\" = 20\n");
    fs::create_directories("shading.bmp");
    r = Cli({"--simulate", "capture", "--out", tiff, "--mode", "gray100"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("could not be written: shading.bmp"), std::string::npos) << r.err;
    const ProcessResult info = RunProcess("/usr/bin/tiffinfo", {tiff});
    EXPECT_NE(info.out.find("Image Width: 850 Image Length: 20"), std::string::npos) << info.out << info.err;
    fs::remove_all("shading.bmp");
    fs::remove(tiff);

    // A TIFF that the disk cannot take is named by its --out path, not by its temporary file.
    r = RunProcess("/bin/bash",
                   {"-c", "trap '' XFSZ; ulimit -f 40; exec \"$0\" \"$@\"", BuiltProgram("toviktool-cli"),
                    "--simulate", "capture", "--out", tiff, "--mode", "color100"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("could not be written: " + tiff), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".part"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tiff));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 0);
}

} // namespace
