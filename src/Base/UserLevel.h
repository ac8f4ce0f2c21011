#pragma once

#include "Base/AccessCodes.h"

#include <functional>
#include <optional>
#include <string>

// The user level of the run: 0 none, 2 SERVICE, 4 FACTORY, 5 ADMIN.

// Asks the user for an access code (the Password dialog); nothing when the user gave up.
using PasswordPrompt = std::function<std::optional<std::string>()>;

// Tries the sources of an access code one after another: the first line of the key
// file, the profile value "Key" of "General", then the prompt, repeated until a code
// matches or the user gives up. The first match is logged as "User = <LEVEL>" and
// returned; 0 when the user gave up.
int SettleUserLevel(const AccessCodes& codes, const std::string& keyFilePath, const PasswordPrompt& prompt);

// The first line of a text file without its line end (LF or CR LF); nothing when the
// file cannot be opened.
std::optional<std::string> ReadKeyFileLine(const std::string& path);
