#include "Base/Locale.h"
#include "Base/Paths.h"
#include "Base/SettingsStore.h"

#include "Support/ProcessRunner.h"
#include "Support/ScopedEnv.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

TEST(LocaleTest, PosixLocalesToLanguageIds)
{
    struct Case {
        const char* locale;
        uint16_t id;
    };
    for (const Case& c : {Case{"de_CH.UTF-8", 2055}, Case{"de_DE@euro", 1031}, Case{"fr_FR.ISO-8859-1", 1036},
                          Case{"ja_JP", 1041}, Case{"C", 1033}, Case{"POSIX", 1033}, Case{"C.UTF-8", 1033},
                          Case{"", 1033}, Case{"xx_YY", 1033}})
        EXPECT_EQ(Locale::LanguageIdOf(c.locale), c.id) << '"' << c.locale << '"';
    // names longer than any locale name fall back as unknown ones do
    for (size_t length : {150u, 156u, 157u, 400u})
        EXPECT_EQ(Locale::LanguageIdOf(std::string(length, 'x')), 1033) << length;
}

TEST(LocaleTest, UserLanguageFollowsLcAllThenLcMessagesThenLang)
{
    ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", nullptr);
    EXPECT_EQ(Locale::UserDefaultLanguageId(), 1033);
    ::setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(Locale::UserDefaultLanguageId(), 1036);
    ::setenv("LC_MESSAGES", "de_CH.UTF-8", 1);
    EXPECT_EQ(Locale::UserDefaultLanguageId(), 2055);
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(Locale::UserDefaultLanguageId(), 1033);
}

TEST(PathsTest, KeyFileTempDirectoryAndSettingsFile)
{
    EXPECT_EQ(Paths::KeyFilePath(), Paths::ModuleDirectory() + "/" + Paths::ProgramName() + ".KEY");
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp/x");
        EXPECT_EQ(Paths::TempDirectory(), "/var/tmp/x/");
        // /tmp is shared: the files of fixed names go to the user's private folder in it.
        ::setenv("TMPDIR", "", 1);
        EXPECT_EQ(Paths::TempDirectory(), "/tmp/toviktool-" + std::to_string(::geteuid()) + "/");
    }
    ScopedEnv config("XDG_CONFIG_HOME", "/c");
    Paths::SetProgramName("toviktool");
    EXPECT_EQ(Paths::SettingsFile(), "/c/Norvale/Tovik-ServiceTool/toviktool.toml");
    EXPECT_EQ(Paths::KeyFilePath(), Paths::ModuleDirectory() + "/toviktool.KEY");
    Paths::SetProgramName("");
}

// Without HOME and XDG_CONFIG_HOME the settings come from the home folder of the password
// database, never from a shared folder; with no home folder at all there is no settings
// file, and reads give the defaults.
TEST(PathsTest, SettingsHomeWithoutHome)
{
    ScopedEnv home("HOME", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    Paths::SetProgramName("toviktool");
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Paths::SettingsFile(),
              std::string(entry->pw_dir) + "/.config/Norvale/Tovik-ServiceTool/toviktool.toml");
    {
        ScopedEnv empty("HOME", "");
        EXPECT_EQ(Paths::SettingsFile(),
                  std::string(entry->pw_dir) + "/.config/Norvale/Tovik-ServiceTool/toviktool.toml");
    }
    Paths::SetProgramName("");

    if (::getuid() != 0)
        return; // a user without a password entry needs root to become
    const int child = ForkProcess(
        [] {
            // A uid that the password database does not know.
            if (::setuid(54321) != 0)
                return 3;
            const bool none = Paths::SettingsFile().empty() &&
                              !SettingsStore::ReadInt("General", "WRITELOG") &&
                              !SettingsStore::WriteInt("General", "WRITELOG", 1);
            return none ? 0 : 1;
        },
        "a process of an unknown uid");
    EXPECT_EQ(WaitProcess(child), 0);
}
