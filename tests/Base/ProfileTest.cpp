#include "Base/Profile.h"
#include "Base/SettingsStore.h"

#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_file = TestEnvironment::MakeTempDir("profile") + "/toviktool.toml";
        SettingsStore::SetFile(m_file);
    }
    void TearDown() override { SettingsStore::SetFile(""); }
    std::string m_file;
};

} // namespace

TEST_F(ProfileTest, UnchangedDefaultCreatesNothing)
{
    ProfileInt v;
    EXPECT_EQ(ReadProfileInt(v, "Scanner", "XResolution", 600), 600);
    WriteBackInt(v);
    v.m_value = 300;
    v.m_value = 600; // back to the value as read
    WriteBackInt(v);
    EXPECT_FALSE(std::filesystem::exists(m_file));
}

TEST_F(ProfileTest, ChangedValuesAreWrittenAndReadBack)
{
    ProfileInt i;
    ReadProfileInt(i, "Scanner", "XResolution", 600);
    i.m_value = 300;
    WriteBackInt(i);
    ProfileString s;
    ReadProfileString(s, "Scanner", "Log File", "abc");
    s.m_value = "ABC"; // a change of letter case is a change
    WriteBackString(s);
    ProfileString top;
    ReadProfileString(top, "", "SorelFile", "");
    top.m_value = "C:/scan";
    WriteBackString(top);

    ProfileInt i2;
    ProfileString s2, top2;
    EXPECT_EQ(ReadProfileInt(i2, "Scanner", "XResolution", 600), 300);
    EXPECT_EQ(i2.m_section, "Scanner");
    EXPECT_EQ(i2.m_key, "XResolution");
    EXPECT_EQ(i2.m_valueAsRead, 300);
    EXPECT_EQ(ReadProfileString(s2, "Scanner", "Log File", ""), "ABC");
    EXPECT_EQ(ReadProfileString(top2, "", "SorelFile", ""), "C:/scan");
}

TEST_F(ProfileTest, WriteBackDoesNotUpdateTheValueAsRead)
{
    ProfileInt v;
    ReadProfileInt(v, "General", "Count", 1);
    v.m_value = 2;
    WriteBackInt(v);
    SettingsStore::WriteInt("General", "Count", 7); // someone else changes it
    WriteBackInt(v);                                // still differs: written again
    EXPECT_EQ(SettingsStore::ReadInt("General", "Count"), 2);
}

TEST_F(ProfileTest, ValueOfAnotherTypeReadsAsDefault)
{
    TestEnvironment::WriteFile(m_file, "[General]\nWRITELOG = \"1\"\nKey = 5\nBig = 9999999999\n");
    ProfileInt i;
    ProfileString s;
    ProfileInt big;
    EXPECT_EQ(ReadProfileInt(i, "General", "WRITELOG", 0), 0);
    EXPECT_EQ(ReadProfileString(s, "General", "Key", ""), "");
    EXPECT_EQ(ReadProfileInt(big, "General", "Big", -1), -1);
}

TEST_F(ProfileTest, WriteKeepsEveryOtherValue)
{
    TestEnvironment::WriteFile(m_file, "Top = 1\n[General]\nWRITELOG = 1\n[Scanner]\n\"Gain Max\" = 200\n");
    ASSERT_TRUE(SettingsStore::WriteInt("Scanner", "Gain Min", 5));
    EXPECT_EQ(SettingsStore::ReadInt("", "Top"), 1);
    EXPECT_EQ(SettingsStore::ReadInt("General", "WRITELOG"), 1);
    EXPECT_EQ(SettingsStore::ReadInt("Scanner", "Gain Max"), 200);
    EXPECT_EQ(SettingsStore::ReadInt("Scanner", "Gain Min"), 5);
}

// Text values come back byte for byte, whatever line breaks, quotes and backslashes they
// hold, wherever in the value (a TOML reader drops the newline that begins a multi-line
// string).
TEST_F(ProfileTest, TextValuesReadBackExactly)
{
    const std::string values[] = {"\nstarts with a line break",
                                  "ends with one\n",
                                  "\r\nCRLF\r\n",
                                  "two\nlines",
                                  "'''three quotes'''",
                                  "\"\"\"",
                                  "back\\slash\\",
                                  "\ttab",
                                  "",
                                  "plain"};
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(SettingsStore::WriteString("General", "LastFile", value));
        EXPECT_EQ(SettingsStore::ReadString("General", "LastFile"), value);
        ASSERT_TRUE(SettingsStore::WriteString("", "Top", value));
        EXPECT_EQ(SettingsStore::ReadString("", "Top"), value);
    }
}

