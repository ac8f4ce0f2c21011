#include "Base/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <grp.h>
#include <pwd.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::mutex g_nameMutex;
std::string g_programName;

std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return (value && *value) ? std::string(value) : fallback;
}

// The password entry of a uid (the reentrant call: several threads look folders up).
bool PasswordEntry(uid_t uid, passwd& entry, std::vector<char>& buffer)
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.assign(size_t(size > 0 ? size : 16384), 0);
    passwd* found = nullptr;
    return ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

// $HOME, or the home folder of the password database; empty when neither is known
// (never a shared folder such as /tmp, where another user could plant settings).
std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    passwd entry {};
    std::vector<char> buffer;
    if (PasswordEntry(::getuid(), entry, buffer) && entry.pw_dir && entry.pw_dir[0] == '/')
        return entry.pw_dir;
    return {};
}

// A group write bit lets nobody else in when the group is the user's own private group.
bool PrivateGroupOfUser(gid_t gid)
{
    passwd user {};
    std::vector<char> userBuffer;
    if (!PasswordEntry(::geteuid(), user, userBuffer) || user.pw_gid != gid)
        return false;
    const std::string userName = user.pw_name;
    const long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    group entry {};
    group* g = nullptr;
    // A large group does not fit the suggested size: then it is not a private group.
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &g) != 0 || !g || userName != g->gr_name)
        return false;
    for (char** member = g->gr_mem; member && *member; ++member)
        if (userName != *member)
            return false;
    return true;
}

} // namespace

namespace Paths {

bool WritableByOwnerOnly(const struct stat& st)
{
    if (st.st_mode & S_IWOTH)
        return false;
    return (st.st_mode & S_IWGRP) == 0 || (st.st_uid == ::geteuid() && PrivateGroupOfUser(st.st_gid));
}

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
    std::string dir = EnvOr("TMPDIR", "/tmp");
    if (dir.back() != '/')
        dir.push_back('/');
    return dir;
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

bool MakeDirectories(const std::string& path, unsigned mode)
{
    // Every folder this call creates gets the mode, so that a private folder below /tmp
    // does not sit in a parent that others can read or that the umask left open.
    fs::path partial;
    for (const fs::path& part : fs::path(path)) {
        partial /= part;
        if (partial == partial.root_path())
            continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace Paths
