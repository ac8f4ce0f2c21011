#pragma once

// The safe-file module: how the program opens, creates and replaces files and which
// folders it trusts. The rules for a file at a name (never through a link, only a file of
// the user's own in place, a temporary file renamed over the name when it is whole) are
// in Bytes/OwnFile.h, which the virtual scanner shares; this adds what the host side
// builds on them:
// - FileWriter: the one way to write a file by name, in the ways the callers need
//   (replaced whole, in place, over its start, appended to);
// - OutputStream: a character device or a FIFO given as an output (/dev/null, a pipe),
//   written as it is: only the user's own or root's, never blocking on a reader that takes
//   nothing, and stopped on request;
// - FolderRules: who may write a folder, the chain of folders above a private folder, and
//   the user's own folder inside a shared one (for files of fixed names).

#include "Bytes/OwnFile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

// A file written by name. Open never follows a symbolic link at the path, never blocks on
// a FIFO and never writes into another user's file or through a hard link into a file of
// ours elsewhere (Bytes/OwnFile.h). Every failure keeps errno's value in Error() and says
// why in ErrorText(); a short write (disk full) is a failure.
class FileWriter {
public:
    enum class How {
        // A new temporary file beside the name, renamed over it (synced) by Close once every
        // write went through; a writer that fails or is dropped leaves what the name held.
        Replace,
        // The user's own file alone, created or truncated and written from the start; a
        // failure leaves what was written (a record of a run that must show how far it got).
        InPlace,
        // As InPlace, but what lies beyond the bytes written stays.
        KeepRest,
        // Every write goes to the end.
        Append,
    };

    FileWriter() = default;
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // mode is that of a new file (less the umask); a replaced file keeps its own.
    bool Open(const std::string& path, How how = How::Replace, unsigned mode = 0644);
    bool IsOpen() const;
    // The whole run or nothing counts: false when fewer bytes were written.
    bool Write(const void* data, size_t length);
    // The same at a place of the file, for a file assembled in place (rows that arrive in
    // another order than the file's), and its bytes read back (a part that moves). A
    // failed write here, too, leaves the file not whole. Replace only (EBADF otherwise).
    bool WriteAt(uint64_t offset, const void* data, size_t length);
    bool ReadAt(uint64_t offset, void* data, size_t length);
    // Position of the next write from the start of the file.
    long long Position() const;
    bool SeekToEnd();
    // The advisory lock of the file, without waiting: false (EWOULDBLOCK) when another
    // program holds it.
    bool TryLock();
    // Ends the file; false when it is not whole (a write or the close failed). Replace puts
    // it in place only then.
    bool Close();
    // Closes without putting a replacement in place.
    void Discard();
    int Error() const { return m_error; }
    // Why the last operation failed: the rule that refused the name, or the system's text.
    std::string ErrorText() const;

private:
    bool Fail(int error, const std::string& reason);

    How m_how = How::Replace;
    OwnFile m_file;
    FileReplacement m_replacement;
    bool m_writeFailed = false;
    int m_error = 0;
    std::string m_reason;
};

// A character device or a FIFO that an output path names, written as it is (no temporary
// file: the bytes go out as they are written), or standard output. The descriptor never
// blocks: a reader that takes nothing is waited for in slices, the wait ends when stopped()
// says so (Ctrl-C), and on a path it ends after stallLimit without progress.
class OutputStream {
public:
    // What an output path names.
    enum class Kind {
        Missing, // nothing: a new file
        File,    // a regular file, or a symbolic link that is replaced
        Stream,  // a character device or a FIFO, or a link of the user's or root's to one
        Folder,  // a folder
        Other,   // a block device or a socket
        // A file the program has open already, named through /proc/self/fd (/dev/stdout,
        // /dev/fd/N) but no stream: neither written through (at its start) nor replaced
        // (that would put a file in place of the link in /dev).
        Descriptor,
    };
    static Kind KindOf(const std::string& path);

    OutputStream() = default;
    ~OutputStream();
    OutputStream(OutputStream&& other) noexcept;
    OutputStream& operator=(OutputStream&& other) noexcept;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Opens the device or FIFO at path. Refused (false, with Reason()): one that belongs to
    // another user (but root), as a planted name is; a FIFO that nobody reads (ENXIO); a
    // name that changed into something else while it was opened.
    bool Open(const std::string& path);
    // Standard output, written through poll so that a reader that takes nothing does not
    // hold a stop back; its descriptor stays as the caller's process has it.
    void UseStandardOutput();
    bool IsOpen() const { return m_fd >= 0; }

    // Writes every byte. False with ECANCELED when stopped() said so, ETIMEDOUT when the
    // reader took nothing for stallLimit (0: no limit), else errno's value.
    bool Write(const void* data, size_t length, const std::function<bool()>& stopped,
               std::chrono::milliseconds stallLimit);
    // Bytes written so far.
    uint64_t Written() const { return m_written; }
    bool Close();

    int Error() const { return m_error; }
    const std::string& Reason() const { return m_reason; }

private:
    bool Fail(int error, std::string reason = {});

    int m_fd = -1;
    bool m_borrowed = false;    // standard output: not closed here
    bool m_nonBlocking = false; // else poll first and write at most a pipe's atomic size
    uint64_t m_written = 0;
    int m_error = 0;
    std::string m_reason;
};

// The password entry of a uid, its strings in buffer (the reentrant call: several threads
// look users and folders up); false when there is none.
bool PasswordEntry(uid_t uid, struct passwd& entry, std::vector<char>& buffer);

namespace FolderRules {

// "0755": the permission bits of a mode, as messages give them.
std::string ModeText(mode_t mode);

// Nobody but its owner may write the file or folder: no other-write bit, and no
// group-write bit unless it is the user's and its group is the user's private group
// (named like the user, no other members), as a umask of 002 leaves on the user's files.
bool WritableByOwnerOnly(const struct stat& st);

// Each folder from the root down to folder, folder included: the user's or root's, and
// writable by nobody else unless it has the sticky bit (as /tmp), so that nobody else can
// put another entry in place of the next one. A link on the way must be the user's or
// root's, and so must what it names. False with a message (and the folder at fault in
// unsafe, when given).
bool CheckChain(const std::string& folder, std::string& error, std::string* unsafe = nullptr);

// A private folder (what: "device directory", "temporary folder"): every folder above it
// as CheckChain wants, and the folder itself the user's or root's, not a link, and writable
// by nobody else. Prepare makes each missing folder on the way (0700) first.
bool CheckPrivate(const std::string& folder, const std::string& what, std::string& error);
bool PreparePrivate(const std::string& folder, const std::string& what, std::string& error);

// Where files of fixed names go inside folder: the folder itself when nobody else may
// write it, else the user's private folder below it, <folder>/toviktool-<uid> (made 0700
// when missing and checked with PreparePrivate), so that no other user can take or plant
// those names. No trailing '/'. When the private folder cannot be used, error says why and
// its path is returned all the same: FileWriter then refuses to create files in it, with
// that reason (the shared folder is never used instead).
std::string OwnFolderIn(const std::string& folder, std::string& error);

// Why nothing may be created in the folder of path (a private folder that OwnFolderIn
// refused), or empty.
std::string RefusedFolderOf(const std::string& path);

} // namespace FolderRules
