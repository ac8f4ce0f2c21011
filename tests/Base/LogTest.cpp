#include "Base/Log.h"

#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <future>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { m_path = TestEnvironment::MakeTempDir("log") + "/TovikTool.log"; }
    void TearDown() override { StopLog(); }
    std::string m_path;
};

} // namespace

TEST_F(LogTest, OffStillFormatsAndWritesNothing)
{
    StopLog();
    EXPECT_EQ(LogPrintf("abc %d\n", 42), 7);
    EXPECT_FALSE(std::filesystem::exists(m_path));
}

TEST_F(LogTest, RecordHasPrefixAndConvertedLineBreaks)
{
    TestEnvironment::WriteFile(m_path, "left from an earlier run\r\n");
    StartLog(m_path);
    EXPECT_FALSE(std::filesystem::exists(m_path));
    EXPECT_EQ(LogPrintf("A\nB\r\nC\n"), 7);
    const std::string text = TestEnvironment::ReadFile(m_path);
    const std::regex record(
        R"(^[0-9]{4}/[ 1][0-9]/[ 0-3][0-9] [ 12][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9]{3}   ID\([ 0-9A-F]{8}\) : A\r\nB\r\nC\r\n$)");
    EXPECT_TRUE(std::regex_match(text, record)) << text;
}

// The log holds serial numbers, the user level and dumps: only its user may read it,
// whatever the umask.
TEST_F(LogTest, NewLogIsPrivate)
{
    const mode_t saved = ::umask(0);
    StartLog(m_path);
    LogPrintf("User = SERVICE\n");
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogLineBreaks, OnlyLoneLineFeedsGetACarriageReturn)
{
    EXPECT_EQ(ConvertLineBreaks("\nX"), "\r\nX");
    EXPECT_EQ(ConvertLineBreaks("A\nB\r\nC\n"), "A\r\nB\r\nC\r\n");
    EXPECT_EQ(ConvertLineBreaks("no break"), "no break");
}

TEST_F(LogTest, LongRecordsAreKeptWhole)
{
    StartLog(m_path);
    const std::string line(3000, 'x');
    EXPECT_EQ(LogPrintf("%s\n", line.c_str()), 3001);
    EXPECT_NE(TestEnvironment::ReadFile(m_path).find(line + "\r\n"), std::string::npos);
}

TEST_F(LogTest, RecordsOfTwoThreadsNeverInterleave)
{
    StartLog(m_path);
    auto writer = [](char c) {
        const std::string text(200, c);
        for (int i = 0; i < 200; ++i)
            LogPrintf("%s\n", text.c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const std::string text = TestEnvironment::ReadFile(m_path);
    const std::regex record(R"(ID\([ 0-9A-F]{8}\) : (a{200}|b{200})\r\n)");
    auto begin = std::sregex_iterator(text.begin(), text.end(), record);
    EXPECT_EQ(std::distance(begin, std::sregex_iterator()), 400);
}

TEST_F(LogTest, ALinkHardLinkOrPipeAtTheLogNameIsNotWrittenThrough)
{
    const std::string target = TestEnvironment::MakeTempDir("log-target") + "/victim";
    TestEnvironment::WriteFile(target, "keep\n");
    StartLog(m_path);
    std::filesystem::create_symlink(target, m_path); // planted after the start
    EXPECT_EQ(LogPrintf("record\n"), 7);
    EXPECT_EQ(TestEnvironment::ReadFile(target), "keep\n");
    std::filesystem::remove(m_path);
    // A hard link: the name of one of our own files elsewhere (where protected hard
    // links are off, anyone who can write the folder can make one).
    ASSERT_EQ(::link(target.c_str(), m_path.c_str()), 0);
    EXPECT_EQ(LogPrintf("record\n"), 7);
    EXPECT_EQ(TestEnvironment::ReadFile(target), "keep\n");
    std::filesystem::remove(m_path);
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0); // a pipe without a reader is not waited for
    EXPECT_EQ(LogPrintf("record\n"), 7);
    std::filesystem::remove(m_path);
    LogPrintf("record\n"); // later records go in again once the name is free
    EXPECT_NE(TestEnvironment::ReadFile(m_path).find(" : record\r\n"), std::string::npos);
}

TEST_F(LogTest, AppendingKeepsTheRecordsOfEarlierRuns)
{
    TestEnvironment::WriteFile(m_path, "earlier run\r\n");
    AppendToLog(m_path);
    LogPrintf("this run\n");
    const std::string text = TestEnvironment::ReadFile(m_path);
    EXPECT_EQ(text.rfind("earlier run\r\n", 0), 0u) << text;
    EXPECT_NE(text.find(" : this run\r\n"), std::string::npos) << text;
}

// Another writer (here: a lock on a description of our own, as another process would
// hold it) keeps the file locked: the record is dropped after a short wait instead of
// holding up the logging thread, and later records go in again once the lock is gone.
TEST_F(LogTest, ARecordWhoseFileIsLockedByAnotherWriterIsDropped)
{
    StartLog(m_path);
    LogPrintf("first\n");
    const int other = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    auto logged = std::async(std::launch::async, [] { return LogPrintf("while locked\n"); });
    // Not a speed check: without the bound the call would wait for the lock for ever.
    const bool returned = logged.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ::flock(other, LOCK_UN);
    ::close(other);
    ASSERT_TRUE(returned) << "the record waited for the other writer's lock";
    EXPECT_EQ(logged.get(), 13);
    LogPrintf("after\n");
    const std::string text = TestEnvironment::ReadFile(m_path);
    EXPECT_EQ(text.find("while locked"), std::string::npos) << text;
    EXPECT_NE(text.find(" : first\r\n"), std::string::npos);
    EXPECT_NE(text.find(" : after\r\n"), std::string::npos);
}

TEST_F(LogTest, DebugOutputGoesToStandardErrorWithOrWithoutTheLog)
{
    StopLog();
    ::testing::internal::CaptureStderr();
    LogAndDebugOutput("Error ! The Set Device Name is NULL\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error ! The Set Device Name is NULL\n");
    EXPECT_FALSE(std::filesystem::exists(m_path));

    StartLog(m_path);
    ::testing::internal::CaptureStderr();
    LogAndDebugOutput("why\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "why\n");
    EXPECT_NE(TestEnvironment::ReadFile(m_path).find(" : why\r\n"), std::string::npos);
}
