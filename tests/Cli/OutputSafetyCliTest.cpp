// toviktool-cli's output paths in a folder that other users share: another user's FIFO
// is refused like a planted name, before anything is sent, and a FIFO whose reader takes
// nothing never holds a command beyond Ctrl-C.

#include "Support/FifoReader.h"
#include "Support/OtherUser.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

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

CliRun RunCli(const std::vector<std::string>& args, const std::function<void(SpawnedProcess&)>& meanwhile = {})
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
    ASSERT_TRUE(OtherUser::Run([&] { return ::mkfifo(theirs.c_str(), 0666) == 0 && ::chmod(theirs.c_str(), 0666) == 0; }));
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
        EXPECT_EQ(TestEnvironment::ReadFile(trace).find("\"cdb\""), std::string::npos) << "a command was sent";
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
    const CliRun run = RunCli({"--simulate", "read-flash", "0", "0x40000", "--out", fifo}, [&](SpawnedProcess& cli) {
        ASSERT_TRUE(reader.WaitForData(std::chrono::seconds(20)));
        cli.Signal(SIGINT);
    });
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("stopped by Ctrl-C: \"" + fifo + "\" took "), std::string::npos) << run.err;
}

} // namespace
