/*
 * Checks how a user level is settled from a key file, a profile key and a prompt, and which code
 * files may be loaded for it. The fixture loads freshly hashed codes and starts a log; its
 * SettleUserLevel tests then compare the returned level, the number of prompts and the "User = "
 * entries. The AccessCodeFile tests go to AccessCodes directly with chosen texts, modes, folders
 * and links, or load what the project's scripts produce. Throughout, SERVICE is 2, FACTORY 4,
 * ADMIN 5, and 0 means that no code matched.
 */
#include "Base/UserLevel.h"
#include "Base/AccessCodes.h"
#include "Base/Log.h"

#include "Base/SettingsStore.h"
#include "Support/ProcessRunner.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Test codes only; the program's own codes never appear in source.
std::string CodesFile(const std::string& dir)
{
    std::string text = "# test codes\n";
    for (const auto& [level, code] : std::vector<std::pair<std::string, std::string>>{
             {"SERVICE", "ALPHA"}, {"SERVICE", "BRAVO"}, {"FACTORY", "DELTA"}, {"ADMIN", "ECHO"}}) {
        const std::string hash = AccessCodes::HashCode(code, true);
        // $6$ is the crypt prefix of SHA-512, so a failed hash or another scheme shows here and
        // not later as a puzzling mismatch.
        EXPECT_TRUE(hash.starts_with("$6$"));
        text += level + " " + hash + "\n";
    }
    const std::string path = dir + "/access-codes";
    // The mode is set explicitly after writing, because a umask such as 002 could leave the file
    // group-writable, and Load refuses that.
    TestEnvironment::WriteFile(path, text);
    ::chmod(path.c_str(), 0644);
    return path;
}

class UserLevelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = TestEnvironment::MakeTempDir("userlevel");
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so no test judges levels
        // against codes that were not loaded.
        ASSERT_TRUE(m_codes.Load(CodesFile(m_dir), error)) << error;
        m_keyFile = m_dir + "/toviktool.KEY";
        m_log = m_dir + "/TovikTool.log";
        StartLog(m_log);
        // The profile key is set anew for each test; a code stored by one test could otherwise
        // settle the level in the next before any prompt.
        SettingsStore::WriteString("General", "Key", "");
    }
    void TearDown() override { StopLog(); }

    // A prompt that answers from the list and counts how often it was shown; nothing
    // (Cancel) when the list is used up.
    PasswordPrompt Prompt(std::deque<std::string> answers)
    {
        // The answers live in the fixture and the lambda reaches them through this, so a second
        // call to Prompt replaces the list of an earlier prompt, and the prompt must not outlive
        // the fixture.
        m_answers = std::move(answers);
        return [this]() -> std::optional<std::string> {
            // Counted before the list is looked at, so a cancelled prompt counts as well:
            // Prompt({}) asked once leaves m_prompts at 1.
            ++m_prompts;
            if (m_answers.empty())
                return std::nullopt;
            std::string next = m_answers.front();
            m_answers.pop_front();
            return next;
        };
    }
    int LevelLines() const
    {
        const std::string log = TestEnvironment::ReadFile(m_log);
        int lines = 0;
        // Counts occurrences in the whole log, moving on one character after each hit; the level
        // name behind the marker does not matter.
        for (size_t at = log.find("User = "); at != std::string::npos; at = log.find("User = ", at + 1))
            ++lines;
        return lines;
    }

    std::string m_dir;
    std::string m_keyFile;
    std::string m_log;
    AccessCodes m_codes;
    std::deque<std::string> m_answers;
    // Needs no reset, since googletest builds a new fixture object for each test.
    int m_prompts = 0;
};

} // namespace

TEST_F(UserLevelTest, KeyFileInLowerCaseGrantsWithoutDialog)
{
    // Only the first line is the candidate and its line end is not part of it: delta matches DELTA
    // once upper-cased, which gives 4.
    TestEnvironment::WriteFile(m_keyFile, "delta\r\nsecond line\r\n");
    EXPECT_EQ(SettleUserLevel(m_codes, m_keyFile, Prompt({})), 4);
    EXPECT_EQ(m_prompts, 0);
    EXPECT_EQ(LevelLines(), 1);
    EXPECT_NE(TestEnvironment::ReadFile(m_log).find("User = FACTORY\r\n"), std::string::npos);
}

TEST_F(UserLevelTest, WrongKeyFileThenProfileKey)
{
    TestEnvironment::WriteFile(m_keyFile, "ZULU\n");
    // ZULU is not among the codes, so the key file settles nothing and the profile key is tried
    // next; Echo matches ECHO and gives 5 before any prompt.
    SettingsStore::WriteString("General", "Key", "Echo");
    EXPECT_EQ(SettleUserLevel(m_codes, m_keyFile, Prompt({})), 5);
    EXPECT_EQ(m_prompts, 0);
    EXPECT_NE(TestEnvironment::ReadFile(m_log).find("User = ADMIN\r\n"), std::string::npos);
}

