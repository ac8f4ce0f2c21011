#pragma once

// The checks that keep a device directory of the socket protocol private: nobody but its
// owner (or root) may put a socket, or another folder, where a host looks for its devices.

#include <string>

namespace SocketProtocol {

// A device directory may be used when it is a directory owned by us (or root) that
// nobody else may write to, and every folder above it, from the root down, is owned by us
// or root and, when others may write to it, has the sticky bit (as /tmp has). Otherwise
// someone else could put another folder in its place.
//
// Checks an existing directory; false with a message (naming it) when it is missing or
// may not be used.
bool CheckPrivateDirectory(const std::string& directory, std::string& error);
// Creates what is missing of the path, one folder at a time with mode 0700, after
// checking each folder above it; nothing is created below a folder that fails the check.
bool PreparePrivateDirectory(const std::string& directory, std::string& error);

} // namespace SocketProtocol
