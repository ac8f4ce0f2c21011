/*
 * Writes files and streams after checking who else could interfere with them.
 * FolderRules::OwnFolderIn chooses a folder and records an unusable private one in g_refused;
 * FileWriter::Open looks there through RefusedFolderOf, then hands the work to a FileReplacement
 * or an OwnFile, depending on How. OutputStream serves character devices, FIFOs and standard
 * output, where a reader may stall. Both classes report a failure as false and keep an error
 * number and a text, while the folder checks fill an error string for the caller.
 */
#include "Base/SafeFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// The private folders that OwnFolderIn found unusable, with why: nothing is created in
// them (another user could read, replace or remove it there).
std::mutex g_refusedLock;
// The key is the folder as OwnFolderIn returns it, without a trailing slash; RefusedFolderOf must
// cut a path to the same spelling to find it.
std::map<std::string, std::string> g_refused;

} // namespace

// Why the folder of path is refused, or empty.
std::string FolderRules::RefusedFolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // A bare file name lies in the current folder itself, which is not recorded: the keys are
    // folders named toviktool-<uid>.
    if (slash == std::string::npos)
        return {};
    // "/tmp/toviktool-1000//a.log" is cut to "/tmp/toviktool-1000/" and then to
    // "/tmp/toviktool-1000", the recorded form.
    std::string folder = path.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::lock_guard lock(g_refusedLock);
    const auto it = g_refused.find(folder);
    return it == g_refused.end() ? std::string() : it->second;
}

// ---- FileWriter

FileWriter::~FileWriter()
{
    // Only Close commits a replacement, so a writer destroyed before that gives it up.
    Discard();
}

// The result is false in every case, so that callers can write "step || Fail(...)" and return the
// whole expression.
bool FileWriter::Fail(int error, const std::string& reason)
{
    m_error = error;
    m_reason = reason.empty() ? std::string(std::strerror(error)) : reason;
    return false;
}

bool FileWriter::Open(const std::string& path, How how, unsigned mode)
{
    Discard();
    m_how = how;
    m_error = 0;
    m_reason.clear();
    m_writeFailed = false;
    // Asked before either backend is touched, so nothing is created in a refused folder, and the
    // recorded text explains why.
    if (const std::string refused = FolderRules::RefusedFolderOf(path); !refused.empty())
        return Fail(EACCES, refused);
    if (how == How::Replace)
        return m_replacement.Begin(path, mode) || Fail(m_replacement.Error(), m_replacement.Reason());
    // Replace has returned above, so the last branch stands for appending.
    const OwnFile::Use use = how == How::InPlace    ? OwnFile::Use::Write
                             : how == How::KeepRest ? OwnFile::Use::KeepRest
                                                    : OwnFile::Use::Append;
    return m_file.Open(path, use, mode) || Fail(m_file.Error(), m_file.Reason());
}

bool FileWriter::IsOpen() const
{
    return m_how == How::Replace ? m_replacement.IsOpen() : m_file.IsOpen();
}

bool FileWriter::Write(const void* data, size_t length)
{
    // A run after a failed one would leave a hole: the file is not whole any more.
    if (m_writeFailed)
        return false;
    const bool written =
        m_how == How::Replace
            ? m_replacement.Write(data, length) || Fail(m_replacement.Error(), m_replacement.Reason())
            : m_file.Write(data, length) || Fail(m_file.Error(), m_file.Reason());
    // The failure sticks until the next Open. Later writes return false at once without calling
    // Fail, so they leave the recorded error as it is.
    m_writeFailed = !written;
    return written;
}

bool FileWriter::WriteAt(uint64_t offset, const void* data, size_t length)
{
    if (m_writeFailed)
        return false;
    // Writing at an offset is offered for a replacement only. The refusal does not set
    // m_writeFailed, so sequential writes to an in-place file can go on.
    if (m_how != How::Replace)
        return Fail(EBADF, {});
    m_writeFailed = !m_replacement.WriteAt(offset, data, length);
    return !m_writeFailed || Fail(m_replacement.Error(), m_replacement.Reason());
}

