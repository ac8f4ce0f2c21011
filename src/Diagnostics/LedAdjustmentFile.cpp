#include "Diagnostics/LedAdjustmentFile.h"

#include "Diagnostics/MonitorValues.h"
#include "Base/FileWriter.h"
#include "Base/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace LedAdjustmentFile {

namespace {

// The value line as a decimal number the way the C library reads one: leading blanks, a
// sign, digits up to the first other character; 0 when there is none.
long long DecimalValue(const std::string& line)
{
    return std::strtoll(line.c_str(), nullptr, 10);
}

} // namespace

std::string Path()
{
    return Paths::TempDirectory() + kFileName;
}

std::string Text(const AdjustmentData& data)
{
    std::string text;
    for (const MonitorValueInfo& info : MonitorValueTable())
        text += std::string(info.fileName) + "\n" + std::to_string(GetMonitorValue(data, info.value)) + "\n";
    return text;
}

bool Write(const std::string& path, const AdjustmentData& data, std::string& error)
{
    FileWriter file;
    const std::string text = Text(data);
    if (!file.Open(path) || !file.Write(text.data(), text.size()) || !file.Close()) {
        error = file.ErrorText();
        return false;
    }
    return true;
}

void Apply(const std::string& text, AdjustmentData& data)
{
    std::istringstream in(text);
    std::string name, value;
    while (std::getline(in, name) && std::getline(in, value)) {
        // A file written with carriage returns reads the same.
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        for (const MonitorValueInfo& info : MonitorValueTable()) {
            if (name == info.fileName) {
                SetMonitorValue(data, info.value, uint32_t(DecimalValue(value)));
                break;
            }
        }
    }
}

ReadResult Read(const std::string& path, AdjustmentData& data, std::string& error)
{
    // A fixed name in a shared folder: neither a link nor another user's file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        error = std::strerror(errno);
        return ReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size > (1 << 20)) {
        error = "not a file of your own";
        ::close(fd);
        return ReadResult::Failed;
    }
    std::string text(size_t(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    text.resize(done);
    ::close(fd);
    Apply(text, data);
    return ReadResult::Read;
}

} // namespace LedAdjustmentFile