TEST_F(UserLevelTest, WrongCodeTwiceThenValidShowsDialogThreeTimes)
{
    // No key file is written here, so the prompt decides. A refused answer brings the prompt back
    // instead of ending the attempt, and the third answer matches the second SERVICE code.
    EXPECT_EQ(SettleUserLevel(m_codes, m_keyFile, Prompt({"wrong", "", "bravo"})), 2);
    EXPECT_EQ(m_prompts, 3);
    EXPECT_EQ(LevelLines(), 1);
    const std::string log = TestEnvironment::ReadFile(m_log);
    EXPECT_NE(log.find("User = SERVICE\r\n"), std::string::npos);
    // no candidate ever reaches the log
    EXPECT_EQ(log.find("wrong"), std::string::npos);
    // The search is case-sensitive, so this looks for the upper-cased form of the accepted answer,
    // which was typed in lower case.
    EXPECT_EQ(log.find("BRAVO"), std::string::npos);
}

TEST_F(UserLevelTest, NothingIsTrimmed)
{
    // Each of the three sources offers ALPHA with one extra blank: a space behind it, a space
    // before it, a tab behind it. Trimming in any one of them would give level 2.
    TestEnvironment::WriteFile(m_keyFile, "ALPHA \n");
    SettingsStore::WriteString("General", "Key", " ALPHA");
    EXPECT_EQ(SettleUserLevel(m_codes, m_keyFile, Prompt({"ALPHA\t"})), 0);
    // The first prompt returns the code with the tab, the second finds the list used up and
    // cancels.
    EXPECT_EQ(m_prompts, 2);
    EXPECT_EQ(LevelLines(), 0);
}

TEST_F(UserLevelTest, CancelGivesLevelZeroAndNoLevelLine)
{
    EXPECT_EQ(SettleUserLevel(m_codes, m_keyFile, Prompt({})), 0);
    EXPECT_EQ(m_prompts, 1);
    EXPECT_EQ(LevelLines(), 0);
}

TEST_F(UserLevelTest, CodesAreComparedInFileOrder)
{
    // the same code listed twice: the first line's level wins
    const std::string hash = AccessCodes::HashCode("same", true);
    const std::string path = m_dir + "/twice";
    // Both lines carry the identical hash, so either could match and only their order decides
    // between 4 and 5.
    TestEnvironment::WriteFile(path, "FACTORY " + hash + "\nADMIN " + hash + "\n");
    ::chmod(path.c_str(), 0600);
    AccessCodes codes;
    std::string error;
    ASSERT_TRUE(codes.Load(path, error)) << error;
    EXPECT_EQ(codes.LevelOf("SAME"), 4);
    // The beginning of a code is not a match.
    EXPECT_EQ(codes.LevelOf("SAM"), 0);
}

