#pragma once

// A file that a command writes: checked and created before the first command is sent,
// filled while the command runs, and put in place only when it is whole.

#include "Base/SafeFile.h"

#include <chrono>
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
    // How long a FIFO's reader may take nothing before the write gives up.
    static constexpr std::chrono::seconds kStallLimit{30};

    OutputFile() = default;
    // Checks the path and gets it ready through the safe-file module (Base/SafeFile.h): a
    // new temporary file of its own beside it (O_CREAT | O_EXCL | O_NOFOLLOW, a random
    // name), in the target's folder so that the rename is atomic. A character device or a
    // FIFO (also through a link of the user's or root's, as /dev/stdout and /dev/fd/N are)
    // is opened and written directly where the target allows it; a FIFO that nobody reads,
    // and a FIFO, file or link of another user (but root) at the path, are refused. A path
    // that is a folder, a block device or a socket, or lies in a folder that does not exist
    // or cannot be written, is refused with a UsageError naming it and the option (what).
    // "-" writes to standard output where the target allows it, and json (the report's
    // JSON object goes there too) refuses it.
    static OutputFile Prepare(const std::string& path, const std::string& what, bool json = false,
                              OutputTarget target = OutputTarget::AnyStream);

    OutputFile(OutputFile&& other) noexcept = default;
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
    // The name a writer that opens the file by its name writes (OutputTarget::RegularFile):
    // the path itself, which such a writer replaces whole (FileWriter); Prepare checked
    // that a new file can be made beside it.
    const std::string& WriterPath() const { return m_path; }

    // Appends bytes. A failed write throws CliFailure (exit 1) naming the file; a write
    // that Ctrl-C stops (a reader that takes nothing) throws InterruptedError.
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
    bool m_byName = false; // a writer that opens the file by name replaces it itself
    std::string m_path;
    OutputStream m_stream;         // standard output, a device or a FIFO
    FileReplacement m_replacement; // a file: the temporary file beside it
};

} // namespace cli
