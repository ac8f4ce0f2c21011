// The test support itself where a fault would hide faults elsewhere: a child process that
// does not end is killed at its deadline and fails the test, and the trace reader names
// the commands, keeps the runs apart and refuses what is not a trace.

#include "Support/ChildMain.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Whether the process has gone (or is only a zombie left for its new parent to reap).
bool Gone(const std::string& pid)
{
    for (int i = 0; i < 500; ++i) {
        const std::string stat = TestEnvironment::ReadFile("/proc/" + pid + "/stat");
        const size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

// A program that waits for something that never comes (a display that exists after all)
// costs its deadline: it is killed with the program it started, and the test fails.
TEST(ProcessDeadline, AChildThatDoesNotEndIsKilledWithItsChildrenAndFailsTheTest)
{
    ProcessResult r;
    EXPECT_NONFATAL_FAILURE(
        {
            ProcessOptions options;
            options.deadline = std::chrono::milliseconds(300);
            // a grandchild that holds the output open, and a child waiting for it
            r = RunProcess("/bin/sh", {"-c", "sleep 60 & echo $!; wait"}, options);
        },
        "/bin/sh did not end within its deadline of 300 ms: killed");
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, 128 + SIGKILL);
    ASSERT_FALSE(r.out.empty());
    EXPECT_TRUE(Gone(r.out.substr(0, r.out.find('\n')))) << "the grandchild " << r.out << " still runs";

    const ProcessResult quick = RunProcess("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.exitCode, 3);
    EXPECT_EQ(quick.out, "out\n");
    EXPECT_EQ(quick.err, "err\n");
}

TEST(ProcessDeadline, ABackgroundChildPastItsDeadlineIsKilledAndFailsTheTest)
{
    EXPECT_NONFATAL_FAILURE(
        {
            SpawnedProcess child("/bin/sleep", {"60"}, "/dev/null", "/dev/null",
                                 std::chrono::milliseconds(200));
            EXPECT_EQ(child.Wait(std::chrono::seconds(30)), 128 + SIGKILL);
        },
        "/bin/sleep did not end within its deadline of 200 ms: killed");
}

// A test program that starts two servers, one with its output on the test's own, and
// crashes.
CHILD_MAIN(CrashWithChildrenRunning)
{
    BackgroundProcess server("/bin/sleep", {"60"});
    std::printf("%d\n", StartProcess("/bin/sleep", {"60"}));
    std::fflush(stdout);
    std::abort();
}

// Its children go with it: none is left serving, or holding ctest's output open (which
// would hold up the run until ctest's time-out).
TEST(ProcessDeadline, ATestProgramThatCrashesTakesItsChildrenWithIt)
{
    ProcessOptions options;
    options.deadline = std::chrono::seconds(30);
    const ProcessResult r = RunProcess(SelfProgram(), ChildArgs("CrashWithChildrenRunning"), options);
    EXPECT_EQ(r.exitCode, 128 + SIGABRT) << r.err;
    EXPECT_FALSE(r.timedOut);
    ASSERT_FALSE(r.out.empty());
    EXPECT_TRUE(Gone(r.out.substr(0, r.out.find('\n')))) << "the server " << r.out << " still runs";
}

TEST(TraceReader, CommandsByNameRunsApartAndALineBeingWrittenNotYetRead)
{
    const Trace trace = Trace::Parse(
        R"({"run":{"program":"toviktool-cli","arguments":["tur"]}})"
        "\n"
        R"({"cdb":"00 00 00 00 00 00","direction":"none","length":0,"outcome":"good"})"
        "\n"
        R"({"run":{"program":"toviktool-cli","arguments":["write-flash"]}})"
        "\n"
        R"({"cdb":"2D 00 00 08 00 00 00 00 03 00","direction":"out","length":3,"data":"0A BC FF","outcome":"good"})"
        "\n"
        R"({"cdb":"99 00 00 00 00 00","direction":"none","length":0,"outcome":"check","sense_key":5,"asc":32,"ascq":0})"
        "\n"
        R"({"cdb":"2D 00 00 08 04 00 00 04 00 00","direction":"out","le)");
    EXPECT_EQ(trace.Names(), (std::vector<std::string>{"TEST UNIT READY", "WRITE FLASH", ""}));
    EXPECT_EQ(trace.Runs().size(), 2u);
    EXPECT_EQ(trace.LastRun().Size(), 2u);
    const TracedCommand& write = trace[1];
    EXPECT_EQ(write.Field(2, 4), 0x80000u);
    EXPECT_EQ(write.DataBytes(), (std::vector<uint8_t>{0x0A, 0xBC, 0xFF}));
    EXPECT_TRUE(write.StartsWith("2D 00 00 08"));
    EXPECT_FALSE(write.StartsWith("2D 00 00 09"));
    EXPECT_EQ(trace.Last().senseKey, 5);
    EXPECT_EQ(trace.Last().asc, 0x20);
    EXPECT_FALSE(trace.Last().Good());
}

TEST(TraceReader, WhatIsNotATraceLineFailsTheTest)
{
    for (const char* text : {"{\"cdb\":\"12 00\n", "not json\n", "{\"time\":1}\n",
                             "{\"cdb\":\"1G 00\",\"direction\":"
                             "\"none\",\"outcome\":\"good\"}\n"}) {
        SCOPED_TRACE(text);
        EXPECT_NONFATAL_FAILURE(Trace::Parse(text, "bad.jsonl"), "bad.jsonl line 1");
    }
}
