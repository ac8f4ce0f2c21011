#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The per-user settings: one TOML file per program, a table per section and the
// empty section at top level. Reads look at the file as it is now; a write replaces
// one value and keeps every other value of the file (read, change, write a
// temporary file, rename), under a lock that holds across threads and processes.
// A file that exists but cannot be read or parsed is left as it is: reads give
// nothing and writes fail.
namespace SettingsStore {

// Points the store at another file (tests); an empty path returns to the default.
void SetFile(const std::string& path);
std::string File();

// nothing when the value is missing or of another type
std::optional<int32_t> ReadInt(const std::string& section, const std::string& key);
std::optional<std::string> ReadString(const std::string& section, const std::string& key);
// The value of any type as the file writes it (0.5, nan, "text"), for a message about a
// value that is not what the setting takes; nothing when the key is missing.
std::optional<std::string> ReadAsText(const std::string& section, const std::string& key);

// false when the file could not be written; nothing in memory changes either way
bool WriteInt(const std::string& section, const std::string& key, int32_t value);
bool WriteString(const std::string& section, const std::string& key, const std::string& value);

} // namespace SettingsStore
