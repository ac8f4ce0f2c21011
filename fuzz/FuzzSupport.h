#pragma once

// Shared pieces of the fuzz programs: a private folder for the files a parser reads,
// and the environment pointed at it, so that a fuzz run never touches the user's own
// settings, log or device folders.

#include <cstddef>
#include <cstdint>
#include <string>

namespace FuzzSupport {

// The folder of this fuzz process (made on first use, removed at exit). XDG_CONFIG_HOME,
// TMPDIR and XDG_RUNTIME_DIR point below it from then on.
const std::string& Folder();
// Writes the bytes to Folder()/name, replacing what was there; returns the path.
std::string WriteFile(const std::string& name, const uint8_t* data, size_t size);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

} // namespace FuzzSupport
