// The main of every test program. Each test gets folders of its own: XDG_CONFIG_HOME (so
// the settings file), XDG_DATA_HOME (the station records), TMPDIR, XDG_RUNTIME_DIR, HOME and
// the working directory point at a fresh folder below the private folder of the test
// process, so that no test touches the real home and none sees a file or a setting that an
// earlier test of the same process left. /dev/null is checked before the first test and after each: a test
// run as root can replace it (a rename over it leaves a regular file), which breaks every program on the
// machine, and the program then fails loudly, naming the test.

#include "Support/ChildMain.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Empty while /dev/null is the null device (character device 1,3); otherwise what it is.
std::string NullDeviceProblem()
{
    struct stat st {};
    if (::lstat("/dev/null", &st) != 0)
        return "/dev/null is missing";
    if (!S_ISCHR(st.st_mode))
        return S_ISREG(st.st_mode) ? "/dev/null is a regular file" : "/dev/null is not a character device";
    if (major(st.st_rdev) != 1 || minor(st.st_rdev) != 3)
        return "/dev/null is another character device";
    return {};
}

void SayNullDeviceProblem(const std::string& problem, const std::string& when)
{
    std::fprintf(stderr,
                 "\n*** %s %s. Every program that writes to it now writes into a file.\n"
                 "*** As root: rm -f /dev/null && mknod -m 666 /dev/null c 1 3\n\n",
                 problem.c_str(), when.c_str());
    std::fflush(stderr);
}

class EachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        TestEnvironment::UseTestFolder(TestEnvironment::Root() + "/test-" + std::to_string(++m_count));
    }
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        const std::string problem = NullDeviceProblem();
        if (!problem.empty() && !m_broken) {
            m_broken = true;
            SayNullDeviceProblem(problem, std::string("after ") + test.test_suite_name() + "." + test.name());
            ADD_FAILURE() << problem << " after this test";
        }
    }

    int m_count = 0;
    bool m_broken = false;
};

} // namespace

int main(int argc, char** argv)
{
    if (int code = 0; RunChildMain(argc, argv, code))
        return code;
    if (const std::string problem = NullDeviceProblem(); !problem.empty()) {
        SayNullDeviceProblem(problem, "before the tests");
        return 1;
    }
    const std::string& root = TestEnvironment::Root();
    TestEnvironment::UseTestFolder(root);

    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new EachTest);
    int result = RUN_ALL_TESTS();
    if (!EndLeftoverChildren())
        result = 1;
    if (const std::string problem = NullDeviceProblem(); !problem.empty()) {
        SayNullDeviceProblem(problem, "at the end of the tests");
        result = 1;
    }
    std::filesystem::current_path("/");
    if (!std::getenv("TOVIK_KEEP_TEST_FILES")) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    return result;
}
