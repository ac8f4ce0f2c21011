#pragma once

#include <string>

namespace TestEnvironment {

// The private folder of this test process (exists for the whole run).
const std::string& Root();
// A fresh, empty folder below Root().
std::string MakeTempDir(const std::string& name);
// Reads a whole file; empty when it does not exist.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);

} // namespace TestEnvironment
