#include "Diagnostics/WaveRecord.h"

#include "Base/FileWriter.h"
#include "Calibration/Scanner.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uint8_t kWaveSubCode = 128;
constexpr uint32_t kWaveParameter = 255;
} // namespace

ByteBuffer ReadWaveRecord(CScanner& scanner)
{
    ByteBuffer wave(kWaveRecordSize);
    scanner.VendorRead(kWaveSubCode, kWaveParameter, wave.Data(), wave.Size());
    return wave;
}

std::string WriteAtFileStart(const std::string& path, const uint8_t* data, size_t length)
{
    // Never through a link, never waiting on a FIFO, and only into a file of our own with
    // no other name: the name may lie in a folder that others can write.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::strerror(errno);
    std::string error;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !IsOwnSingleFile(st)) {
        error = !S_ISREG(st.st_mode)              ? "not a regular file"
                : st.st_uid != ::geteuid()        ? "the file belongs to another user"
                                                  : "the file has other names (hard links)";
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "another program is writing the file" : std::strerror(errno);
    } else {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pwrite(fd, data + done, length - done, off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? std::strerror(errno) : "nothing was written";
                break;
            }
            done += size_t(n);
        }
    }
    if (::close(fd) != 0 && error.empty())
        error = std::strerror(errno);
    return error;
}