bool FileWriter::ReadAt(uint64_t offset, void* data, size_t length)
{
    if (m_how != How::Replace)
        return Fail(EBADF, {});
    return m_replacement.ReadAt(offset, data, length) || Fail(m_replacement.Error(), m_replacement.Reason());
}

long long FileWriter::Position() const
{
    const int fd = m_how == How::Replace ? m_replacement.Fd() : m_file.Fd();
    // -1 means that no file is open or that the descriptor cannot seek.
    return fd < 0 ? -1 : (long long)::lseek(fd, 0, SEEK_CUR);
}

bool FileWriter::SeekToEnd()
{
    const int fd = m_how == How::Replace ? m_replacement.Fd() : m_file.Fd();
    if (fd < 0)
        return Fail(EBADF, {});
    return ::lseek(fd, 0, SEEK_END) >= 0 || Fail(errno, {});
}

bool FileWriter::TryLock()
{
    if (m_how == How::Replace)
        return true; // a file of its own that nobody else has opened
    return m_file.TryLock() || Fail(m_file.Error(), m_file.Reason());
}

bool FileWriter::Close()
{
    if (m_how == How::Replace)
        return m_replacement.Commit(FileReplacement::Durability::Durable) ||
               Fail(m_replacement.Error(), m_replacement.Reason());
    if (!m_file.IsOpen())
        return Fail(EBADF, {});
    const bool closed = m_file.Close() || Fail(m_file.Error(), m_file.Reason());
    // A file that closes well after a failed write is still reported as failed. The successful
    // close does not touch m_error or m_reason.
    return closed && !m_writeFailed;
}

void FileWriter::Discard()
{
    m_replacement.Discard();
    if (m_file.IsOpen())
        m_file.Close();
}

std::string FileWriter::ErrorText() const
{
    return m_reason.empty() ? std::string(std::strerror(m_error)) : m_reason;
}

// ---- OutputStream

OutputStream::Kind OutputStream::KindOf(const std::string& path)
{
    struct stat named {};
    // Each lstat failure gives Missing, not just an absent name; the error number is not passed
    // on.
    if (::lstat(path.c_str(), &named) != 0)
        return Kind::Missing;
    if (S_ISDIR(named.st_mode))
        return Kind::Folder;
    if (S_ISCHR(named.st_mode) || S_ISFIFO(named.st_mode))
        return Kind::Stream;
    if (S_ISREG(named.st_mode))
        return Kind::File;
    // Sockets and block devices end here; only symbolic links go on.
    if (!S_ISLNK(named.st_mode))
        return Kind::Other;
    // A link is followed only when it is the user's or root's (/dev/stdout, /dev/fd/N) and
    // leads to a stream; any other link is replaced, never followed.
    struct stat followed {};
    if (!FileRules::OwnedByUserOrRoot(named) || ::stat(path.c_str(), &followed) != 0)
        return Kind::File;
    if (S_ISCHR(followed.st_mode) || S_ISFIFO(followed.st_mode))
        return Kind::Stream;
    // One of the program's own descriptors (standard output redirected to a file).
    const auto throughDescriptors = [](const std::string& name) {
        // rfind with position 0 looks at the start of the name only, which makes it a prefix test.
        return name.rfind("/proc/self/fd/", 0) == 0 || name.rfind("/dev/fd/", 0) == 0;
    };
    // readlink adds no terminating zero, hence the explicit length below. A target longer than the
    // buffer is cut, which does no harm because only its beginning is compared.
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    // Both names are needed. "/dev/stdout" normally has the target "/proc/self/fd/1", which
    // matches; for "/dev/fd/1" redirected to a file the target is that file's own name, and only
    // the path shows that a descriptor is meant.
    if (throughDescriptors(path) || (length > 0 && throughDescriptors(std::string(target, size_t(length)))))
        return Kind::Descriptor;
    return Kind::File;
}

OutputStream::~OutputStream()
{
    if (m_fd >= 0 && !m_borrowed)
        ::close(m_fd);
}

