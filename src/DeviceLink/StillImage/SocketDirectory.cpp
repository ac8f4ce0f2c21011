#include "DeviceLink/StillImage/SocketDirectory.h"

#include "Base/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SocketProtocol {

namespace {

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

bool OwnedByUsOrRoot(const struct stat& st)
{
    return st.st_uid == ::getuid() || st.st_uid == 0;
}

// One folder on the way to the device directory: held by us or root, and not open to
// others unless sticky. A link must be held by us or root, and so must what it names.
bool CheckAncestor(const std::string& path, std::string& error)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        error = "cannot read the folder " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        if (!OwnedByUsOrRoot(st)) {
            error = "the folder " + path + " is a link that belongs to another user (uid " +
                    std::to_string(st.st_uid) + "); refusing to use it";
            return false;
        }
        if (::stat(path.c_str(), &st) != 0) {
            error = "cannot read the folder " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        error = path + " is not a directory";
        return false;
    }
    if (!OwnedByUsOrRoot(st)) {
        error = "the folder " + path + " belongs to another user (uid " + std::to_string(st.st_uid) +
                "); refusing to use a device directory in it";
        return false;
    }
    if (!Paths::WritableByOwnerOnly(st) && !(st.st_mode & S_ISVTX)) {
        error = "the folder " + path + " is writable by other users without the sticky bit (mode " +
                ModeText(st.st_mode) + "); refusing to use a device directory in it";
        return false;
    }
    return true;
}

// The folders above the directory, from the root down ("/", "/tmp", "/tmp/a" for
// "/tmp/a/devices"); a relative path starts at ".".
std::vector<std::string> Ancestors(const std::string& directory)
{
    std::vector<std::string> paths;
    std::string path = directory;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t at = path[0] == '/' ? 1 : 0;
    if (at == 0)
        paths.push_back(".");
    else
        paths.push_back("/");
    for (;;) {
        const size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            break;
        if (slash > at)
            paths.push_back(path.substr(0, slash));
        at = slash + 1;
    }
    return paths;
}

bool CheckFinal(const std::string& directory, std::string& error)
{
    struct stat st {};
    if (::lstat(directory.c_str(), &st) != 0) {
        error = errno == ENOENT ? "the device directory " + directory + " does not exist"
                                : "cannot read the device directory " + directory + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "the device directory " + directory + " is not a directory";
        return false;
    }
    if (!OwnedByUsOrRoot(st)) {
        error = "the device directory " + directory + " belongs to another user (uid " +
                std::to_string(st.st_uid) + "); refusing to use it";
        return false;
    }
    if (!Paths::WritableByOwnerOnly(st)) {
        error = "the device directory " + directory + " is writable by other users (mode " + ModeText(st.st_mode) +
                "); refusing to use it";
        return false;
    }
    return true;
}

} // namespace

bool CheckPrivateDirectory(const std::string& directory, std::string& error)
{
    if (directory.empty()) {
        error = "the device directory is empty";
        return false;
    }
    struct stat st {};
    if (::lstat(directory.c_str(), &st) != 0 && errno == ENOENT) {
        error = "the device directory " + directory + " does not exist";
        return false;
    }
    for (const std::string& ancestor : Ancestors(directory))
        if (!CheckAncestor(ancestor, error))
            return false;
    return CheckFinal(directory, error);
}

bool PreparePrivateDirectory(const std::string& directory, std::string& error)
{
    if (directory.empty()) {
        error = "the device directory is empty";
        return false;
    }
    std::vector<std::string> paths = Ancestors(directory);
    paths.push_back(directory);
    for (size_t i = 0; i < paths.size(); ++i) {
        struct stat st {};
        if (::lstat(paths[i].c_str(), &st) != 0) {
            if (errno != ENOENT || (::mkdir(paths[i].c_str(), 0700) != 0 && errno != EEXIST)) {
                error = "cannot create the device directory " + directory + " (at " + paths[i] +
                        "): " + std::strerror(errno);
                return false;
            }
        }
        if (i + 1 < paths.size() && !CheckAncestor(paths[i], error))
            return false;
    }
    return CheckFinal(directory, error);
}

} // namespace SocketProtocol
