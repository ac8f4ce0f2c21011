#pragma once

// The state file of the virtual scanner: JSON with the binary blocks as hexadecimal text;
// flash regions are stored only when they hold something other than erased bytes.
// Written as a temporary file in the same folder, synced and renamed over the old one,
// so a crash mid-write leaves the previous file intact.

#include "VirtualScanner/DeviceState.h"

#include <string>

namespace StateFile {

// False when the file does not exist; throws std::runtime_error when it exists but
// cannot be read or is not a valid state file.
bool Load(const std::string& path, DeviceState& state);
// Throws std::runtime_error when the file cannot be written.
void Save(const std::string& path, const DeviceState& state);

} // namespace StateFile
