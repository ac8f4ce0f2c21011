/*
 * Opens, reads, writes and locks files in place, and replaces files whole through a temporary one,
 * on POSIX descriptors. The FileRules functions judge a stat result and supply the write loop that
 * both classes share. OwnFile judges the descriptor it has already opened, so the file checked is
 * the file used. FileReplacement looks at the name first, then writes a new file that Commit
 * renames over it: Begin, writes, Commit, with Discard to drop it before that. Failures go through
 * Fail, which stores the errno value and a reason and returns false.
 */
#include "Bytes/OwnFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

std::string SystemText(int error)
{
    // Copied into a string at once, because a later strerror call may overwrite the text.
    return std::strerror(error);
}

std::string RandomSuffix()
{
    // sizeof counts the closing NUL, so 63 - 1 = 62 letters can be drawn, at index 0 to 61. Twelve
    // of them give about 3.2 * 10^21 names.
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string suffix;
    for (int i = 0; i < 12; ++i)
        suffix += kLetters[device() % (sizeof kLetters - 1)];
    return suffix;
}

// The errno value that stands for a refusal of RefusalOf.
int RefusalError(const struct stat& st)
{
    // The tests run in the order of RefusalOf, so the number and the text name the same cause.
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (st.st_uid != ::geteuid())
        return EPERM;
    // Only the link count is left as a cause here, so the caller must pass a status that was
    // really refused.
    return EMLINK;
}

} // namespace