TEST(AccessCodeFile, RefusedWhenOthersMayWriteOrMalformed)
{
    const std::string dir = TestEnvironment::MakeTempDir("codes");
    const std::string good = "SERVICE " + AccessCodes::HashCode("X", true) + "\n";
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        const char* message;
    };
    for (const Case& c :
         {Case{"group", good, 0664, "writable by group or others"},
          Case{"others", good, 0646, "writable by group or others"},
          Case{"level", "BOSS " + AccessCodes::HashCode("X", true) + "\n", 0644, "malformed line 1"},
          Case{"clear", "# header\nSERVICE PLAINTEXT\n", 0644, "malformed line 2"},
          Case{"empty", "# nothing\n", 0644, "holds no access code"}}) {
        const std::string path = dir + "/" + c.name;
        TestEnvironment::WriteFile(path, c.text);
        ::chmod(path.c_str(), c.mode);
        AccessCodes codes;
        std::string error;
        EXPECT_FALSE(codes.Load(path, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        // A refused file must leave no usable code behind, even where its text holds a valid hash
        // of X.
        EXPECT_EQ(codes.LevelOf("X"), 0);
    }
    AccessCodes codes;
    std::string error;
    EXPECT_FALSE(codes.Load(dir + "/missing", error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

TEST(AccessCodeFile, ChecksTheFileAndFoldersBehindLinks)
{
    namespace fs = std::filesystem;
    const std::string dir = TestEnvironment::MakeTempDir("code-links");
    const std::string good = "SERVICE " + AccessCodes::HashCode("X", true) + "\n";
    const std::string safe = dir + "/safe";
    TestEnvironment::WriteFile(safe, good);
    ::chmod(safe.c_str(), 0644);
    const std::string loose = dir + "/loose";
    TestEnvironment::WriteFile(loose, good);
    ::chmod(loose.c_str(), 0666);
    // The file in this folder has a good mode itself, but whoever may write to the folder can
    // replace the file, so the folder must count as well.
    const std::string open = dir + "/open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0777);
    TestEnvironment::WriteFile(open + "/codes", good);
    ::chmod((open + "/codes").c_str(), 0644);
    // With the sticky bit, users cannot remove or rename files of others, so this world-writable
    // folder is accepted.
    const std::string sticky = dir + "/sticky";
    fs::create_directory(sticky);
    ::chmod(sticky.c_str(), 01777);
    TestEnvironment::WriteFile(sticky + "/codes", good);
    ::chmod((sticky + "/codes").c_str(), 0644);
    ::mkfifo((dir + "/fifo").c_str(), 0644);
    // A link's own permissions say nothing about its target, so the verdict must come from the
    // file and folder it leads to.
    fs::create_symlink(safe, dir + "/to-safe");
    fs::create_symlink(loose, dir + "/to-loose");
    fs::create_symlink(open + "/codes", dir + "/to-open");

    struct Case {
        std::string path;
        const char* message; // nullptr: accepted
    };
    for (const Case& c : {Case{dir + "/to-safe", nullptr}, Case{sticky + "/codes", nullptr},
                          Case{dir + "/to-loose", "writable by group or others"},
                          Case{dir + "/fifo", "is not a regular file"}, // and is not waited on
                          Case{open + "/codes", "which users other than root and you may change"},
                          Case{dir + "/to-open", "which users other than root and you may change"}}) {
        AccessCodes codes;
        std::string error;
        const bool loaded = codes.Load(c.path, error);
        EXPECT_EQ(loaded, c.message == nullptr) << c.path << ": " << error;
        if (c.message)
            EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
        else
            EXPECT_EQ(codes.LevelOf("x"), 2) << c.path;
    }
}

TEST(AccessCodeFile, ScriptHashesAsTheProgramCompares)
{
    // The script and the program upper-case the same way: a-z only.
    const std::string dir = TestEnvironment::MakeTempDir("code-script");
    // C3 A9 is a small e with acute accent in UTF-8 and must pass through unchanged, giving G C3
    // A9 O. The second code contains a space, so everything after the level name belongs to the
    // code.
    TestEnvironment::WriteFile(dir + "/in", "FACTORY g\xC3\xA9o\nADMIN Zulu 1\n");
    const std::string command = std::string("python3 ") + TOVIK_SOURCE_DIR + "/scripts/make-access-codes < " +
                                dir + "/in > " + dir + "/codes";
    const ProcessResult made = RunShell(command);
    ASSERT_EQ(made.exitCode, 0) << command << ": " << made.err;
    ::chmod((dir + "/codes").c_str(), 0644);
    EXPECT_EQ(TestEnvironment::ReadFile(dir + "/codes").find("Zulu"), std::string::npos);
    AccessCodes codes;
    std::string error;
    ASSERT_TRUE(codes.Load(dir + "/codes", error)) << error;
    EXPECT_EQ(codes.LevelOf("G\xC3\xA9O"), 4);
    EXPECT_EQ(codes.LevelOf("G\xC3\x89O"), 0); // an upper-case letter outside a-z is another code
    EXPECT_EQ(codes.LevelOf("zulu 1"), 5);
}

namespace {

std::vector<int> LevelsOf(const std::string& path)
{
    AccessCodes codes;
    std::string error;
    // EXPECT, because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(codes.Load(path, error)) << error;
    std::vector<int> levels;
    for (const AccessCodes::Code& code : codes.Codes()) {
        levels.push_back(code.level);
        // $y$ is the crypt prefix of yescrypt, unlike the $6$ of the hashes made in these tests.
        EXPECT_TRUE(code.hash.starts_with("$y$")) << code.hash;
    }
    return levels;
}

struct ScriptRun {
    int status = -1;
    std::string out;
};

ScriptRun RunDemoCodes(const std::string& buildDir)
{
    // The output goes beside the build folder, not into it, so it does not become part of the tree
    // the script works on.
    const std::string out = buildDir + ".out";
    const std::string command = std::string("bash ") + TOVIK_SOURCE_DIR + "/scripts/demo-access-codes " +
                                buildDir + " > " + out + " 2>&1";
    // Braces evaluate their elements from left to right, so the script has finished before its
    // output is read; ordinary call arguments would not promise that order.
    return {RunShell(command).exitCode, TestEnvironment::ReadFile(out)};
}

} // namespace

TEST(AccessCodeFile, InstalledFileHoldsTheLevelsInOrder)
{
    // Working on a copy with a set mode keeps the permissions of the source tree out of the
    // result, so the contents decide.
    const std::string copy = TestEnvironment::MakeTempDir("installed") + "/access-codes";
    TestEnvironment::WriteFile(
        copy, TestEnvironment::ReadFile(std::string(TOVIK_SOURCE_DIR) + "/data/access-codes"));
    ::chmod(copy.c_str(), 0644);
    EXPECT_EQ(LevelsOf(copy), (std::vector<int>{2, 2, 2, 4, 5}));
}

// A build tree gets the demonstration codes that the script prints, once; a file of its
// own is left as it is, and a copy of the installed file is replaced.
TEST(AccessCodeFile, BuildTreeGetsTheDemonstrationCodesItPrints)
{
    const std::string build = TestEnvironment::MakeTempDir("demo-build");
    const std::string file = build + "/share/toviktool/access-codes";
    const ScriptRun first = RunDemoCodes(build);
    ASSERT_EQ(first.status, 0) << first.out;
    for (const char* line : {"SERVICE  DEMO-SERVICE", "FACTORY  DEMO-FACTORY", "ADMIN    DEMO-ADMIN"})
        EXPECT_NE(first.out.find(line), std::string::npos) << first.out;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    AccessCodes codes;
    std::string error;
    ASSERT_TRUE(codes.Load(file, error)) << error;
    EXPECT_EQ(codes.LevelOf("demo-service"), 2);
    EXPECT_EQ(codes.LevelOf("DEMO-FACTORY"), 4);
    EXPECT_EQ(codes.LevelOf("Demo-Admin"), 5);
    EXPECT_EQ(TestEnvironment::ReadFile(file).find("DEMO"), std::string::npos); // hashes only

    const std::string written = TestEnvironment::ReadFile(file);
    // The second run must print the same codes although it leaves the file alone.
    EXPECT_EQ(RunDemoCodes(build).out, first.out);
    EXPECT_EQ(TestEnvironment::ReadFile(file), written); // not made again (a new salt would show)

    const std::string own = "SERVICE " + AccessCodes::HashCode("MINE", true) + "\n";
    TestEnvironment::WriteFile(file, own);
    const ScriptRun kept = RunDemoCodes(build);
    EXPECT_EQ(kept.status, 0);
    EXPECT_NE(kept.out.find("not the demonstration codes"), std::string::npos) << kept.out;
    EXPECT_EQ(TestEnvironment::ReadFile(file), own);

    TestEnvironment::WriteFile(
        file, TestEnvironment::ReadFile(std::string(TOVIK_SOURCE_DIR) + "/data/access-codes"));
    EXPECT_NE(RunDemoCodes(build).out.find("DEMO-ADMIN"), std::string::npos);
    // Loads into the object that already holds codes from the first run; a refused load would stop
    // the test here.
    ASSERT_TRUE(codes.Load(file, error)) << error;
    EXPECT_EQ(codes.LevelOf("demo-admin"), 5);
}

// A umask of 002 leaves the user's own folders group-writable; that is safe when the
// group is the user's private group, and not when others share it.
TEST(AccessCodeFile, GroupWritableFolderOnlyOfTheUsersPrivateGroup)
{
    namespace fs = std::filesystem;
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    // getgrgid may return a static buffer that a later group lookup overwrites, so own must not be
    // read after getgrnam below.
    const group* own = ::getgrgid(user->pw_gid);
    if (!own || std::string(own->gr_name) != user->pw_name)
        GTEST_SKIP() << "the user has no private group";
    const std::string good = "SERVICE " + AccessCodes::HashCode("X", true) + "\n";
    const std::string folder = TestEnvironment::MakeTempDir("umask002") + "/share";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0775);
    // The file itself gets a strict mode, so only the group-writable folder can decide the result.
    TestEnvironment::WriteFile(folder + "/codes", good);
    ::chmod((folder + "/codes").c_str(), 0644);
    AccessCodes codes;
    std::string error;
    EXPECT_TRUE(codes.Load(folder + "/codes", error)) << error;

    // The same folder in a group that others share is refused (needs the right to chown).
    const group* shared = ::getgrnam("users");
    // An owner without privileges can give the folder only to a group they belong to. The skip
    // comes after the accepted case, which has been checked by then.
    if (!shared || ::chown(folder.c_str(), ::geteuid(), shared->gr_gid) != 0)
        GTEST_SKIP() << "cannot give the folder to a shared group";
    EXPECT_FALSE(codes.Load(folder + "/codes", error));
    EXPECT_NE(error.find("which users other than root and you may change"), std::string::npos) << error;
}
