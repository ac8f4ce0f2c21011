#pragma once

// A file that a command writes: checked and created before the first command is sent,
// filled while the command runs, and put in place only when it is whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// What a command can write its file to.
enum class OutputTarget {
    // "-" is standard output; a character device or a FIFO (/dev/null, a pipe) is written
    // as it is, without a temporary file.
    AnyStream,
    // As AnyStream, but "-" is refused: standard output carries the command's own text.
    NoStandardOutput,
    // A writer opens the temporary file by its name: only a regular file (or a new one).
    RegularFile,
};

class OutputFile {
public:
    // The name that stands for standard output.
    static constexpr const char* kStandardOutput = "-";

    OutputFile() = default;
    // Checks the path and creates the temporary file beside it: a new file of its own
    // (O_CREAT | O_EXCL | O_NOFOLLOW, a random name), in the target's folder so that the
    // rename is atomic. A character device or a FIFO (also through a link of the user's
    // or root's, as /dev/stdout and /dev/fd/N are) is opened and written directly where
    // the target allows it; a FIFO that nobody reads is refused. A path that is a folder,
    // a block device or a socket, or lies in a folder that does not exist or cannot be
    // written, is refused with a UsageError naming it and the option (what). "-" writes
    // to standard output where the target allows it, and json (the report's JSON object
    // goes there too) refuses it.
    static OutputFile Prepare(const std::string& path, const std::string& what, bool json = false,
                              OutputTarget target = OutputTarget::AnyStream);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~OutputFile();

    bool Prepared() const { return m_prepared; }
    bool ToStandardOutput() const { return m_stdout; }
    // The bytes go out as they are written (standard output, a device or a FIFO): a run
    // that fails leaves what went out already.
    bool Streams() const { return m_stdout || m_direct; }
    // "standard output", or the path quoted.
    std::string Name() const;
    const std::string& Path() const { return m_path; }
    // The temporary file, for a writer that opens the file by its name; Commit puts what
    // it holds in place.
    const std::string& TemporaryPath() const { return m_temp; }

    // Appends bytes. A failed write throws CliFailure (exit 1) naming the file.
    void Write(const uint8_t* data, size_t length);
    void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
    // Flushes the bytes to disk and renames the temporary file over the path (a link at
    // the path is replaced, never followed). Throws CliFailure (exit 1) naming the file.
    void Commit();
    // Drops what was written; the path keeps what it held before.
    void Discard() noexcept;

private:
    bool m_prepared = false;
    bool m_stdout = false;
    bool m_direct = false; // a device or FIFO, written without a temporary file
    int m_fd = -1;
    std::string m_path;
    std::string m_temp;
};

} // namespace cli
