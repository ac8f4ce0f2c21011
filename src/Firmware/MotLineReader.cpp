#include "Firmware/MotLineReader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

MotFileOpenError::MotFileOpenError(uint32_t c, std::string p)
    : code(c), path(std::move(p)), message(path + ": " + std::strerror(static_cast<int>(c)))
{
}

namespace {
constexpr size_t kPiece = 256 * 1024;
}

MotLineReader::MotLineReader(const std::string& path, size_t maxLineLength)
    : m_path(path), m_limit(maxLineLength), m_buffer(kPiece)
{
    // Opened without waiting for a FIFO's writer, and read only when it is a regular file:
    // a FIFO, or a device such as /dev/zero, may never end.
    if (!m_file.Open(path, OwnFile::Use::Read)) {
        MotFileOpenError error(static_cast<uint32_t>(m_file.Error()), path);
        if (m_file.Error() == EINVAL)
            error.message = path + ": not a regular file";
        throw error;
    }
}

MotLineReader::~MotLineReader() = default;

// Moves what is left to the front, grows the buffer when a line fills it, and reads the
// next piece. False when nothing more came.
bool MotLineReader::Fill()
{
    if (m_eof)
        return false;
    if (m_begin != 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_end == m_buffer.size())
        m_buffer.resize(m_buffer.size() * 2);
    for (;;) {
        const ssize_t n = ::read(m_file.Fd(), m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (n > 0) {
            m_end += size_t(n);
            return true;
        }
        if (n == 0) {
            m_eof = true;
            return false;
        }
        if (errno != EINTR)
            throw MotFileOpenError(static_cast<uint32_t>(errno), m_path);
    }
}

bool MotLineReader::Next(std::string_view& line)
{
    m_tooLong = false;
    size_t scanned = 0; // bytes after m_begin known to hold no line feed
    size_t length = 0;
    size_t consumed = 0;
    for (;;) {
        const size_t available = m_end - m_begin;
        const char* start = m_buffer.data() + m_begin;
        if (const void* newline = std::memchr(start + scanned, '\n', available - scanned)) {
            length = size_t(static_cast<const char*>(newline) - start);
            consumed = length + 1;
            break;
        }
        scanned = available;
        // A line that cannot be handed out whole is dropped as it is read, so it takes
        // no more memory than the limit. A carriage return may still be dropped from the
        // end of a line one longer.
        if (m_limit != kNoLimit && scanned > m_limit + 1) {
            m_tooLong = true;
            m_begin = m_end;
            scanned = 0;
        }
        if (!Fill()) {
            if (available == 0 && !m_tooLong)
                return false;
            length = consumed = m_end - m_begin;
            break;
        }
    }
    ++m_lineNumber;
    const char* start = m_buffer.data() + m_begin;
    m_begin += consumed;
    if (length != 0 && start[length - 1] == '\r')
        --length;
    if (m_limit != kNoLimit && length > m_limit)
        m_tooLong = true;
    line = m_tooLong ? std::string_view() : std::string_view(start, length);
    return true;
}