OutputStream::OutputStream(OutputStream&& other) noexcept
    : m_fd(other.m_fd), m_borrowed(other.m_borrowed), m_nonBlocking(other.m_nonBlocking),
      m_written(other.m_written), m_error(other.m_error), m_reason(std::move(other.m_reason))
{
    // The moved-from object must give up the descriptor, or its destructor would close it under
    // the new owner.
    other.m_fd = -1;
}

OutputStream& OutputStream::operator=(OutputStream&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_fd >= 0 && !m_borrowed)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_borrowed = other.m_borrowed;
        m_nonBlocking = other.m_nonBlocking;
        m_written = other.m_written;
        m_error = other.m_error;
        m_reason = std::move(other.m_reason);
        other.m_fd = -1;
    }
    return *this;
}

bool OutputStream::Fail(int error, std::string reason)
{
    m_error = error;
    m_reason = reason.empty() ? std::string(std::strerror(error)) : std::move(reason);
    return false;
}

bool OutputStream::Open(const std::string& path)
{
    if (m_fd >= 0 && !m_borrowed)
        ::close(m_fd);
    m_fd = -1;
    m_written = 0;
    struct stat named {};
    // The name is examined before it is opened, since opening a FIFO or a device can already have
    // an effect on the other side.
    if (::lstat(path.c_str(), &named) != 0)
        return Fail(errno);
    struct stat target = named;
    if (S_ISLNK(named.st_mode)) {
        if (!FileRules::OwnedByUserOrRoot(named))
            return Fail(EPERM, "it is a link that belongs to another user (uid " +
                                   std::to_string(named.st_uid) + ")");
        if (::stat(path.c_str(), &target) != 0)
            return Fail(errno);
    }
    const bool fifo = S_ISFIFO(target.st_mode);
    if (!fifo && !S_ISCHR(target.st_mode))
        return Fail(EINVAL, "it is not a character device or a FIFO");
    // Another user's FIFO in a shared folder is a planted name like a link: what went into
    // it would be theirs, and a reader that takes nothing would hold the command.
    if (!FileRules::OwnedByUserOrRoot(target))
        return Fail(EPERM, std::string(fifo ? "the FIFO" : "the device") + " belongs to another user (uid " +
                               std::to_string(target.st_uid) + ")");
    // O_NONBLOCK: a FIFO that nobody reads fails at once instead of hanging, and it stays
    // set, so that a reader that takes nothing never blocks a write.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved first because building the text may change it. ENXIO means a missing
        // reader only for a FIFO; for a device it keeps the system's text.
        const int error = errno;
        return Fail(error, error == ENXIO && fifo ? "no program reads the FIFO" : std::string());
    }
    // The checks above were made on a name, which may lead elsewhere by the time of the open.
    // Equal device and inode numbers tie their results to the descriptor that will be written.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != target.st_dev || opened.st_ino != target.st_ino) {
        ::close(fd);
        return Fail(EAGAIN, "it changed while it was opened");
    }
    m_fd = fd;
    m_borrowed = false;
    m_nonBlocking = true;
    return true;
}

