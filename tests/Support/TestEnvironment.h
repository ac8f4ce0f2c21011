#pragma once

#include <string>
#include <vector>

namespace TestEnvironment {

// The private folder of this test process (exists for the whole run).
const std::string& Root();
// The folder of the running test, fresh for each test (the test main makes it): HOME;
// XDG_CONFIG_HOME is its config/, XDG_DATA_HOME its data/, TMPDIR its tmp/,
// XDG_RUNTIME_DIR its run/ (private), and the working directory its work/.
const std::string& TestFolder();
// Makes the folder and points the variables and the working directory at it.
void UseTestFolder(const std::string& folder);
// A fresh, empty folder below Root().
std::string MakeTempDir(const std::string& name);
// Reads a whole file; empty when it does not exist.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
// The names in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& dir);

} // namespace TestEnvironment
