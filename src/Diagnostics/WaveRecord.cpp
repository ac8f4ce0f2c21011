#include "Diagnostics/WaveRecord.h"

#include "Scanner/Scanner.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::strerror(errno);
    std::string error;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
