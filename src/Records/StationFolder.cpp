#include "Records/StationFolder.h"

#include "Records/StationRecord.h"

#include "Base/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace records {

namespace {

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

bool OursOrRoot(const struct stat& st)
{
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

[[noreturn]] void Fail(const std::string& text)
{
    throw RecordStoreError(text);
}

// "/", "/a", "/a/b" for "/a/b" (a relative path starts at ".").
std::vector<std::string> Steps(const std::string& folder)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::vector<std::string> steps;
    size_t at = 0;
    if (path[0] == '/') {
        steps.push_back("/");
        at = 1;
    } else {
        steps.push_back(".");
    }
    for (;;) {
        const size_t slash = path.find('/', at);
        const std::string step = path.substr(0, slash);
        if (slash != at && !step.empty() && step != "/")
            steps.push_back(step);
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return steps;
}

void CheckStep(const std::string& path, bool last)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        Fail("cannot read the folder " + path + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) {
        if (!OursOrRoot(st))
            Fail("the folder " + path + " is a link of another user (uid " + std::to_string(st.st_uid) +
                 "); refusing to keep the station records there");
        if (::stat(path.c_str(), &st) != 0)
            Fail("cannot read the folder " + path + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode))
        Fail(path + " is not a folder; the station records need one there");
    if (last) {
        if (st.st_uid != ::geteuid())
            Fail("the folder " + path + " belongs to another user (uid " + std::to_string(st.st_uid) +
                 "); refusing to keep the station records there");
        if (!Paths::WritableByOwnerOnly(st))
            Fail("the folder " + path + " may be written by other users (mode " + ModeText(st.st_mode) +
                 "); refusing to keep the station records there");
        return;
    }
    if (!OursOrRoot(st))
        Fail("the folder " + path + " belongs to another user (uid " + std::to_string(st.st_uid) +
             "); refusing to keep the station records below it");
    if (!Paths::WritableByOwnerOnly(st) && !(st.st_mode & S_ISVTX))
        Fail("the folder " + path + " may be written by other users without the sticky bit (mode " +
             ModeText(st.st_mode) + "); refusing to keep the station records below it");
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
    if (folder.empty())
        Fail("the folder of the station records is empty");
    const std::vector<std::string> steps = Steps(folder);
    for (size_t i = 0; i < steps.size(); ++i) {
        struct stat st {};
        if (::lstat(steps[i].c_str(), &st) != 0) {
            if (errno != ENOENT || (::mkdir(steps[i].c_str(), 0700) != 0 && errno != EEXIST))
                Fail("cannot make the folder " + steps[i] + " for the station records: " + std::strerror(errno));
        }
        CheckStep(steps[i], i + 1 == steps.size());
    }
}

bool PrepareStationFile(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            Fail("cannot read the station records file " + path + ": " + std::strerror(errno));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return true;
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
        Fail("the station records file " + path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    if (!Paths::WritableByOwnerOnly(st))
        Fail("the station records file " + path + " may be written by other users (mode " + ModeText(st.st_mode) +
             "); refusing to use it");
    return false;
}

} // namespace records
