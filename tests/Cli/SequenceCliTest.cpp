// toviktool-cli calibrate all | regist | dfd [--film]: the adjustment sequences as a factory
// line runs them, on the virtual scanner with its simulated operator.

#include "Cli/CliProcess.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

using nlohmann::json;

namespace {

// Joins the stages in their reported order, such as "connect check ok, double feed FAILED". One
// comparison then covers names, order, results and the absence of further stages.
std::string Stages(const json& o)
{
    std::string s;
    for (const json& stage : o.at("stages"))
        s += (s.empty() ? "" : ", ") + stage.at("name").get<std::string>() +
             (stage.at("passed").get<bool>() ? " ok" : " FAILED");
    return s;
}

class SequenceCli : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // googletest builds a new fixture object for each test, so each one gets a folder of its own
    // without a SetUp.
    std::string m_dir = TestEnvironment::MakeTempDir("sequence");
};

TEST_F(SequenceCli, AllAdjustmentThenTheRegistrationAgainOnTheSameScanner)
{
    const std::string state = "--simulate=" + Path("kv70.state");
    const std::string trace = Path("trace.jsonl");
    const ProcessResult r = Cli({state, "--virtual-time", "--trace", trace, "--json", "calibrate", "all",
                                 "--report", Path("all.html")});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const json o = json::parse(r.out);
    EXPECT_TRUE(o.at("passed").get<bool>());
    EXPECT_EQ(Stages(o),
              "connect check ok, sensor adjustment ok, reconnect ok, double feed ok, registration ok");
    EXPECT_EQ(o.at("modes").size(), 5u);
    EXPECT_TRUE(o.at("write_back").at("done").get<bool>());
    const json& g = o.at("registration");
    EXPECT_EQ(g.at("before"), (json{{"off", 0}, {"on", 0}}));
    EXPECT_EQ(g.at("after"), (json{{"off", 18}, {"on", 24}}));
    const json& d = o.at("double_feed");
    EXPECT_EQ(d.at("medium"), "paper");
    EXPECT_EQ(d.at("light_target"), 107);
    EXPECT_NEAR(d.at("drive_level").get<int>(), 155, 6);
    EXPECT_NEAR(d.at("thickness_target").get<int>(), 128, 4);
    EXPECT_GE(d.at("readings").size(), 1u);
    // The debugger output of the registration goes to standard error, even with --json.
    EXPECT_NE(r.err.find("ServiceSetRegist lOffRegist 18, lOnRegist 24\n"), std::string::npos) << r.err;

    // The sequence in the trace: the reset, the readiness reads, the light search, the pages.
    const Trace sent = Trace::Read(trace);
    auto first = [&](const std::string& name, size_t from = 0) {
        for (size_t i = from; i < sent.Size(); ++i)
            if (sent[i].name == name)
                return i;
        return sent.Size();
    };
    const size_t reset = first("RESET");
    const size_t drive = first("WRITE DOUBLE-FEED DRIVE", reset);
    const size_t regist = first("WRITE REGISTRATION", drive);
    ASSERT_LT(reset, drive);
    ASSERT_LT(drive, regist);
    ASSERT_LT(regist, sent.Size());
    const size_t parameterBlock = first("PARAMETER BLOCK", reset);
    EXPECT_LT(parameterBlock, drive);

    const std::string html = TestEnvironment::ReadFile(Path("all.html"));
    for (const char* part : {"Registration", "Double-feed detection (paper)", "Stages", "gray100"})
        EXPECT_NE(html.find(part), std::string::npos) << part;

    // The same state file again: the pair it stored is the one it finds.
    const ProcessResult again = Cli({state, "--virtual-time", "--json", "calibrate", "regist"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const json a = json::parse(again.out);
    EXPECT_EQ(a.at("registration").at("before"), (json{{"off", 18}, {"on", 24}}));
    EXPECT_EQ(a.at("registration").at("after"), (json{{"off", 18}, {"on", 24}}));
    EXPECT_EQ(Stages(a), "registration ok");
}

TEST_F(SequenceCli, FaultsEndWithTheirMessage)
{
    struct Case {
        std::vector<std::string> args;
        std::string stages;
        std::string error;
    };
    const Case cases[] = {
        {{"--fault", "paper-jam", "calibrate", "regist"},
         "registration FAILED",
         "Paper jammed in scanner; clear paper and continue."},
        {{"--fault", "empty-feeder", "calibrate", "dfd"}, "double feed FAILED", "Not Paper"},
        {{"--fault", "cover-open-on-dfd=40", "calibrate", "dfd"}, "double feed FAILED", " Cover Open."},
        {{"--fault", "dead-pixel=1000", "calibrate", "all"},
         "connect check FAILED",
         "Image sensor connect check error.\n Please check connector and shading paper."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = {"--simulate", "--virtual-time", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const json o = json::parse(r.out);
        EXPECT_FALSE(o.at("ok").get<bool>());
        EXPECT_EQ(o.at("error"), c.error);
        EXPECT_EQ(Stages(o), c.stages);
        if (o.contains("registration")) {
            EXPECT_TRUE(o.at("registration").at("restored").get<bool>());
        }
        // A scanner's error comes with its sense.
        if (c.args[1] == "paper-jam") {
            EXPECT_EQ(o.at("sense").at("key"), 3) << r.out;
        }
    }
}

// The virtual clock changes the time a run takes, not the commands it sends.
TEST_F(SequenceCli, AllAdjustmentSendsTheSameCommandsOnTheVirtualClock)
{
    ExpectTheSameCommandsOnBothClocks({"calibrate", "all", "--yes"}, m_dir);
}

TEST_F(SequenceCli, TheLastLineOfTheRunIsShownToo)
{
    // Without --json the progress goes to standard error. A program that stopped showing messages
    // as soon as the work was done would lose the last one.
    const ProcessResult r = Cli({"--simulate", "calibrate", "regist"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Posted just before the run ended.
    EXPECT_NE(r.err.find("Saving Regist Data..."), std::string::npos) << r.err;
}

TEST_F(SequenceCli, CtrlCWhileTheScannerRestartsIntoItsBootProgramSaysWhereItIsLeftOnce)
{
    const ProcessResult r = RunProcess(BuiltProgram("toviktool-cli"), {"--simulate", "calibrate", "full"},
                                       "Change Boot Mode...", SIGINT);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    const std::string text =
        "The scanner runs its boot program (download mode): restart it into its main firmware";
    size_t times = 0;
    for (size_t at = r.err.find(text); at != std::string::npos; at = r.err.find(text, at + 1))
        ++times;
    EXPECT_EQ(times, 2u) << r.err; // the progress line and the failure
}

TEST_F(SequenceCli, CtrlCDuringTheWriteBackLetsTheCalibrationFinishAndSaysSo)
{
    const std::string state = "--simulate=" + Path("kv70.state");
    const ProcessResult r =
        RunProcess(BuiltProgram("toviktool-cli"), {state, "calibrate", "full"}, "Write Flash ...", SIGINT);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("read back equal"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("scanner reset and reconnected to its main firmware"), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find("Ctrl-C came while the flash was written or the scanner restarted; the calibration was "
                   "completed."),
        std::string::npos)
        << r.out;
    EXPECT_EQ(Cli({state, "adjustment-data"}).exitCode, 0);
}

TEST_F(SequenceCli, CtrlCAtAFilmQuestionStopsTheAdjustment)
{
    const std::string trace = Path("trace.jsonl");
    const ProcessResult r = RunOnTerminal(BuiltProgram("toviktool-cli"),
                                          {"--simulate", "--trace", trace, "calibrate", "dfd", "--film"},
                                          "[Enter: OK, c: cancel]", "\x03");
    EXPECT_EQ(r.exitCode, 130) << r.out;
    EXPECT_NE(r.out.find("stopped by Ctrl-C: The adjustment was stopped."), std::string::npos) << r.out;
    // No light search began.
    EXPECT_EQ(Trace::Read(trace).Count("WRITE DOUBLE-FEED DRIVE"), 0u) << "a drive level was written";
}

TEST_F(SequenceCli, FilmAdjustmentWithYesAnswersThePrompts)
{
    // There is no terminal here, so --yes has to answer both film questions; the same command
    // without it is refused in the next test.
    const ProcessResult r = Cli({"--simulate", "calibrate", "dfd", "--film", "--yes"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Please Input Film (--yes: OK)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Please Output Film (--yes: OK)"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("new light target 8"), std::string::npos) << r.out;
}

TEST_F(SequenceCli, BadInputSendsNothing)
{
    const std::string trace = Path("trace.jsonl");
    const std::vector<std::vector<std::string>> cases = {
        {"calibrate", "dfd", "--film"}, // a question, no terminal and no --yes
        {"calibrate", "regist", "--film"},
        {"calibrate", "full", "--yes"},
        {"calibrate", "all", "--mode", "gray100"},
        {"calibrate", "everything"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[1] + " " + (c.size() > 2 ? c[2] : ""));
        std::vector<std::string> args = {"--simulate", "--trace", trace};
        args.insert(args.end(), c.begin(), c.end());
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(Trace::Read(trace).Empty());
    }
}

} // namespace
