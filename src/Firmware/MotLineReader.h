#pragma once

#include "Bytes/OwnFile.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// Thrown when an S-record file cannot be opened or read (MotLineReader, CMotFile::Load): code is the
// operating system's error number (errno).
struct MotFileOpenError : std::exception {
    MotFileOpenError(uint32_t c, std::string p);
    const char* what() const noexcept override { return message.c_str(); }
    uint32_t code;
    std::string path;
    std::string message; // "<path>: <strerror text>"
};

// Reads a text file line by line in large pieces, without holding more of it than the
// longest line needs. A line comes without its line end: a final "\n", then a final
// "\r", is dropped. A last line without a line end is a line as well. Throws
// MotFileOpenError when the file cannot be opened or read.
class MotLineReader {
public:
    // Lines longer than this are refused by Next (0: no limit).
    static constexpr size_t kNoLimit = 0;

    explicit MotLineReader(const std::string& path, size_t maxLineLength = kNoLimit);
    ~MotLineReader();
    MotLineReader(const MotLineReader&) = delete;
    MotLineReader& operator=(const MotLineReader&) = delete;

    // The next line; false at the end of the file. The view is valid until the next call.
    // A line longer than the limit comes as an empty line with TooLong() set.
    bool Next(std::string_view& line);
    bool TooLong() const { return m_tooLong; }
    // 1-based number of the line Next returned last.
    int64_t LineNumber() const { return m_lineNumber; }

private:
    bool Fill();

    std::string m_path;
    OwnFile m_file;
    size_t m_limit;
    std::vector<char> m_buffer;
    size_t m_begin = 0; // first byte not yet handed out
    size_t m_end = 0;   // one past the last byte read
    bool m_eof = false;
    int64_t m_lineNumber = 0;
    bool m_tooLong = false;
};
