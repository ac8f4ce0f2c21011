#pragma once

// A file of the user's own at a name that may lie in a folder others can write too (a
// shared /tmp, a shared working folder): the part of the safe-file module that every layer
// keeps, here at the bottom so that the virtual scanner, which builds on Bytes alone, keeps
// the same rules. Base/SafeFile.h builds the rest on it (FileWriter, devices and FIFOs as
// outputs, the folder checks, the private folder).
//
// The rules, written here once:
// - A name is opened without following a symbolic link (O_NOFOLLOW) and without blocking
//   (O_NONBLOCK: a FIFO planted there cannot hang the program).
// - A file written in place (overwritten, appended to, used as a lock) must be a regular
//   file of the user's own with no other name. Another user's file, or a hard link that
//   names a file of ours elsewhere, is refused, and a file is truncated only once it is
//   known to be ours.
// - A file that is replaced is written as a new temporary file beside it (O_CREAT |
//   O_EXCL | O_NOFOLLOW, a random name, 0600 or the mode the file needs) and renamed over
//   the name only when it is whole: a failure leaves what the name held. The name may hold
//   a regular file or a symbolic link (which is replaced, never followed) of the user's
//   own or root's; anything else, or what another user put there, is refused.
// - Where the data must survive a crash (Durable), the file is synced before the rename
//   and its folder after it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace FileRules {

// A regular file of the user's own with no other name: what may be written in place at a
// name in a folder that others can write.
bool IsOwnSingleFile(const struct stat& st);
// The user's own, or root's (the system's files: /dev/null, the links of /dev/fd).
bool OwnedByUserOrRoot(const struct stat& st);

// Why a name was refused, as the end of a sentence ("it is a symbolic link").
std::string RefusalOf(const struct stat& st);

} // namespace FileRules

// An open file of the user's own (the rules above). Every failure keeps errno's value in
// Error() and says why in Reason(); a short write (disk full) is a failure.
class OwnFile {
public:
    enum class Use {
        Read,     // a regular file, read from the start; links are followed (a name the user gave)
        ReadOwn,  // as Read, but only a file of the user's own and never through a link (a fixed name)
        Write,    // created when missing, else truncated: written from the start
        KeepRest, // created when missing, written from the start, what lies beyond stays
        Append,   // created when missing, every write goes to the end
        Lock,     // created when missing, opened for reading and writing, never truncated
    };

    OwnFile() = default;
    ~OwnFile();
    OwnFile(OwnFile&& other) noexcept;
    OwnFile& operator=(OwnFile&& other) noexcept;
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;

    // mode is that of a file this call creates (less the umask). A missing file to read
    // gives ENOENT.
    bool Open(const std::string& path, Use use, unsigned mode = 0600);
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // The whole run or nothing counts.
    bool Write(const void* data, size_t length);
    // The rest of the file from the current position; false (EFBIG) when it holds more
    // than maxBytes.
    bool ReadAll(std::string& bytes, uint64_t maxBytes);
    // The file as it is now (size, mode, identity).
    bool Stat(struct stat& st);
    // flock: at once, within the time, or (Wait) until it is had.
    bool TryLock();
    bool LockWithin(std::chrono::milliseconds timeout);
    bool Lock();
    void Unlock();
    // False when the close reported a failure (a delayed write error).
    bool Close();

    int Error() const { return m_error; }
    // The last failure as the end of a sentence: the rule that refused the name, or the
    // system's text.
    const std::string& Reason() const { return m_reason; }

private:
    bool Fail(int error, std::string reason = {});

    int m_fd = -1;
    int m_error = 0;
    std::string m_reason;
};

// A file replaced whole: a temporary file beside the name, renamed over it by Commit. A
// replacement that is never committed (or that fails) is removed, and the name keeps what
// it held.
class FileReplacement {
public:
    enum class Durability { Durable, Plain };

    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&& other) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Checks what the name holds and creates the temporary file. A new file gets mode
    // (less the umask); a regular file that is replaced keeps its own mode.
    bool Begin(const std::string& path, unsigned mode = 0600);
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // The whole run or nothing counts; after a failed write Commit refuses.
    bool Write(const void* data, size_t length);
    // The same at a place of the file (a file assembled in place), and its bytes read
    // back (a part that moves); a read past the end fails with EIO.
    bool WriteAt(uint64_t offset, const void* data, size_t length);
    bool ReadAt(uint64_t offset, void* data, size_t length);
    // The temporary file's status (its identity is the name's once committed).
    bool Stat(struct stat& st);
    // Puts the file in place: synced first and its folder after with Durable.
    bool Commit(Durability durability = Durability::Durable);
    void Discard() noexcept;

    int Error() const { return m_error; }
    const std::string& Reason() const { return m_reason; }

private:
    bool Fail(int error, std::string reason = {});

    int m_fd = -1;
    std::string m_path;
    std::string m_temp;
    bool m_failed = false;
    int m_error = 0;
    std::string m_reason;
};

namespace FileRules {

// The folder of a path ("." for a bare name, "/" for a name in the root).
std::string FolderOf(const std::string& path);
// Syncs a folder's entries (after a rename in it); false when it cannot be opened or synced.
bool SyncFolder(const std::string& folder);
// Writes the whole run, again after EINTR; false with error set (ENOSPC for a write that
// took nothing).
bool WriteAll(int fd, const void* data, size_t length, int& error);

} // namespace FileRules
