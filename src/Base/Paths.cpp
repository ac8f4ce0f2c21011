#include "Base/Paths.h"

#include "Base/Log.h"
#include "Base/SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::mutex g_nameMutex;
std::string g_programName;

std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return (value && *value) ? std::string(value) : fallback;
}

// $HOME, or the home folder of the password database; empty when neither is known
// (never a shared folder such as /tmp, where another user could plant settings).
std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    passwd entry{};
    std::vector<char> buffer;
    if (PasswordEntry(::getuid(), entry, buffer) && entry.pw_dir && entry.pw_dir[0] == '/')
        return entry.pw_dir;
    return {};
}

// The folder for files of fixed names in folder (FolderRules::OwnFolderIn), with its
// trailing '/'. A private folder that cannot be used is said once per folder, on standard
// error and in the log; its name is kept, so that the writes fail naming it.
std::string OwnFolder(const std::string& folder, const char* which)
{
    std::string error;
    std::string own = FolderRules::OwnFolderIn(folder, error);
    if (!error.empty()) {
        static std::mutex mutex;
        static std::set<std::string> said;
        std::lock_guard lock(mutex);
        if (said.insert(own).second) {
            const std::string text =
                std::string("The ") + which + " folder " + folder +
                " is shared with other users, and the private folder in it cannot be used: " + error + "\n";
            std::fputs(text.c_str(), stderr);
            LogPrintf("%s", text.c_str());
        }
    }
    if (own.back() != '/')
        own.push_back('/');
    return own;
}

} // namespace

namespace Paths {

void SetProgramName(const std::string& name)
{
    std::lock_guard lock(g_nameMutex);
    g_programName = name;
}

std::string ProgramName()
{
    {
        std::lock_guard lock(g_nameMutex);
        if (!g_programName.empty())
            return g_programName;
    }
    return fs::path(ModulePath()).stem().string();
}

std::string ModulePath()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string ModuleDirectory()
{
    return fs::path(ModulePath()).parent_path().string();
}

std::string TempDirectory()
{
    return OwnFolder(EnvOr("TMPDIR", "/tmp"), "temporary");
}

std::string CurrentFolder()
{
    const std::string folder = OwnFolder(".", "current");
    return folder == "./" ? std::string() : folder;
}

std::string ConfigDirectory()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/Norvale/Tovik-ServiceTool";
    const std::string home = HomeDirectory();
    return home.empty() ? std::string() : home + "/.config/Norvale/Tovik-ServiceTool";
}

std::string SettingsFile()
{
    const std::string directory = ConfigDirectory();
    return directory.empty() ? std::string() : directory + "/" + ProgramName() + ".toml";
}

std::string DataDirectory()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::string(data) + "/Norvale/Tovik-ServiceTool";
    const std::string home = HomeDirectory();
    return home.empty() ? std::string() : home + "/.local/share/Norvale/Tovik-ServiceTool";
}

std::string ShareDirectory()
{
    return fs::path(ModulePath()).parent_path().parent_path().string() + "/share";
}

std::string KeyFilePath()
{
    return ModuleDirectory() + "/" + ProgramName() + ".KEY";
}

std::string DefaultDeviceDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/tovik/devices";
    return "/tmp/tovik-" + std::to_string(getuid()) + "/devices";
}

} // namespace Paths
