#include "Firmware/MotFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

MotFileOpenError::MotFileOpenError(uint32_t c, std::string p)
    : code(c), path(std::move(p)), message(path + ": " + std::strerror(static_cast<int>(c)))
{
}

int32_t CMotFile::Load(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        throw MotFileOpenError(static_cast<uint32_t>(errno), path);

    int64_t total = 0;
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t n;
    errno = 0;
    while ((n = getline(&buffer, &capacity, file)) >= 0) {
        std::string_view line(buffer, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        CMemoryBlock& record = m_records.emplace_back();
        record.ParseLine(line);
        total += record.DataLength();
    }
    // A read error (a directory opens but cannot be read) is reported like an open error.
    int readError = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    std::free(buffer);
    std::fclose(file);
    if (readError != 0)
        throw MotFileOpenError(static_cast<uint32_t>(readError), path);
    return static_cast<int32_t>(total > INT32_MAX ? INT32_MAX : total);
}
