#include "Records/StationFolder.h"

#include "Records/StationRecord.h"

#include "Base/Paths.h"
#include "Base/SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace records {

namespace {

[[noreturn]] void Fail(const std::string& text)
{
    throw RecordStoreError(text);
}

} // namespace

std::string StationFilePath()
{
    const std::string folder = Paths::DataDirectory();
    if (folder.empty())
        Fail("no home folder is known (HOME and XDG_DATA_HOME are unset and the password database has none): "
             "the station records have no place");
    return folder + "/records.sqlite3";
}

void PrepareStationFolder(const std::string& folder)
{
    std::string error;
    if (!FolderRules::PreparePrivate(folder, "folder of the station records", error))
        Fail(error);
}

void PrepareStationFile(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            Fail("cannot read the station records file " + path + ": " + std::strerror(errno));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        if (errno != EEXIST)
            Fail("cannot make the station records file " + path + ": " + std::strerror(errno));
        // Another program made it just now.
        if (::lstat(path.c_str(), &st) != 0)
            Fail("cannot read the station records file " + path + ": " + std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode))
        Fail("the station records file " + path + " is a link; refusing to follow it");
    if (!S_ISREG(st.st_mode))
        Fail("the station records file " + path + " is not a regular file");
    if (st.st_uid != ::geteuid())
        Fail("the station records file " + path + " belongs to another user (uid " +
             std::to_string(st.st_uid) + ")");
    if (!FolderRules::WritableByOwnerOnly(st))
        Fail("the station records file " + path + " may be written by other users (mode " +
             FolderRules::ModeText(st.st_mode) + "); refusing to use it");
}

} // namespace records