void OutputStream::UseStandardOutput()
{
    if (m_fd >= 0 && !m_borrowed)
        ::close(m_fd);
    m_fd = STDOUT_FILENO;
    m_borrowed = true;
    m_written = 0;
    // Its flags belong to whoever shares it (the shell, a pipeline): not changed here.
    const int flags = ::fcntl(m_fd, F_GETFL);
    // Unreadable flags count as blocking: Write then polls before each write and keeps the pieces
    // small.
    m_nonBlocking = flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// A false result can leave part of the data written; m_written counts the bytes taken since the
// stream was opened. stopped may be empty, and is otherwise asked before each attempt.
bool OutputStream::Write(const void* data, size_t length, const std::function<bool()>& stopped,
                         std::chrono::milliseconds stallLimit)
{
    if (m_fd < 0)
        return Fail(EBADF);
    using Clock = std::chrono::steady_clock;
    // The longest single wait in poll, so that a stop request or the stall limit is noticed within
    // about a tenth of a second while the reader takes nothing.
    constexpr int kSliceMs = 100;
    // A blocking descriptor (standard output) is written after poll says it takes data,
    // at most the size that a pipe takes whole; a regular file takes any size at once.
    struct stat st {};
    const bool file = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
    // With a PIPE_BUF of 4096, 10000 bytes to a blocking pipe go out as 4096, 4096 and 1808, with
    // a poll and a look at stopped before each.
    const size_t piece = m_nonBlocking || file ? length : size_t(PIPE_BUF);
    const auto* p = static_cast<const uint8_t*>(data);
    // The stall time starts anew with each call, so pauses between two calls do not count.
    auto lastProgress = Clock::now();
    size_t done = 0;
    while (done < length) {
        if (stopped && stopped())
            return Fail(ECANCELED, "stopped");
        bool ready = m_nonBlocking || file;
        if (!ready) {
            pollfd wait{m_fd, POLLOUT, 0};
            const int polled = ::poll(&wait, 1, kSliceMs);
            if (polled < 0 && errno != EINTR)
                return Fail(errno);
            // poll also returns above zero for an error or a hang-up; the write that follows then
            // fetches the real error. A time-out or a signal leaves ready false and goes on to the
            // stall test.
            ready = polled > 0;
        }
        if (ready) {
            const ssize_t n = ::write(m_fd, p + done, std::min(piece, length - done));
            if (n > 0) {
                done += size_t(n);
                m_written += uint64_t(n);
                lastProgress = Clock::now();
                continue;
            }
            // Nothing taken and no error would repeat without end, so it is treated as a full
            // device.
            if (n == 0)
                return Fail(ENOSPC);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return Fail(errno);
            // The descriptor is full for now. The wait keeps the loop from spinning, and its
            // result is not needed because the next round simply tries the write again.
            pollfd wait{m_fd, POLLOUT, 0};
            if (::poll(&wait, 1, kSliceMs) < 0 && errno != EINTR)
                return Fail(errno);
        }
        // A limit of zero or less means waiting without end. Every accepted byte restarts the
        // time: with a limit of 5 s, a reader that takes something every 4 s is never cut off. The
        // message drops fractions, so 1500 ms reads as "1 s".
        if (stallLimit.count() > 0 && Clock::now() - lastProgress >= stallLimit)
            return Fail(
                ETIMEDOUT,
                "the program that reads it took nothing for " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stallLimit).count()) +
                    " s");
    }
    return true;
}

bool OutputStream::Close()
{
    if (m_fd < 0)
        return Fail(EBADF);
    const int fd = m_fd;
    // Cleared before the close, so that even a failed close is not repeated: Linux has released
    // the number by then, and another thread may already have it for a new file.
    m_fd = -1;
    if (m_borrowed)
        return true;
    return ::close(fd) == 0 || Fail(errno);
}

// The strings of entry point into buffer, so the caller must keep buffer alive and unchanged while
// it uses them.
bool PasswordEntry(uid_t uid, passwd& entry, std::vector<char>& buffer)
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system suggests no size. The size is not raised afterwards: an
    // entry that does not fit gives false, as does an unknown user, for whom the call succeeds but
    // found stays null.
    buffer.assign(size_t(size > 0 ? size : 16384), 0);
    passwd* found = nullptr;
    return ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

// ---- FolderRules

namespace {

// A group write bit lets nobody else in when the group is the user's own private group.
bool PrivateGroupOfUser(gid_t gid)
{
    std::vector<char> userBuffer;
    passwd user{};
    // The group must be the primary group of the effective user and, further down, bear the user's
    // name: user "lab" with group "lab" can pass, group "users" cannot.
    if (!PasswordEntry(::geteuid(), user, userBuffer) || user.pw_gid != gid)
        return false;
    const std::string userName = user.pw_name;
    const long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    group entry{};
    group* g = nullptr;
    // A large group does not fit the suggested size: then it is not a private group.
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &g) != 0 || !g || userName != g->gr_name)
        return false;
    // An empty member list passes, and so does one that names just the user.
    for (char** member = g->gr_mem; member && *member; ++member)
        if (userName != *member)
            return false;
    return true;
}

