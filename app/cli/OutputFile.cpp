/*
 * Writes a command's output so that a regular file appears under its name only when it is whole.
 * Prepare decides between three routes: standard output, a device or FIFO opened directly, or a
 * temporary file beside the target. Write sends bytes to whichever descriptor was chosen, and
 * Commit syncs, closes and renames the temporary file. Discard, also run by the destructor and by
 * move assignment, closes and removes what was not committed. An open m_fd and a non-empty m_temp
 * mark what the object still has to clean up.
 */
#include "cli/OutputFile.h"

#include "cli/CliSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// "out.bin" gives ".", "/out.bin" gives "/" and "a/b/out.bin" gives "a/b".
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string RandomSuffix()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string suffix;
    // sizeof counts the closing NUL of kLetters, so one is taken off to keep it out of the name.
    for (int i = 0; i < 12; ++i)
        suffix += kLetters[device() % (sizeof kLetters - 1)];
    return suffix;
}

std::string Reason(int error)
{
    return std::strerror(error);
}

} // namespace

OutputFile OutputFile::Prepare(const std::string& path, const std::string& what, bool json, OutputTarget targetKind)
{
    OutputFile file;
    file.m_prepared = true;
    file.m_path = path;
    if (path == kStandardOutput) {
        if (targetKind == OutputTarget::NoStandardOutput)
            throw UsageError(what + " -: standard output carries the command's own text; give a file name "
                                    "(/dev/null to discard)");
        if (targetKind == OutputTarget::RegularFile)
            throw UsageError(what + " -: this file is written by name; give a file name");
        if (json)
            throw UsageError(what + " - writes the data to standard output, where --json writes its object: use "
                                    "one of them");
        file.m_stdout = true;
        return file;
    }
    if (path.empty())
        throw UsageError(what + " needs a file name");
    if (path.back() == '/')
        throw UsageError(what + " " + Quoted(path) + " names a folder, not a file");

    struct stat target {};
    // lstat looks at the link itself, not at what it points to, so that a link can be told from a
    // regular file below.
    if (::lstat(path.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode))
            throw UsageError(what + " " + Quoted(path) + " is a folder, not a file");
        // A device or FIFO is written as it is. Through a link only when the link is the
        // user's or root's (/dev/stdout, /dev/fd/N): any other link is replaced, never
        // followed.
        bool stream = S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode);
        struct stat followed {};
        // A link to a regular file, or a dangling one, leaves stream false. It then takes the
        // temporary-file route, where the rename replaces the link itself.
        if (S_ISLNK(target.st_mode) && (target.st_uid == ::geteuid() || target.st_uid == 0) &&
            ::stat(path.c_str(), &followed) == 0)
            stream = S_ISCHR(followed.st_mode) || S_ISFIFO(followed.st_mode);
        if (!stream && !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode))
            throw UsageError(what + " " + Quoted(path) + " is not a file (a block device or a socket)");
        if (stream) {
            if (targetKind == OutputTarget::RegularFile)
                throw UsageError(what + " " + Quoted(path) + " is a device or a FIFO; this file is written by "
                                        "name: give a regular file");
            // O_NONBLOCK: a FIFO that nobody reads fails at once instead of hanging.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                throw UsageError("cannot write " + Quoted(path) + ": " +
                                 (errno == ENXIO ? std::string("no program reads the FIFO") : Reason(errno)));
            // The path may have come to name something else between lstat and open, so the type is
            // checked again on the open descriptor. O_NONBLOCK is then taken off, so that a later
            // write waits for a slow reader instead of failing with EAGAIN.
            struct stat opened {};
            const int flags = ::fcntl(fd, F_GETFL);
            if (::fstat(fd, &opened) != 0 || !(S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode)) || flags < 0 ||
                ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                ::close(fd);
                throw UsageError("cannot write " + Quoted(path) + ": it changed while it was opened");
            }
            file.m_fd = fd;
            file.m_direct = true;
            return file;
        }
    } else if (errno != ENOENT) {
        // ENOENT is the normal case of a new file and goes on; a missing folder gives ENOENT too
        // and is reported by the folder check that follows.
        throw UsageError("cannot write " + Quoted(path) + ": " + Reason(errno));
    }

    const std::string folder = FolderOf(path);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0)
        throw UsageError("cannot write " + Quoted(path) + ": the folder " + Quoted(folder) + ": " + Reason(errno));
    if (!S_ISDIR(dir.st_mode))
        throw UsageError("cannot write " + Quoted(path) + ": " + Quoted(folder) + " is not a folder");

    const std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        // For "/tmp/a.bin" this is "/tmp/.a.bin.", twelve random characters and ".part". The root
        // folder is handled apart so that the name does not start with two slashes.
        std::string temp = (folder == "/" ? std::string("/") : folder + "/") + "." + base + "." + RandomSuffix() + ".part";
        // O_EXCL makes the open fail when the name exists, so no other file is overwritten. The
        // mode 0666 is cut down by the umask, as for an ordinary new file.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file.m_fd = fd;
            file.m_temp = std::move(temp);
            return file;
        }
        // Only a name already taken is worth another attempt with a new suffix; another error
        // would most likely come back.
        if (errno != EEXIST)
            throw UsageError("cannot write " + Quoted(path) + ": " + Reason(errno));
    }
    throw UsageError("cannot write " + Quoted(path) + ": no free temporary name in its folder");
}

