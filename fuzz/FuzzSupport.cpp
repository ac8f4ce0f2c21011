/*
 * Gives a fuzz program one private folder and points the environment into it. WriteFile goes
 * through Folder, so whichever is called first creates the folder and sets the variables. Code
 * that read those variables earlier keeps the old paths.
 */
#include "FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace FuzzSupport {

namespace {

struct FolderOwner {
    std::string path;
    pid_t owner = ::getpid();

    FolderOwner()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tovik-fuzz-XXXXXX";
        // mkdtemp replaces the six X in place, so the pattern must be writable and holds the real
        // name afterwards.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make the fuzz folder in " + pattern);
        path = pattern;
        // The directories are made before the variables name them; the runtime one is then
        // narrowed to its owner.
        for (const char* dir : {"/config", "/tmp", "/run"})
            std::filesystem::create_directories(path + dir);
        ::chmod((path + "/run").c_str(), 0700);
        ::setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
        ::setenv("TMPDIR", (path + "/tmp").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (path + "/run").c_str(), 1);
    }
    ~FolderOwner()
    {
        // libFuzzer forks for some modes; only the process that made the folder removes it.
        if (::getpid() == owner) {
            // With an error_code a failed removal cannot throw out of the destructor.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

} // namespace

const std::string& Folder()
{
    static FolderOwner folder;
    return folder.path;
}

std::string WriteFile(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = Folder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    // A failed open or write shows up here; the stream's destructor would swallow it.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace FuzzSupport