// The folders above a folder, from the root down ("/", "/tmp", "/tmp/a" for
// "/tmp/a/devices"); a relative path starts at ".".
std::vector<std::string> Ancestors(const std::string& folder)
{
    std::vector<std::string> paths;
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // For an empty folder path[0] is the terminating zero, so it is handled as a relative path and
    // yields ".".
    size_t at = path[0] == '/' ? 1 : 0;
    paths.push_back(at == 0 ? "." : "/");
    for (;;) {
        const size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            break;
        // Skips empty parts and a leading "./": "/tmp//a/b" gives "/", "/tmp" and "/tmp//a", while
        // "./x/y" gives "." and "./x". The last part is never added, because the callers treat it
        // separately.
        if (slash > at && path.substr(0, slash) != ".")
            paths.push_back(path.substr(0, slash));
        at = slash + 1;
    }
    return paths;
}

// One folder on the way: held by the user or root, and not open to others unless sticky.
// A link must be held by the user or root, and so must what it names. tail ends the
// message of a folder that is not safe.
bool CheckOnTheWay(const std::string& path, const std::string& tail, std::string& error)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        error = "cannot read the folder " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        if (!FileRules::OwnedByUserOrRoot(st)) {
            error = "the folder " + path + " is a link that belongs to another user (uid " +
                    std::to_string(st.st_uid) + "); refusing to use it";
            return false;
        }
        // From here st describes what the link names, so the type, owner and mode tests below
        // judge the target and not the link.
        if (::stat(path.c_str(), &st) != 0) {
            error = "cannot read the folder " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        error = path + " is not a directory";
        return false;
    }
    if (!FileRules::OwnedByUserOrRoot(st)) {
        error = "the folder " + path + " belongs to another user (uid " + std::to_string(st.st_uid) + "); " +
                tail;
        return false;
    }
    // The sticky bit keeps others from renaming or removing entries that are not theirs, so mode
    // 1777 passes as a way through and 0777 does not.
    if (!FolderRules::WritableByOwnerOnly(st) && !(st.st_mode & S_ISVTX)) {
        error = "the folder " + path + " is writable by other users without the sticky bit (mode " +
                FolderRules::ModeText(st.st_mode) + "); " + tail;
        return false;
    }
    return true;
}

std::string InItTail(const std::string& what)
{
    return "refusing to use a " + what + " in it";
}

// Stricter than CheckOnTheWay: a link fails as "not a directory" because lstat does not follow it,
// and the sticky bit excuses nothing. /tmp with mode 1777 is accepted on the way but not as the
// final folder.
bool CheckFinal(const std::string& folder, const std::string& what, std::string& error)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        error = errno == ENOENT ? "the " + what + " " + folder + " does not exist"
                                : "cannot read the " + what + " " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "the " + what + " " + folder + " is not a directory";
        return false;
    }
    if (!FileRules::OwnedByUserOrRoot(st)) {
        error = "the " + what + " " + folder + " belongs to another user (uid " + std::to_string(st.st_uid) +
                "); refusing to use it";
        return false;
    }
    if (!FolderRules::WritableByOwnerOnly(st)) {
        error = "the " + what + " " + folder + " is writable by other users (mode " +
                FolderRules::ModeText(st.st_mode) + "); refusing to use it";
        return false;
    }
    return true;
}

} // namespace