TEST_F(ProfileTest, ConcurrentWriteBacksLoseNothing)
{
    auto writer = [](const std::string& prefix) {
        for (int i = 0; i < 40; ++i)
            SettingsStore::WriteInt("Scanner", prefix + std::to_string(i), i);
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(SettingsStore::ReadInt("Scanner", "a" + std::to_string(i)), i);
        EXPECT_EQ(SettingsStore::ReadInt("Scanner", "b" + std::to_string(i)), i);
    }
}

TEST_F(ProfileTest, UnreadableFileIsNeverReplaced)
{
    const std::string broken = "[General]\nWRITELOG = 1\nthis is not toml\n";
    TestEnvironment::WriteFile(m_file, broken);
    ProfileInt v;
    EXPECT_EQ(ReadProfileInt(v, "General", "WRITELOG", 0), 0);
    v.m_value = 5;
    WriteBackInt(v);
    EXPECT_FALSE(SettingsStore::WriteString("General", "Key", "x"));
    EXPECT_EQ(TestEnvironment::ReadFile(m_file), broken);
}

TEST_F(ProfileTest, NewFileIsPrivateAndARewriteKeepsTheMode)
{
    ASSERT_TRUE(SettingsStore::WriteInt("General", "A", 1));
    struct stat st {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::chmod(m_file.c_str(), 0640);
    ASSERT_TRUE(SettingsStore::WriteInt("General", "B", 2));
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(SettingsStore::ReadInt("General", "A"), 1);
}

// A file or link planted where a temporary file of the store could be expected neither
// receives the settings nor stops the write.
TEST_F(ProfileTest, PlantedTemporaryNamesAreNeitherWrittenNorInTheWay)
{
    const std::string victim = m_file + ".victim";
    TestEnvironment::WriteFile(victim, "keep");
    for (const std::string& name : {m_file + ".tmp", m_file + ".tmp." + std::to_string(::getpid())})
        ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
    // Nor is a file made through a link at the lock's name.
    ASSERT_EQ(::symlink((m_file + ".made").c_str(), (m_file + ".lock").c_str()), 0);
    EXPECT_TRUE(SettingsStore::WriteInt("General", "A", 7));
    EXPECT_EQ(SettingsStore::ReadInt("General", "A"), 7);
    EXPECT_EQ(TestEnvironment::ReadFile(victim), "keep");
    EXPECT_FALSE(std::filesystem::exists(m_file + ".made"));
}

// A FIFO at the settings file's name must not hang the program, nor is it replaced by a
// write.
TEST_F(ProfileTest, AFifoAtTheSettingsNameIsNeitherReadNorReplaced)
{
    ASSERT_EQ(::mkfifo(m_file.c_str(), 0600), 0);
    // A writer that keeps the FIFO open with settings in it: a reader that takes the FIFO
    // gets them and then waits for more.
    const int writer = ::open(m_file.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string text = "[General]\nWRITELOG = 1\n";
    ASSERT_EQ(::write(writer, text.data(), text.size()), ssize_t(text.size()));
    // Runs a call of the store; one that waits on the FIFO (in a read, or in an open that
    // waits for a writer) is let go after a while by writers that come and go.
    auto bounded = [&](auto call) {
        auto run = std::async(std::launch::async, call);
        const bool answered = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        for (int i = 0; i < 200 && run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
             ++i)
            ::close(::open(m_file.c_str(), O_RDWR | O_NONBLOCK));
        EXPECT_TRUE(answered) << "the call waits on the FIFO";
        return run.get();
    };
    EXPECT_EQ(bounded([] { return SettingsStore::ReadInt("General", "WRITELOG"); }), std::nullopt);
    ::close(writer);
    EXPECT_FALSE(bounded([] { return SettingsStore::WriteInt("General", "A", 1); }));
    struct stat st {};
    ASSERT_EQ(::lstat(m_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
