/*
 * Gives a test program a private folder tree and small file helpers. Root() creates one temporary
 * folder per process on first use, and MakeTempDir() puts numbered folders under it.
 * UseTestFolder() redirects the environment variables and working directory of the whole process,
 * and TestFolder() is empty until that has succeeded.
 */
#include "Support/TestEnvironment.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace TestEnvironment {

const std::string& Root()
{
    static const std::string root = [] {
        // mkdtemp overwrites the six X characters in place, so base then holds the real path.
        std::string base = fs::temp_directory_path().string() + "/tovik-test-XXXXXX";
        if (!::mkdtemp(base.data()))
            throw std::runtime_error("cannot create the test folder");
        return base;
    }();
    return root;
}

namespace {
std::string g_testFolder;
}

const std::string& TestFolder()
{
    return g_testFolder;
}

void UseTestFolder(const std::string& folder)
{
    for (const char* dir : {"/config", "/data", "/tmp", "/run", "/work"})
        fs::create_directories(folder + dir);
    ::chmod((folder + "/run").c_str(), 0700);
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
    ::setenv("HOME", folder.c_str(), 1);
    fs::current_path(folder + "/work");
    // Set last, because the folder calls above throw on failure and would leave the previous
    // value.
    g_testFolder = folder;
}

std::string MakeTempDir(const std::string& name)
{
    // One counter serves all names: "a" then "b" gives a-1 and b-2.
    static std::atomic<int> counter{0};
    const std::string dir = Root() + "/" + name + "-" + std::to_string(++counter);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const std::string& path, const std::string& contents)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

} // namespace TestEnvironment
