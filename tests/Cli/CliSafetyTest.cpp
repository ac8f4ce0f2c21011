// toviktool-cli when things go wrong around it: a device that falls silent, a state
// file that cannot be written or is shared, a device directory that does not exist.

#include "Support/ProcessRunner.h"
#include "Support/SilentDevice.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"

#include "VirtualScanner/VirtualScanner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

std::string ConfigFile()
{
    return TestEnvironment::TestFolder() + "/config/Norvale/Tovik-ServiceTool/toviktool.toml";
}

// Runs the command line under a time limit of its own, so that a hang fails the test
// at once instead of after the usual deadline.
ProcessResult CliWithin(int seconds, std::vector<std::string> args)
{
    ProcessOptions options;
    options.deadline = std::chrono::seconds(seconds);
    return RunProcess(BuiltProgram("toviktool-cli"), args, options);
}

// Waits until a server accepts connections on the socket (a killed server leaves its
// socket behind, refusing them). A server takes its signals only once it serves.
bool WaitUntilServing(const std::string& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    for (int i = 0; i < 400; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool serving = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (serving)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

TEST(CliSafety, SilentDeviceEndsInAnErrorAfterTheReplyTimeout)
{
    TestEnvironment::WriteFile(ConfigFile(), "[General]\nDeviceReplyTimeout = 1\n");
    const std::string devices = TestEnvironment::MakeTempDir("devices");
    ASSERT_EQ(::chmod(devices.c_str(), 0700), 0);
    sti_test::SilentDevice silent(devices);

    const ProcessResult r = CliWithin(60, {"--device-dir", devices, "inquiry"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("The scanner did not answer within 1 s; it is treated as disconnected."),
              std::string::npos)
        << r.err;
}

// A change the virtual scanner cannot store fails the command, naming the file; a state
// file that cannot be used at all is refused before anything is sent.
TEST(CliSafety, StateFileThatCannotBeWrittenFailsTheCommand)
{
    const std::string dir = TestEnvironment::MakeTempDir("unwritable");
    const std::string state = dir + "/kv70.state";
    const std::string trace = dir + "/trace.jsonl";
    // Larger files than 1 KiB cannot be written (root included); the state file is larger.
    const ProcessResult full = RunProcess("/bin/bash", {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
                                                        BuiltProgram("toviktool-cli"), "--simulate=" + state,
                                                        "serial", "--set", "ZX81"});
    EXPECT_EQ(full.exitCode, 1) << full.err;
    const std::string said = "cannot write the state file \"" + state + "\"";
    const size_t first = full.err.find(said);
    EXPECT_NE(first, std::string::npos) << full.err;
    EXPECT_EQ(full.err.find(said, first + 1), std::string::npos) << "said once: " << full.err;
    EXPECT_EQ(full.out.find("ZX81"), std::string::npos) << full.out;

    const std::string missing = dir + "/no/such/dir/kv70.state";
    const ProcessResult refused = RunProcess(
        BuiltProgram("toviktool-cli"), {"--simulate=" + missing, "--trace", trace, "serial", "--set", "X"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find(missing), std::string::npos) << refused.err;
    const Trace sent = Trace::Read(trace);
    EXPECT_TRUE(sent.Empty()) << "nothing was sent";
    EXPECT_TRUE(sent.Runs().empty()) << "the device was not even started";
}

// Two command lines with --simulate=S and a tovik-vscanner --state S change counters of
// the same parameter page at once (each reads the page, changes one counter and writes
// it back), and runs and the server are killed at random points. A change that was
// acknowledged (exit 0) is never lost to another writer, and the file always loads.
TEST(CliSafety, ProcessesSharingAStateFileLoseNothingWhenKilled)
{
    const std::string program = BuiltProgram("tovik-vscanner");
    if (::access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "tovik-vscanner is not built";
    const std::string dir = TestEnvironment::MakeTempDir("shared-state");
    const std::string state = dir + "/kv70.state";
    const std::string devices = dir + "/devices";
    ASSERT_EQ(::mkdir(devices.c_str(), 0700), 0);
    const std::vector<std::string> server = {"--device-dir", devices, "--state",           state,
                                             "--name",       "kv70",  "--reconnect-delay", "0"};

    std::mutex failuresMutex;
    std::vector<std::string> failures;
    auto checkLoads = [&] {
        VirtualScannerOptions options;
        options.stateFile = state;
        try {
            VirtualScanner loaded(options);
        } catch (const std::exception& e) {
            std::lock_guard lock(failuresMutex);
            failures.push_back(e.what());
        }
    };

    struct Writer {
        std::string counter;
        std::vector<std::string> device; // how the run reaches the scanner
        int lastAcknowledged = 0;
        int attempts = 0;
    };
    std::vector<Writer> writers = {
        {"p02-jam", {"--simulate=" + state}},
        {"p03-jam", {"--simulate=" + state}},
        {"replacement2", {"--device-dir", devices}},
    };
    constexpr int kRounds = 25;
    std::atomic<bool> done{false};
    std::atomic<int> serverPid{StartProcess(program, server)};

    // The server is killed now and then, and comes back.
    std::thread serverKiller([&] {
        std::mt19937 random(7);
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 300));
            if (done)
                break;
            ::kill(serverPid, SIGKILL);
            WaitProcess(serverPid);
            checkLoads();
            serverPid = StartProcess(program, server);
        }
    });
    std::vector<std::thread> threads;
    for (size_t w = 0; w < writers.size(); ++w) {
        threads.emplace_back([&, w] {
            Writer& writer = writers[w];
            std::mt19937 random(uint32_t(11 + w));
            for (int value = 1; value <= kRounds; ++value) {
                std::vector<std::string> args = writer.device;
                args.insert(args.end(), {"counters", "--set", writer.counter + "=" + std::to_string(value)});
                const int pid = StartProcess(BuiltProgram("toviktool-cli"), args);
                ++writer.attempts;
                const bool kill = random() % 3 == 0;
                if (kill) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
                    ::kill(pid, SIGKILL);
                }
                if (WaitProcess(pid) == 0)
                    writer.lastAcknowledged = value;
                if (kill)
                    checkLoads();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    done = true;
    serverKiller.join();
    EXPECT_TRUE(WaitUntilServing(devices + "/kv70.sock"));
    ::kill(serverPid, SIGTERM);
    EXPECT_EQ(WaitProcess(serverPid), 0);
    checkLoads();
    EXPECT_TRUE(failures.empty()) << failures.front();

    const ProcessResult r =
        RunProcess(BuiltProgram("toviktool-cli"), {"--simulate=" + state, "--json", "counters"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json counters = nlohmann::json::parse(r.out).at("counters");
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.counter);
        // Every writer got through at times; a later run that was killed after storing
        // its value may have left a larger one.
        EXPECT_GT(writer.lastAcknowledged, 0);
        EXPECT_GE(counters.at(writer.counter).get<int>(), writer.lastAcknowledged);
        EXPECT_LE(counters.at(writer.counter).get<int>(), writer.attempts);
    }
}

// Only the default device directory is made; a given one that does not exist is most
// likely mistyped and is reported.
TEST(CliSafety, OnlyTheDefaultDeviceDirectoryIsMade)
{
    const std::string base = TestEnvironment::MakeTempDir("device-dirs");
    const std::string typo = base + "/devcies/kv";
    const ProcessResult r = RunProcess(BuiltProgram("toviktool-cli"), {"--device-dir", typo, "inquiry"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("the device directory " + typo + " does not exist"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(base + "/devcies"));

    // The default one ($XDG_RUNTIME_DIR/tovik/devices here) is made private.
    const std::string made = TestEnvironment::TestFolder() + "/run/tovik/devices";
    ASSERT_FALSE(std::filesystem::exists(made));
    const ProcessResult first = RunProcess(BuiltProgram("toviktool-cli"), {"inquiry"});
    EXPECT_EQ(first.exitCode, 3) << first.err;
    EXPECT_NE(first.err.find("No scanner found."), std::string::npos) << first.err;
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A report that cannot be written (a full disk behind standard output) is lost: the run
// is no success to the script that reads it.
TEST(CliSafety, AReportThatCannotBeWrittenFailsTheRun)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    const std::string err = TestEnvironment::MakeTempDir("full-report") + "/err.txt";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--simulate", "info"}, {"--simulate", "--json", "counters"}}) {
        SpawnedProcess run(BuiltProgram("toviktool-cli"), args, "/dev/full", err);
        EXPECT_EQ(run.Wait(std::chrono::seconds(30)), 1) << args.back();
        EXPECT_NE(TestEnvironment::ReadFile(err).find("cannot write the report: No space left on device"),
                  std::string::npos)
            << TestEnvironment::ReadFile(err);
    }
}
