#include "VirtualScanner/StateFileLock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

StateFileLock::~StateFileLock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool StateFileLock::Open(const std::string& stateFile, std::string& error)
{
    const std::string path = stateFile + ".lock";
    // Never through a link: the lock file is ours to create.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    struct stat info {};
    // A lock file of another user (planted beside a state file in a shared folder) would
    // let that user hold the device for ever.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        const std::string reason = fd < 0                   ? std::strerror(errno)
                                   : !S_ISREG(info.st_mode) ? "not a regular file"
                                                            : "it belongs to another user";
        if (fd >= 0) {
            ::close(fd);
        }
        error = "virtual scanner: cannot use the state file \"" + stateFile + "\": its lock file \"" + path +
                "\" cannot be opened (" + reason + ")";
        return false;
    }
    m_fd = fd;
    return true;
}

bool StateFileLock::Lock(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void StateFileLock::Unlock()
{
    ::flock(m_fd, LOCK_UN);
}
