#include "Support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    const std::string& root = TestEnvironment::Root();
    for (const char* dir : {"/config", "/data", "/tmp", "/run", "/work"})
        std::filesystem::create_directories(root + dir);
    ::chmod((root + "/run").c_str(), 0700);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    std::filesystem::current_path(root + "/work");

    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!std::getenv("TOVIK_KEEP_TEST_FILES"))
        std::filesystem::remove_all(root);
    return result;
}
