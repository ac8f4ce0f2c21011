#include "cli/InputFile.h"

#include "cli/CliSupport.h"

#include "Base/SafeFile.h"
#include "Scanner/FlashMap.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Opens without waiting on a FIFO and checks what the name is (a regular file, at most
// maxBytes); returns the open file.
OwnFile OpenChecked(const std::string& path, uint64_t maxBytes, const std::string& what, uint64_t& size)
{
    OwnFile file;
    if (!file.Open(path, OwnFile::Use::Read)) {
        if (file.Error() == EISDIR || file.Error() == EINVAL)
            throw UsageError(what + " " + Quoted(path) + " is not a regular file" +
                             (file.Error() == EISDIR ? " (a folder)" : ""));
        throw UsageError("cannot open " + what + " " + Quoted(path) + ": " + file.Reason());
    }
    struct stat info {};
    if (!file.Stat(info))
        throw UsageError("cannot read " + what + " " + Quoted(path) + ": " + file.Reason());
    size = uint64_t(info.st_size);
    if (size > maxBytes)
        throw UsageError(what + " " + Quoted(path) + " holds " + std::to_string(size) +
                         " bytes, more than the " + std::to_string(maxBytes) +
                         " bytes that a file for the scanner's flash can hold");
    return file;
}

} // namespace

uint64_t FlashBytesFrom(uint32_t address)
{
    const CFlashMap map = CFlashMap::Standard();
    uint64_t bytes = 0;
    // An entry of size 0 ends the map.
    for (int32_t i = 0; map.Size(i) != 0; ++i) {
        const uint64_t start = map.Start(i);
        const uint64_t end = start + map.Size(i);
        // For an entry from 0x1000 to 0x2000, address 0x1800 adds 0x800 and address 0 adds all
        // 0x1000.
        if (address < end)
            bytes += end - std::max<uint64_t>(start, address);
    }
    // An address outside the entries gives 0, even when later entries were added up.
    return map.EntryContaining(address) < 0 ? 0 : bytes;
}

uint64_t MaxSrecordFileSize()
{
    // An S3 record of one data byte takes 18 characters with its line end; a file may
    // also hold header, count and termination lines. 32 characters a byte is ample.
    return FlashBytesFrom(0) * 32;
}

std::vector<uint8_t> ReadInputFile(const std::string& path, uint64_t maxBytes, const std::string& what)
{
    uint64_t size = 0;
    const OwnFile file = OpenChecked(path, maxBytes, what, size);
    const int fd = file.Fd();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    {
        size_t done = 0;
        // One byte more than the size: a file that grows meanwhile is noticed.
        uint8_t extra = 0;
        for (;;) {
            uint8_t* into = done < bytes.size() ? bytes.data() + done : &extra;
            const size_t want = done < bytes.size() ? bytes.size() - done : 1;
            const ssize_t n = ::read(fd, into, want);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw UsageError("cannot read " + what + " " + Quoted(path) + ": " + std::strerror(errno));
            }
            if (n == 0)
                break;
            if (done >= bytes.size())
                throw UsageError(what + " " + Quoted(path) + " grew while it was read");
            done += size_t(n);
        }
        if (done != bytes.size())
            throw UsageError(what + " " + Quoted(path) + " shrank while it was read");
    }
    return bytes;
}

void CheckInputFile(const std::string& path, uint64_t maxBytes, const std::string& what)
{
    uint64_t size = 0;
    OpenChecked(path, maxBytes, what, size);
}

} // namespace cli
