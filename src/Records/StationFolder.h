#pragma once

// Where the station file lives: the user's data folder, made private on first use.

#include <string>

namespace records {

// Paths::DataDirectory()/records.sqlite3. Throws RecordStoreError when no home folder is
// known.
std::string StationFilePath();

// Makes the folder and the folders above it that are missing (mode 0700 each) and checks
// them as every private folder of the tools is checked (FolderRules::PreparePrivate):
// every folder on the way the user's or root's and writable by nobody else unless it has
// the sticky bit, the folder itself not a link and writable by nobody else. Throws
// RecordStoreError naming the folder at fault.
void PrepareStationFolder(const std::string& folder);

// The file itself, before it is opened: when it is missing it is made empty with mode
// 0600; when it is there it must be a regular file of the user (not a link) that nobody
// else may write. Throws RecordStoreError otherwise.
void PrepareStationFile(const std::string& path);

} // namespace records
