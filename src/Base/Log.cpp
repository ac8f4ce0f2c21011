#include "Base/Log.h"

#include "Base/SafeFile.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex& LogLock()
{
    static std::mutex lock;
    return lock;
}

std::string g_logFile;

void WriteRecord(const std::string& text)
{
    if (g_logFile.empty())
        return;
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    const time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);

    // Appended in place, as a file of the user's own alone: a symbolic link, a pipe, a file
    // of someone else or a hard link to one of ours at the log's name is not written
    // through (and a pipe without a reader is not waited for). The lock of another writer
    // (another process) is waited for only briefly: a record that cannot have the file
    // then is dropped, and no logging thread hangs on it. Other processes may read the
    // file meanwhile but not write into the record.
    // Nor in a private folder that cannot be used (another user's, or open to others).
    if (!FolderRules::RefusedFolderOf(g_logFile).empty())
        return;
    OwnFile file;
    if (!file.Open(g_logFile, OwnFile::Use::Append, 0600) ||
        !file.LockWithin(std::chrono::milliseconds(kLogLockWaitMs)))
        return;
    char prefix[96];
    const int prefixLength = std::snprintf(
        prefix, sizeof prefix, "%4d/%2d/%2d %2d:%02d:%02d.%03d   ID(%8X) : ", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_usec / 1000),
        unsigned(::syscall(SYS_gettid)));
    std::string record(prefix, size_t(prefixLength));
    record += text;
    file.Write(record.data(), record.size());
    file.Unlock();
}

} // namespace

std::string ConvertLineBreaks(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out.push_back('\r');
        out.push_back(text[i]);
    }
    return out;
}

int LogPrintf(const char* format, ...)
{
    std::lock_guard lock(LogLock());
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int count = 0;
    try {
        // Most records fit the 1024-byte work buffer; longer ones are formatted whole
        // rather than cut.
        std::vector<char> buffer(1024);
        count = std::vsnprintf(buffer.data(), buffer.size(), format, args);
        if (count >= 0 && size_t(count) >= buffer.size()) {
            buffer.resize(size_t(count) + 1);
            std::vsnprintf(buffer.data(), buffer.size(), format, again);
        }
        if (count >= 0)
            WriteRecord(ConvertLineBreaks(std::string(buffer.data(), size_t(count))));
    } catch (const std::bad_alloc&) {
        // no memory for the record: nothing is written
        count = 0;
    }
    va_end(again);
    va_end(args);
    return count < 0 ? 0 : count;
}

void StartLog(const std::string& path)
{
    std::lock_guard lock(LogLock());
    g_logFile = path;
    ::unlink(path.c_str());
}

void AppendToLog(const std::string& path)
{
    std::lock_guard lock(LogLock());
    g_logFile = path;
}

void StopLog()
{
    std::lock_guard lock(LogLock());
    g_logFile.clear();
}

std::string LogFileName()
{
    std::lock_guard lock(LogLock());
    return g_logFile;
}

void LogAndDebugOutput(const char* line)
{
    std::fputs(line, stderr);
    std::fflush(stderr);
    LogPrintf("%s", line);
}
