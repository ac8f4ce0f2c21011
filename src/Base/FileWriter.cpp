#include "Base/FileWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsOwnSingleFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

FileWriter::~FileWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileWriter::Open(const std::string& path, unsigned mode, bool truncate)
{
    if (m_fd >= 0)
        Close();
    m_error = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode_t(mode));
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !IsOwnSingleFile(st)) {
        m_error = !S_ISREG(st.st_mode) ? EINVAL : st.st_uid != ::geteuid() ? EPERM : EMLINK;
        ::close(fd);
        return false;
    }
    // Truncated only once it is known to be the user's own regular file.
    if ((truncate && ::ftruncate(fd, 0) != 0) || ::fcntl(fd, F_SETFL, 0) != 0) {
        m_error = errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool FileWriter::Write(const void* data, size_t length)
{
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(m_fd, p + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

long long FileWriter::Position() const
{
    return m_fd < 0 ? -1 : (long long)::lseek(m_fd, 0, SEEK_CUR);
}

bool FileWriter::SeekToEnd()
{
    if (m_fd < 0 || ::lseek(m_fd, 0, SEEK_END) < 0) {
        m_error = m_fd < 0 ? EBADF : errno;
        return false;
    }
    return true;
}

bool FileWriter::Close()
{
    if (m_fd < 0)
        return false;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

std::string FileWriter::ErrorText() const
{
    return std::strerror(m_error);
}