namespace FileRules {

bool IsOwnSingleFile(const struct stat& st)
{
    // A second hard link would mean that writing here also changes the file under its other name.
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

bool OwnedByUserOrRoot(const struct stat& st)
{
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// The type is tested before the owner, so another user's folder is reported as a folder. A file
// that breaks no rule gives an empty text, which Fail would replace by the system's text.
std::string RefusalOf(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (S_ISDIR(st.st_mode))
        return "it is a folder, not a file";
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (st.st_uid != ::geteuid())
        return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (st.st_nlink != 1)
        return "it has other names (hard links)";
    return {};
}

std::string FolderOf(const std::string& path)
{
    // "/home/a" gives "/home" and "a/b" gives "a". A trailing slash counts as the separator, so
    // "a/" gives "a".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool SyncFolder(const std::string& folder)
{
    // O_DIRECTORY makes the open fail when the name is not a folder.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool WriteAll(int fd, const void* data, size_t length, int& error)
{
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    // write may take only part of the run: if it takes 4 of 10 bytes, the next call starts at p +
    // 4 with 6 left. A length of 0 succeeds without a call.
    while (done < length) {
        const ssize_t n = ::write(fd, p + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 leaves errno unset, so ENOSPC is supplied. Retrying it could
            // loop forever.
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

} // namespace FileRules

// ---- OwnFile

OwnFile::~OwnFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

OwnFile::OwnFile(OwnFile&& other) noexcept
    : m_fd(other.m_fd), m_error(other.m_error), m_reason(std::move(other.m_reason))
{
    // The descriptor now has one owner; otherwise both destructors would close the same number.
    other.m_fd = -1;
}

OwnFile& OwnFile::operator=(OwnFile&& other) noexcept
{
    // Without this test a self-assignment would close the descriptor and then keep its stale
    // number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_error = other.m_error;
        m_reason = std::move(other.m_reason);
        other.m_fd = -1;
    }
    return *this;
}

bool OwnFile::Fail(int error, std::string reason)
{
    m_error = error;
    m_reason = reason.empty() ? SystemText(error) : std::move(reason);
    return false;
}

// The descriptor stays in a local variable until every check has passed. A failure therefore
// leaves the object closed, with errno saved before close can change it.
bool OwnFile::Open(const std::string& path, Use use, unsigned mode)
{
    if (m_fd >= 0)
        Close();
    // Also wipes an error left by closing the earlier file, so that failure is not reported.
    m_error = 0;
    m_reason.clear();
    // O_NOCTTY keeps a terminal opened by name from becoming the controlling one, and O_CLOEXEC
    // keeps the descriptor out of programs started by exec.
    int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (use != Use::Read)
        flags |= O_NOFOLLOW;
    switch (use) {
    case Use::Read:
    case Use::ReadOwn:
        flags |= O_RDONLY;
        break;
    case Use::Write:
    case Use::KeepRest:
        // O_TRUNC is left out on purpose: it would empty the file before fstat has shown whose it
        // is.
        flags |= O_WRONLY | O_CREAT;
        break;
    case Use::Append:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    case Use::Lock:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    const int fd = ::open(path.c_str(), flags, mode_t(mode));
    if (fd < 0) {
        const int error = errno;
        // With O_NOFOLLOW, ELOOP is reported as a link at the name. For Use::Read it means that
        // too many links were followed, and the system's text is kept.
        return Fail(error, error == ELOOP && (flags & O_NOFOLLOW) ? "it is a symbolic link" : std::string());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(error);
    }
    // Read: any regular file; ReadOwn: one of ours; in place: ours alone.
    const bool taken = use == Use::Read      ? S_ISREG(st.st_mode)
                       : use == Use::ReadOwn ? S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
                                             : FileRules::IsOwnSingleFile(st);
    if (!taken) {
        ::close(fd);
        return Fail(RefusalError(st), FileRules::RefusalOf(st));
    }
    // Truncated only once it is known to be the user's own regular file; blocking again
    // from here on (a regular file never blocks for long).
    const int status = ::fcntl(fd, F_GETFL);
    // Clearing just the one bit keeps the other status flags, such as O_APPEND.
    if ((use == Use::Write && ::ftruncate(fd, 0) != 0) || status < 0 ||
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(error);
    }
    m_fd = fd;
    return true;
}

bool OwnFile::Write(const void* data, size_t length)
{
    if (m_fd < 0)
        return Fail(EBADF);
    int error = 0;
    // Fail runs only when WriteAll returned false and has set error.
    return FileRules::WriteAll(m_fd, data, length, error) || Fail(error);
}

// A failure part way leaves the bytes read so far in the string, so look at the result before
// using them.
bool OwnFile::ReadAll(std::string& bytes, uint64_t maxBytes)
{
    bytes.clear();
    if (m_fd < 0)
        return Fail(EBADF);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return Fail(errno);
    const auto tooLarge = [&] {
        return Fail(EFBIG, "it holds more than " + std::to_string(maxBytes) + " bytes");
    };
    // A file of exactly maxBytes passes. Testing before reserve also keeps a huge file from
    // causing a huge allocation.
    if (uint64_t(st.st_size) > maxBytes)
        return tooLarge();
    bytes.reserve(size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(errno);
        if (n == 0)
            return true;
        // Tested again for each piece, as the size from fstat may be out of date by now.
        if (bytes.size() + size_t(n) > maxBytes)
            return tooLarge(); // it grew while it was read
        bytes.append(buffer, size_t(n));
    }
}

bool OwnFile::Stat(struct stat& st)
{
    if (m_fd < 0)
        return Fail(EBADF);
    return ::fstat(m_fd, &st) == 0 || Fail(errno);
}

bool OwnFile::TryLock()
{
    if (m_fd < 0)
        return Fail(EBADF);
    for (;;) {
        // A flock lock belongs to the open file, so closing the last descriptor for it releases
        // the lock too.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EINTR)
            return Fail(errno, errno == EWOULDBLOCK ? "another program is writing it" : std::string());
    }
}

bool OwnFile::LockWithin(std::chrono::milliseconds timeout)
{
    // Looked at often at first (a record of the log waits a few milliseconds at most),
    // then every 5 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::chrono::microseconds pause(500);
    for (;;) {
        if (TryLock())
            return true;
        // Only a lock held elsewhere is worth waiting for; other errors end the wait. The deadline
        // is tested after a try, so a timeout of 0 still makes one attempt.
        if (m_error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        // The pauses run 500, 1000, 2000, 4000 and then 5000 microseconds.
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

bool OwnFile::Lock()
{
    if (m_fd < 0)
        return Fail(EBADF);
    for (;;) {
        // Without LOCK_NB the call sleeps until the lock is free; a signal can end that sleep
        // early, hence the loop.
        if (::flock(m_fd, LOCK_EX) == 0)
            return true;
        if (errno != EINTR)
            return Fail(errno);
    }
}

void OwnFile::Unlock()
{
    if (m_fd >= 0)
        ::flock(m_fd, LOCK_UN);
}

bool OwnFile::Close()
{
    if (m_fd < 0)
        return Fail(EBADF);
    const int fd = m_fd;
    // Forgotten before the close, so that a failed close is not repeated on a number that may
    // already belong to another file.
    m_fd = -1;
    return ::close(fd) == 0 || Fail(errno);
}

// ---- FileReplacement

FileReplacement::~FileReplacement()
{
    Discard();
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_temp(std::move(other.m_temp)),
      m_failed(other.m_failed), m_error(other.m_error), m_reason(std::move(other.m_reason))
{
    other.m_fd = -1;
    // A moved-from string may still hold text, and Discard would then unlink the file that the new
    // owner is writing.
    other.m_temp.clear();
}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept
{
    if (this != &other) {
        // Removes this object's own unfinished temporary file before its name is overwritten.
        Discard();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_temp = std::move(other.m_temp);
        m_failed = other.m_failed;
        m_error = other.m_error;
        m_reason = std::move(other.m_reason);
        other.m_fd = -1;
        other.m_temp.clear();
    }
    return *this;
}

bool FileReplacement::Fail(int error, std::string reason)
{
    // Stays set until the next Begin. A failed ReadAt or Stat sets it too, and so also makes
    // Commit refuse.
    m_failed = true;
    m_error = error;
    m_reason = reason.empty() ? SystemText(error) : std::move(reason);
    return false;
}

bool FileReplacement::Begin(const std::string& path, unsigned mode)
{
    Discard();
    m_path = path;
    m_failed = false;
    m_error = 0;
    m_reason.clear();
    if (path.empty())
        return Fail(ENOENT);
    if (path.back() == '/')
        return Fail(EISDIR, "it names a folder, not a file");

    // What the name holds now: nothing, or a file or link that may be replaced.
    bool keepMode = false;
    struct stat st {};
    // lstat describes a link itself and not its target, which is what the rename will replace. A
    // missing name (ENOENT) is fine.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!FileRules::OwnedByUserOrRoot(st))
            return Fail(EPERM, "it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
        if (S_ISDIR(st.st_mode))
            return Fail(EISDIR, "it is a folder, not a file");
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return Fail(EINVAL, "it is not a regular file (a device, a FIFO or a socket)");
        // The permission bits of a link are not carried over, so a file that replaces one gets
        // mode instead.
        keepMode = S_ISREG(st.st_mode);
    } else if (errno != ENOENT) {
        return Fail(errno);
    }

    const std::string folder = FileRules::FolderOf(path);
    const size_t slash = path.find_last_of('/');
    // Short enough for a name of the folder even when the file's own name is long.
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The same folder keeps the rename within one file system. With a base of 200 bytes the
        // name takes 1 + 200 + 1 + 12 + 5 = 219, under the usual limit of 255.
        std::string temp =
            (folder == "/" ? std::string("/") : folder + "/") + "." + base + "." + RandomSuffix() + ".part";
        // Readable too: a file assembled in place may move what it wrote (ReadAt).
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                              keepMode ? mode_t(0600) : mode_t(mode));
        if (fd < 0) {
            // The name is taken, so another suffix is drawn; O_EXCL guarantees that an existing
            // file is never opened here.
            if (errno == EEXIST)
                continue;
            return Fail(errno);
        }
        m_fd = fd;
        m_temp = std::move(temp);
        // fchmod is not reduced by the umask, so the old mode returns exactly: 0100644 & 07777
        // gives 0644. Until then the file is open to its owner alone (0600).
        if (keepMode && ::fchmod(fd, st.st_mode & 07777) != 0) {
            const int error = errno;
            Discard();
            return Fail(error);
        }
        return true;
    }
    return Fail(EEXIST, "no free temporary name in its folder");
}

bool FileReplacement::Write(const void* data, size_t length)
{
    if (m_fd < 0)
        return Fail(EBADF);
    // Returns without Fail, so the first error and its reason are kept.
    if (m_failed)
        return false;
    int error = 0;
    return FileRules::WriteAll(m_fd, data, length, error) || Fail(error);
}

bool FileReplacement::WriteAt(uint64_t offset, const void* data, size_t length)
{
    if (m_fd < 0)
        return Fail(EBADF);
    if (m_failed)
        return false;
    const auto* p = static_cast<const char*>(data);
    for (size_t done = 0; done < length;) {
        // pwrite leaves the file position alone, so a later Write continues where the last Write
        // ended.
        const ssize_t n = ::pwrite(m_fd, p + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail(n < 0 ? errno : ENOSPC);
        done += size_t(n);
    }
    return true;
}

bool FileReplacement::ReadAt(uint64_t offset, void* data, size_t length)
{
    if (m_fd < 0)
        return Fail(EBADF);
    auto* p = static_cast<char*>(data);
    for (size_t done = 0; done < length;) {
        const ssize_t n = ::pread(m_fd, p + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 is the end of the file, for which errno is not set.
        if (n <= 0)
            return Fail(n < 0 ? errno : EIO);
        done += size_t(n);
    }
    return true;
}

bool FileReplacement::Stat(struct stat& st)
{
    if (m_fd < 0)
        return Fail(EBADF);
    return ::fstat(m_fd, &st) == 0 || Fail(errno);
}

bool FileReplacement::Commit(Durability durability)
{
    // After an earlier failure the stored error is kept; EBADF is for a replacement that was never
    // begun or is already finished.
    if (m_fd < 0)
        return m_failed ? false : Fail(EBADF);
    if (m_failed) {
        // A write failed: the file is not whole, and the name keeps what it held.
        const int error = m_error;
        const std::string reason = m_reason;
        Discard();
        m_error = error;
        m_reason = reason;
        return false;
    }
    const bool durable = durability == Durability::Durable;
    // Synced before the rename, or a crash could leave the name pointing at a file whose data
    // never reached the disk.
    if (durable && ::fsync(m_fd) != 0) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    const int fd = m_fd;
    // Cleared first so that Discard does not close the descriptor again. m_temp is still set, so
    // Discard does remove the file when the close or the rename fails.
    m_fd = -1;
    if (::close(fd) != 0 || ::rename(m_temp.c_str(), m_path.c_str()) != 0) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    // The temporary name is gone after the rename; clearing it keeps the destructor from unlinking
    // whatever has that name later.
    m_temp.clear();
    // Some file systems cannot sync a folder; the file itself is synced and in place.
    if (durable)
        FileRules::SyncFolder(FileRules::FolderOf(m_path));
    return true;
}

// Can be called repeatedly, since each step clears what it released. The error fields are not
// touched, so Error and Reason still answer afterwards.
void FileReplacement::Discard() noexcept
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