namespace FolderRules {

std::string ModeText(mode_t mode)
{
    char text[8];
    // The mask drops the file type and keeps the set-id and sticky bits: a directory with st_mode
    // 041777 gives "1777".
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

bool WritableByOwnerOnly(const struct stat& st)
{
    if (st.st_mode & S_IWOTH)
        return false;
    // The user and group databases are read only when the group write bit is set. That bit is
    // excused only on a folder of the effective user, so a group-writable folder of root fails.
    return (st.st_mode & S_IWGRP) == 0 || (st.st_uid == ::geteuid() && PrivateGroupOfUser(st.st_gid));
}

bool CheckChain(const std::string& folder, std::string& error, std::string* unsafe)
{
    std::vector<std::string> paths = Ancestors(folder);
    std::string last = folder;
    while (last.size() > 1 && last.back() == '/')
        last.pop_back();
    // "/" and "." are already in the list as their own ancestor and are not added twice. Other
    // folders are appended, and the last one gets the same test as those above it, sticky
    // exception included.
    if (last != paths.back())
        paths.push_back(last);
    for (const std::string& path : paths) {
        // The walk goes from the top down and ends at the first failure, so unsafe receives the
        // uppermost folder that fails; it may be null.
        if (!CheckOnTheWay(path, "refusing to use what lies in it", error)) {
            if (unsafe)
                *unsafe = path;
            return false;
        }
    }
    return true;
}

bool CheckPrivate(const std::string& folder, const std::string& what, std::string& error)
{
    if (folder.empty()) {
        error = "the " + what + " is empty";
        return false;
    }
    struct stat st {};
    // Asked first so that a missing folder gets its own message. Other lstat errors are left to
    // the walk, which can name the ancestor that caused them.
    if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
        error = "the " + what + " " + folder + " does not exist";
        return false;
    }
    for (const std::string& ancestor : Ancestors(folder))
        if (!CheckOnTheWay(ancestor, InItTail(what), error))
            return false;
    return CheckFinal(folder, what, error);
}

bool PreparePrivate(const std::string& folder, const std::string& what, std::string& error)
{
    if (folder.empty()) {
        error = "the " + what + " is empty";
        return false;
    }
    std::vector<std::string> paths = Ancestors(folder);
    paths.push_back(folder);
    // Each ancestor is checked before the next level is created in it, so nothing is made below a
    // folder that fails. Existing folders keep their mode: one that is too open is refused, not
    // changed.
    for (size_t i = 0; i < paths.size(); ++i) {
        struct stat st {};
        if (::lstat(paths[i].c_str(), &st) != 0) {
            // EEXIST means that someone else created the folder between the two calls. That is
            // accepted here, since the checks that follow judge whatever now stands there.
            if (errno != ENOENT || (::mkdir(paths[i].c_str(), 0700) != 0 && errno != EEXIST)) {
                error = "cannot create the " + what + " " + folder + " (at " + paths[i] +
                        "): " + std::strerror(errno);
                return false;
            }
        }
        // The last entry is left to CheckFinal, whose rules are stricter.
        if (i + 1 < paths.size() && !CheckOnTheWay(paths[i], InItTail(what), error))
            return false;
    }
    return CheckFinal(folder, what, error);
}

std::string OwnFolderIn(const std::string& folder, std::string& error)
{
    // An empty error is how the caller tells a usable folder from a refused one, because the
    // private folder's name is returned in both cases.
    error.clear();
    std::string base = folder.empty() ? std::string(".") : folder;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    struct stat st {};
    // A folder that is missing or not a folder is left for the writes to report.
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || WritableByOwnerOnly(st))
        return base;
    // For user 1000, "/tmp/" with mode 1777 gives "/tmp/toviktool-1000", "/" gives
    // "/toviktool-1000", and an empty folder or "." gives the relative "toviktool-1000".
    const std::string name = "toviktool-" + std::to_string(::geteuid());
    const std::string own = base == "." ? name : base == "/" ? "/" + name : base + "/" + name;
    const bool usable = PreparePrivate(own, "private folder", error);
    // Taken after the disk work, so lookups do not wait for it. Each call renews the verdict: a
    // folder that has been put right is removed from the record and can be written again.
    std::lock_guard lock(g_refusedLock);
    if (usable)
        g_refused.erase(own);
    else
        g_refused[own] = error;
    return own;
}

} // namespace FolderRules
