/*
 * Gives each test process one private folder, with numbered subfolders and whole-file reading and
 * writing below it.
 */
#include "Support/TestEnvironment.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace TestEnvironment {

const std::string& Root()
{
    // Created at the first call and then fixed, so later changes to TMPDIR do not move it. mkdtemp
    // replaces the X characters in place.
    static const std::string root = [] {
        std::string base = fs::temp_directory_path().string() + "/tovik-test-XXXXXX";
        if (!::mkdtemp(base.data()))
            throw std::runtime_error("cannot create the test folder");
        return base;
    }();
    return root;
}

std::string MakeTempDir(const std::string& name)
{
    static std::atomic<int> counter{0};
    // The counter keeps two calls with the same name apart, as in codes-1 and codes-2.
    const std::string dir = Root() + "/" + name + "-" + std::to_string(++counter);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& contents)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

} // namespace TestEnvironment
