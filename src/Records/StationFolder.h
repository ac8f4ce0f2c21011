#pragma once

// Where the station file lives: the user's data folder, made private on first use.

#include <string>

namespace records {

// Paths::DataDirectory()/records.sqlite3. Throws RecordStoreError when no home folder is
// known.
std::string StationFilePath();

// Makes the folder and the folders above it that are missing (mode 0700 each) and checks
// them: every folder on the way belongs to the user or root and is a folder (a link only
// when it and what it names belong to the user or root), none that others may write
// unless it has the sticky bit (as /tmp), and the folder itself belongs to the user and
// only the user may write it. Throws RecordStoreError naming the folder at fault.
void PrepareStationFolder(const std::string& folder);

// The file itself, before it is opened: when it is missing it is made empty with mode
// 0600 (true); when it is there it must be a regular file of the user (not a link) that
// nobody else may write (false). Throws RecordStoreError otherwise.
bool PrepareStationFile(const std::string& path);

} // namespace records
