#pragma once

// The state file of the virtual scanner: JSON with the binary blocks as hexadecimal text;
// flash regions are stored only when they hold something other than erased bytes.
// Written as a temporary file of its own in the same folder (FileReplacement: a new file
// of a random name, so it is never a file or link that someone else put there), synced
// and renamed over the old one, so a crash mid-write leaves the previous file intact and
// writers in several processes never share a temporary file.

#include "VirtualScanner/DeviceState.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace StateFile {

// Tells one version of the file from another: every save makes a new file (a new
// inode), so a file that another process has written since is told apart.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = -1; // -1: no file
    int64_t modifiedNs = 0;
    bool operator==(const Identity&) const = default;
};

// The file as it is now (size -1 when it does not exist).
Identity Stat(const std::string& path);

// False when the file does not exist; throws std::runtime_error when it exists but
// cannot be read, is not a regular file or is not a valid state file. identity, when
// given, is set to the version read.
bool Load(const std::string& path, DeviceState& state, Identity* identity = nullptr);
// Throws std::runtime_error naming the file when it cannot be written. A new file is
// made readable by its user only; a replaced file keeps its mode. identity, when given,
// is set to the version written.
void Save(const std::string& path, const DeviceState& state, Identity* identity = nullptr);

} // namespace StateFile
