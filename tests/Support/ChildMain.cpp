/*
 * Lets the test program start itself again to run one registered function. Static entries fill a
 * map from name to function before main, the parent passes a single option built from the name,
 * and the restarted program looks that name up and takes the function's return value as its exit
 * status.
 */
#include "Support/ChildMain.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>

namespace {

constexpr const char* kOption = "--child-main=";

std::map<std::string, ChildFunction>& Registry()
{
    // Built on first use, because entries in other source files may register before this file's
    // own statics are constructed.
    static std::map<std::string, ChildFunction> registry;
    return registry;
}

} // namespace

ChildMainEntry::ChildMainEntry(const char* name, ChildFunction function)
{
    Registry()[name] = function;
}

std::string SelfProgram()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

std::vector<std::string> ChildArgs(const std::string& name)
{
    return {kOption + name};
}

bool RunChildMain(int argc, char** argv, int& exitCode)
{
    // The option must be the sole argument; anything else is left to the normal test run.
    if (argc != 2 || std::strncmp(argv[1], kOption, std::strlen(kOption)) != 0)
        return false;
    const auto it = Registry().find(argv[1] + std::strlen(kOption));
    if (it == Registry().end()) {
        std::fprintf(stderr, "%s: no child function %s\n", argv[0], argv[1]);
        exitCode = 125;
    } else {
        exitCode = it->second();
    }
    return true;
}
