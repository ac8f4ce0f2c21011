#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>

// True for a regular file of the user's own that has no other name: what may be written
// at a name in a folder that others can write too. A hard link planted there names a
// file of ours that lives elsewhere.
bool IsOwnSingleFile(const struct stat& st);

// A file written from the start, byte for byte. Open never follows a symbolic link at
// the path, never blocks on a FIFO and takes only a regular file of the user's own with
// no other name (IsOwnSingleFile), so a fixed name in a shared folder cannot be turned
// against another file. Every failure keeps errno's value in Error(); a short write
// (disk full) is a failure.
class FileWriter {
public:
    FileWriter() = default;
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Creates the file or truncates it; with truncate false an existing file keeps
    // what lies beyond the bytes written.
    bool Open(const std::string& path, unsigned mode = 0644, bool truncate = true);
    bool IsOpen() const { return m_fd >= 0; }
    // The whole run or nothing counts: false when fewer bytes were written.
    bool Write(const void* data, size_t length);
    // Position of the next write from the start of the file.
    long long Position() const;
    bool SeekToEnd();
    // Flushes and closes; false when the close reported a failure (a delayed write error).
    bool Close();
    int Error() const { return m_error; }
    // The system's text of the last failure.
    std::string ErrorText() const;

private:
    int m_fd = -1;
    int m_error = 0;
};
