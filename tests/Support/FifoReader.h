#pragma once

// The reading end of a FIFO, held open by a test and read only when asked: a writer
// finds a reader there (so its open does not fail), and one that takes nothing fills the
// pipe and then waits.

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~FifoReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Whether something came within the time.
    bool WaitForData(std::chrono::milliseconds timeout)
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, int(timeout.count())) > 0 && (p.revents & POLLIN);
    }
    // What has come so far.
    std::string Drain()
    {
        std::string got;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            got.append(buffer, size_t(n));
        return got;
    }

private:
    int m_fd;
};
