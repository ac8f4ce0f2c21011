#pragma once

#include <string>
#include <sys/stat.h>

// Where the program's files live on Linux: the temporary directory, the program
// file, the settings file, the shared data of the installation and the directory of
// still-image device sockets.
namespace Paths {

// The program name is the executable's file name without extension. The command
// line tool sets it to "toviktool" so that both share settings, log and key file.
void SetProgramName(const std::string& name);
std::string ProgramName();

// Full path of the running executable.
std::string ModulePath();
// Directory of the running executable, without a trailing '/'.
std::string ModuleDirectory();

// $TMPDIR, or /tmp, always with a trailing '/'.
std::string TempDirectory();

// $XDG_CONFIG_HOME/Norvale/Tovik-ServiceTool (default ~/.config/..., the home folder
// being $HOME or, when it is unset, the one of the password database). Empty when no
// home folder is known.
std::string ConfigDirectory();
// ConfigDirectory()/<program>.toml; empty when ConfigDirectory() is.
std::string SettingsFile();
// $XDG_DATA_HOME/Norvale/Tovik-ServiceTool (default ~/.local/share/..., the home folder
// found as for ConfigDirectory): the files the tools keep, such as the station records.
// Empty when no home folder is known.
std::string DataDirectory();

// <prefix>/share of the installation: the parent of the executable's directory + "/share".
std::string ShareDirectory();

// The key file beside the program: <module directory>/<program name>.KEY
std::string KeyFilePath();

// $XDG_RUNTIME_DIR/tovik/devices, or /tmp/tovik-$UID/devices when it is unset.
std::string DefaultDeviceDirectory();

// Creates the directory and its missing parents, each with the given mode (less the
// umask); folders that exist already are left as they are.
bool MakeDirectories(const std::string& path, unsigned mode = 0755);

// Nobody but its owner may write the file or folder: no other-write bit, and no
// group-write bit unless it is ours and its group is our private group (named like us,
// no other members), as a umask of 002 leaves on our files.
bool WritableByOwnerOnly(const struct stat& st);

} // namespace Paths
