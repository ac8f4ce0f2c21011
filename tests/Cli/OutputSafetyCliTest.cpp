// What toviktool-cli writes where others may have a hand in it: output paths in a folder
// that other users share (another user's FIFO is refused like a planted name, before
// anything is sent, and a FIFO whose reader takes nothing never holds a command beyond
// Ctrl-C), and the texts a device gives, which stay within their lines.

#include "Support/FifoReader.h"
#include "Support/OtherUser.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The command line in the background, its output in files; a run that does not end in
// time fails the test instead of stalling it.
struct CliRun {
    int status = -1;
    std::string err;
};

CliRun RunCli(const std::vector<std::string>& args,
              const std::function<void(SpawnedProcess&)>& meanwhile = {})
{
    const std::string dir = TestEnvironment::MakeTempDir("output-safety");
    SpawnedProcess cli(BuiltProgram("toviktool-cli"), args, dir + "/out", dir + "/err");
    if (meanwhile)
        meanwhile(cli);
    CliRun run;
    run.status = cli.Wait(std::chrono::seconds(30));
    if (run.status < 0)
        cli.Kill();
    run.err = TestEnvironment::ReadFile(dir + "/err");
    return run;
}

TEST(OutputSafetyCli, AnotherUsersFifoIsRefusedBeforeAnythingIsSent)
{
    if (!OtherUser::Available())
        GTEST_SKIP() << "only root can become another user";
    const OtherUser::SharedFolder shared;
    const std::string theirs = shared.Path() + "/theirs";
    ASSERT_TRUE(OtherUser::Run(
        [&] { return ::mkfifo(theirs.c_str(), 0666) == 0 && ::chmod(theirs.c_str(), 0666) == 0; }));
    // The other user holds it open and reads nothing.
    FifoReader reader(theirs);
    ASSERT_TRUE(reader.IsOpen());
    const std::string trace = TestEnvironment::MakeTempDir("output-safety-trace") + "/trace.jsonl";
    const std::vector<std::vector<std::string>> commands = {
        {"read-flash", "0", "0x40000", "--out", theirs},
        {"dump", "10000000", "10040000", "--out", theirs},
        {"wave", "--out", theirs},
        {"calibrate", "connect-check", "--report", theirs},
    };
    for (std::vector<std::string> args : commands) {
        SCOPED_TRACE(args[0]);
        args.insert(args.begin(), {"--simulate", "--trace", trace});
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("the FIFO belongs to another user (uid 65534)"), std::string::npos) << run.err;
        EXPECT_TRUE(Trace::Read(trace).Empty()) << "a command was sent";
        EXPECT_EQ(reader.Drain().size(), 0u) << "bytes went into their FIFO";
    }
}

TEST(OutputSafetyCli, CtrlCEndsAWriteToAFifoWhoseReaderTakesNothing)
{
    const std::string dir = TestEnvironment::MakeTempDir("output-safety-fifo");
    const std::string fifo = dir + "/mine";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.IsOpen());
    // Four times what a pipe holds: the write waits for a reader that never reads.
    const CliRun run =
        RunCli({"--simulate", "read-flash", "0", "0x40000", "--out", fifo}, [&](SpawnedProcess& cli) {
            ASSERT_TRUE(reader.WaitForData(std::chrono::seconds(20)));
            cli.Signal(SIGINT);
        });
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("stopped by Ctrl-C: \"" + fifo + "\" took "), std::string::npos) << run.err;
}

// Standard output sent to a file and named as /dev/stdout (here through a link of ours to
// /proc/self/fd/1, as /dev/stdout is root's): neither written through at the file's start
// nor replaced, which would put a file where the link was (in /dev).
TEST(OutputSafetyCli, StandardOutputRedirectedToAFileIsNotReplacedThroughItsLink)
{
    const std::string dir = TestEnvironment::MakeTempDir("output-safety-stdout");
    const std::string link = dir + "/stdout";
    ASSERT_EQ(::symlink("/proc/self/fd/1", link.c_str()), 0);
    const ProcessResult r =
        RunProcess("/bin/bash", {"-c", "exec \"$0\" --simulate read-memory 10000000 16 --out \"$1\" > \"$2\"",
                                 BuiltProgram("toviktool-cli"), link, dir + "/file"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("names a file this program has open"), std::string::npos) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
}

// A serial number with a line break in the scanner's parameter page (as a device may
// hold anything there): the text report shows it on its own line, the break as '?', and
// the JSON object keeps it as it is.
TEST(OutputSafetyCli, ADevicesLineBreakStaysWithinItsLine)
{
    const std::string state = TestEnvironment::MakeTempDir("output-safety-serial") + "/kv.state";
    ASSERT_EQ(RunProcess(BuiltProgram("toviktool-cli"), {"--simulate=" + state, "info"}).exitCode, 0);
    nlohmann::json doc = nlohmann::json::parse(TestEnvironment::ReadFile(state));
    std::string page = doc.at("parameterPage").get<std::string>();
    const std::string serial = "41420D0A434400"; // "AB\r\nCD"
    page.replace(2 * 108, serial.size(), serial);
    doc["parameterPage"] = page;
    TestEnvironment::WriteFile(state, doc.dump());

    const ProcessResult info = RunProcess(BuiltProgram("toviktool-cli"), {"--simulate=" + state, "info"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("\nSerial number: AB??CD\nTotal count: "), std::string::npos) << info.out;
    const ProcessResult plain = RunProcess(BuiltProgram("toviktool-cli"), {"--simulate=" + state, "serial"});
    EXPECT_EQ(plain.out, "AB??CD\n");
    const ProcessResult json =
        RunProcess(BuiltProgram("toviktool-cli"), {"--simulate=" + state, "--json", "serial"});
    EXPECT_EQ(nlohmann::json::parse(json.out).at("serial"), "AB\r\nCD");
}

} // namespace