std::string OutputFile::Name() const
{
    return m_stdout ? std::string("standard output") : Quoted(m_path);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_prepared(other.m_prepared), m_stdout(other.m_stdout), m_direct(other.m_direct), m_fd(other.m_fd),
      m_path(std::move(other.m_path)),
      m_temp(std::move(other.m_temp))
{
    // The source gives up the descriptor and the temporary name; otherwise its destructor would
    // close and delete the file that now belongs to this object. The clear is explicit because a
    // moved-from string has no specified content.
    other.m_prepared = false;
    other.m_fd = -1;
    other.m_temp.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    if (this != &other) {
        // What this object still held is closed and removed first, or its descriptor would leak
        // and its temporary file stay behind.
        Discard();
        m_prepared = other.m_prepared;
        m_stdout = other.m_stdout;
        m_direct = other.m_direct;
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_temp = std::move(other.m_temp);
        other.m_prepared = false;
        other.m_fd = -1;
        other.m_temp.clear();
    }
    return *this;
}

OutputFile::~OutputFile()
{
    Discard();
}

void OutputFile::Write(const uint8_t* data, size_t length)
{
    const int fd = m_stdout ? STDOUT_FILENO : m_fd;
    if (fd < 0)
        throw CliFailure(kExitFailed, "cannot write " + Quoted(m_path) + ": the file is not open");
    while (length > 0) {
        // write may take fewer bytes than asked, as a pipe often does: with 1000 to go and 400
        // taken, the next round sends the remaining 600. A length of 0 writes nothing and
        // succeeds.
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CliFailure(kExitFailed, "cannot write " + Quoted(m_stdout ? "standard output" : m_path) + ": " +
                                              Reason(errno));
        }
        data += n;
        length -= size_t(n);
    }
}

void OutputFile::Commit()
{
    if (m_stdout)
        return;
    // A second Commit of a file ends here, since the first one set m_fd to -1.
    if (m_fd < 0)
        throw CliFailure(kExitFailed, "cannot write " + Quoted(m_path) + ": the file is not open");
    if (m_direct) {
        // A device or FIFO has had every byte already; there is nothing to put in place.
        const int closed = ::close(m_fd);
        m_fd = -1;
        if (closed != 0)
            throw CliFailure(kExitFailed, "cannot write " + Quoted(m_path) + ": " + Reason(errno));
        return;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on a file with missing content.
    if (::fsync(m_fd) != 0) {
        // Discard calls close and unlink, which can change errno, so the cause is saved first.
        const int error = errno;
        Discard();
        throw CliFailure(kExitFailed, "cannot write " + Quoted(m_path) + ": " + Reason(error));
    }
    const int closed = ::close(m_fd);
    // Reset whether or not close succeeded, so that Discard does not close a number that may by
    // then belong to another file.
    m_fd = -1;
    // A late write error can show up at close, and then the rename is not tried, so the path keeps
    // its old content.
    if (closed != 0 || std::rename(m_temp.c_str(), m_path.c_str()) != 0) {
        const int error = errno;
        ::unlink(m_temp.c_str());
        m_temp.clear();
        throw CliFailure(kExitFailed, "cannot write " + Quoted(m_path) + ": " + Reason(error));
    }
    // The temporary name is gone after the rename; with m_temp empty, the destructor has nothing
    // to unlink.
    m_temp.clear();
}

// Can be called repeatedly, as both members are reset after use. For standard output m_fd stays
// -1, so that stream is not closed here.
void OutputFile::Discard() noexcept
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}

} // namespace cli
