// toviktool-cli when things go wrong around it: a device that falls silent, a state
// file that cannot be written or is shared, a device directory that does not exist.

#include "Platform/SilentDevice.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

std::string ConfigFile()
{
    return TestEnvironment::Root() + "/config/Norvale/Tovik-ServiceTool/toviktool.toml";
}

// Runs the command line under a time limit of its own, so that a hang fails the test
// (exit 124) instead of stalling the run.
ProcessResult CliWithin(int seconds, std::vector<std::string> args)
{
    args.insert(args.begin(), {std::to_string(seconds), BuiltProgram("toviktool-cli")});
    return RunProcess("/usr/bin/timeout", args);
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
