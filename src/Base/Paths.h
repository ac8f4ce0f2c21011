#pragma once

#include <string>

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

// The user's temporary folder, always with a trailing '/': $TMPDIR, or /tmp; when others
// may write it (as they may /tmp), the user's private folder in it, toviktool-<uid>
// (made 0700 and checked like the device directory), so that the files of fixed names
// (the log, the adjustment data file, the capture images) are never another user's.
std::string TempDirectory();
// The folder of the files of fixed names that go to the current folder (the capture's
// BMP images): empty for the current folder itself, or "toviktool-<uid>/" when others may
// write the current folder.
std::string CurrentFolder();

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

} // namespace Paths
