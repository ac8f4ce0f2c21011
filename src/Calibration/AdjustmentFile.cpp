/*
 * Reads the bytes of an adjustment data file into records and checks that its structure adds up.
 * Parse walks a Cursor once from front to back and asks Left before each read, because the
 * Cursor's own reads check nothing. The walk succeeds only at a zero key that is the last thing in
 * the file.
 */
#include "Calibration/AdjustmentFile.h"

namespace {

class Cursor {
public:
    explicit Cursor(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    size_t At() const { return m_at; }
    // Written as a subtraction because m_at + n could wrap for a huge n, while m_at stays within
    // the size as long as callers ask first.
    bool Left(size_t n) const { return m_bytes.size() - m_at >= n; }
    uint32_t Le32()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t(m_bytes[m_at + size_t(k)]) << (8 * k);
        m_at += 4;
        return v;
    }
    std::vector<uint8_t> Take(size_t n)
    {
        std::vector<uint8_t> out(m_bytes.begin() + std::ptrdiff_t(m_at), m_bytes.begin() + std::ptrdiff_t(m_at + n));
        m_at += n;
        return out;
    }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_at = 0;
};

} // namespace

// On failure out keeps what was read before the error, without the unfinished record.
bool AdjustmentFile::Parse(const std::vector<uint8_t>& bytes, AdjustmentFile& out, std::string& error)
{
    out = AdjustmentFile{};
    Cursor c(bytes);
    if (!c.Left(8)) {
        error = "the file is shorter than its 8-byte header";
        return false;
    }
    out.creationTime = c.Le32();
    out.format = c.Le32();
    for (;;) {
        const size_t start = c.At();
        if (!c.Left(4)) {
            error = "no terminator at offset " + std::to_string(start);
            return false;
        }
        const uint32_t key = c.Le32();
        if (key == 0) {
            if (c.Left(1)) {
                error = "bytes after the terminator at offset " + std::to_string(start);
                return false;
            }
            return true;
        }
        Record r;
        r.key = key;
        r.offset = uint32_t(start);
        const std::string where = "record " + std::to_string(out.records.size() + 1) + " at offset " +
                                  std::to_string(start);
        if (!c.Left(4 + 32)) {
            error = where + " is cut short";
            return false;
        }
        r.next = c.Le32();
        r.values = c.Take(32);
        for (std::vector<uint8_t>* line : {&r.frontBlack, &r.frontWhite, &r.backBlack, &r.backWhite}) {
            if (!c.Left(4)) {
                error = where + " is cut short";
                return false;
            }
            const uint32_t n = c.Le32();
            if (!c.Left(n)) {
                error = where + ": a line of " + std::to_string(n) + " bytes runs past the end";
                return false;
            }
            *line = c.Take(n);
        }
        // The stored offset must equal the position right after the fourth line. A first record
        // with four empty lines starts at 8 and takes 4 + 4 + 32 + 4 x 4 = 56 bytes, so its next
        // must be 64.
        if (r.next != c.At()) {
            error = where + ": next is " + std::to_string(r.next) + ", the record ends at " + std::to_string(c.At());
            return false;
        }
        out.records.push_back(std::move(r));
    }
}
