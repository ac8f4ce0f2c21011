/*
 * Checks the byte layout of an adjustment table and splits it into records. WalkTable goes from
 * field to field through a read callback, so it does not depend on where the bytes lie. Walker
 * keeps the bounds and turns the first field that does not fit into a state, an end offset and a
 * problem text. AdjustmentFile::Parse runs the walk over a byte vector and copies the parts out
 * only from a complete layout. RequireFullAdjustment is a separate, later step that holds such a
 * layout against the mode list; Parse does not call it.
 */
#include "Calibration/AdjustmentFile.h"

#include "Bytes/Hex.h"
#include "Calibration/AdjustmentFileWriter.h"

#include <cstring>
#include <iterator>

namespace {

uint32_t Le32(const uint8_t* b)
{
    // Least significant byte first: 10 02 00 00 reads as 0x00000210, which is 528. The casts come
    // before the shifts so that a high top byte is not shifted into an int's sign bit.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Follows the fields of a table of `size` bytes at most. A field that does not fit ends
// the walk: when its last byte reads 0xFF the bytes from there on are erased flash (no
// field of the format has its top byte set), else the table is damaged.
class Walker {
public:
    // Keeps references to read and out, so both must outlive the walker.
    Walker(uint32_t size, const std::function<void(uint32_t, uint32_t, uint8_t*)>& read,
           AdjustmentLayout& out)
        : m_size(size), m_read(read), m_out(out)
    {
    }

    // Written as a subtraction because at + n could wrap around in 32 bits. With size 100 and at
    // 96, 4 bytes fit and 8 do not.
    bool Fits(uint32_t at, uint32_t n) const { return at <= m_size && m_size - at >= n; }
    // Does no bounds check itself; call Fits for the 4 bytes first.
    uint32_t Field(uint32_t at)
    {
        uint8_t b[4];
        m_read(at, 4, b);
        return Le32(b);
    }
    // The field at `at` holds; nothing before its end is looked at again.
    void Held(uint32_t end) { m_held = end; }

    void Damaged(uint32_t at, const std::string& problem)
    {
        m_out.state = AdjustmentLayout::State::Damaged;
        m_out.end = at;
        m_out.problem = problem;
    }
    // The 4-byte field at `at` (value v) does not fit; where names the place.
    void DoesNotFit(uint32_t at, uint32_t v, const std::string& where, const std::string& problem)
    {
        // The top byte is the last of the four in the table, so it shows whether erased bytes
        // reach the field's end.
        if ((v >> 24) != 0xFF) {
            Damaged(at, where + ": " + problem);
            return;
        }
        // Erased from somewhere in this field on, or earlier (inside line bytes that were
        // skipped): back to the first byte of the run of 0xFF.
        uint32_t from = at + 3;
        // Example: a field at 100 holding 12 34 FF FF starts at 103, steps back to 102 and stops
        // there, as byte 101 is 34. m_held is the floor, so accepted fields are not counted as
        // erased even if they end in 0xFF.
        while (from > m_held) {
            uint8_t b = 0;
            m_read(from - 1, 1, &b);
            if (b != 0xFF)
                break;
            --from;
        }
        m_out.state = AdjustmentLayout::State::CutShort;
        m_out.end = from;
        m_out.problem = where + " is cut short: from offset " + std::to_string(from) +
                        " on the bytes read 0xFF (erased flash), as a write that stopped leaves them";
    }

private:
    uint32_t m_size;
    const std::function<void(uint32_t, uint32_t, uint8_t*)>& m_read;
    AdjustmentLayout& m_out;
    uint32_t m_held = 0;
};

AdjustmentLayout WalkTable(uint32_t size, const std::function<void(uint32_t, uint32_t, uint8_t*)>& read)
{
    AdjustmentLayout out;
    Walker w(size, read, out);
    // Also catches a size of 0, before anything is read.
    if (!w.Fits(0, 8)) {
        w.Damaged(0, "the table is shorter than its 8-byte header");
        return out;
    }
    out.creationTime = w.Field(0);
    out.format = w.Field(4);
    // Tested before the format word, which would otherwise report an empty table as a header cut
    // short.
    if (out.creationTime == 0xFFFFFFFF && out.format == 0xFFFFFFFF) {
        out.state = AdjustmentLayout::State::Erased;
        out.problem = "nothing is stored: the header reads 0xFF (erased flash)";
        return out;
    }
    if (out.format != AdjustmentFileWriter::kFormatWord) {
        // Accepts the creation time, so the search for erased bytes cannot go back into it.
        w.Held(4);
        w.DoesNotFit(4, out.format, "the header",
                     "its format word is " + Hex32(out.format) + ", not " +
                         Hex32(AdjustmentFileWriter::kFormatWord));
        return out;
    }
    w.Held(8);
    uint32_t at = 8;
    // Each round takes one record or the terminator. at grows by at least 56 bytes a record (8 +
    // 32 + 4 * 4), so the loop ends.
    for (;;) {
        if (!w.Fits(at, 4)) {
            w.Damaged(at, "no terminator at offset " + std::to_string(at) +
                              " (the table runs to the end of its " + std::to_string(size) + " bytes)");
            return out;
        }
        const uint32_t key = w.Field(at);
        if (key == 0) {
            out.state = AdjustmentLayout::State::Complete;
            // The end lies behind the terminator's own 4 bytes.
            out.end = at + 4;
            return out;
        }
        // The key 0 was handled above. Erased bytes, read as 0xFFFFFFFF, also land here, and
        // DoesNotFit tells them from damage.
        if ((key >> 24) != 0 || (key & 0xFFFF) == 0) {
            const std::string place = out.records.empty() ? std::string("the first record")
                                                          : "the record or terminator after record " +
                                                                std::to_string(out.records.size());
            w.DoesNotFit(at, key, place + " at offset " + std::to_string(at),
                         Hex32(key) + " is neither a mode key nor the terminator");
            return out;
        }
        AdjustmentLayout::Record r;
        r.key = key;
        r.offset = at;
        const std::string named = "record " + std::to_string(out.records.size() + 1) + " (" +
                                  AdjustmentTable::ModeName(key) + ") at offset " + std::to_string(at);
        // Covers the key, next and the 32 value bytes in one test.
        if (!w.Fits(at, 8 + 32)) {
            w.Damaged(at,
                      named + " is cut short at the end of the table's " + std::to_string(size) + " bytes");
            return out;
        }
        // The key holds; "next" only once the record's end is known.
        w.Held(at + 4);
        r.next = w.Field(at + 4);
        // The first line length follows the 40 fixed bytes: a record at offset 8 has it at 48.
        uint32_t p = at + 8 + 32;
        for (size_t k = 0; k < 4; ++k) {
            if (!w.Fits(p, 4)) {
                w.Damaged(p, named + " is cut short at the end of the table's " + std::to_string(size) +
                                 " bytes");
                return out;
            }
            const uint32_t n = w.Field(p);
            // The line's bytes are only measured, not read, so a large table costs few reads.
            if ((n >> 24) != 0 || !w.Fits(p + 4, n)) {
                w.DoesNotFit(p, n, named,
                             "a line of " + std::to_string(n) + " bytes at offset " + std::to_string(p) +
                                 " runs past the end of the table's " + std::to_string(size) + " bytes");
                return out;
            }
            // Accepts the length but not the line's bytes, which may turn out to be erased when
            // the next field is looked at.
            w.Held(p + 4);
            r.lineBytes[k] = n;
            r.lineOffset[k] = p + 4;
            p += 4 + n;
        }
        // next must equal the offset reached by adding up the parts. A record at 8 with four lines
        // of 100 bytes ends at 8 + 40 + 4 * 104 = 464.
        if (r.next != p) {
            w.DoesNotFit(at + 4, r.next, named,
                         "next is " + std::to_string(r.next) + ", the record ends at " + std::to_string(p));
            return out;
        }
        // The whole record is now accepted, so an erased key after it cannot move the end back
        // into line bytes that really are 0xFF.
        w.Held(p);
        out.records.push_back(r);
        at = p;
    }
}

} // namespace

std::string AdjustmentTable::ModeName(uint32_t key)
{
    for (const Mode& m : kModes)
        if (m.Key() == key)
            return ModeName(m.samplesPerPixel, m.resolution);
    // A key outside the list still gets a name, so messages can show what was found.
    return "mode key " + Hex32(key);
}

std::string AdjustmentTable::ModeName(int samplesPerPixel, int resolution)
{
    return (samplesPerPixel == 3 ? "color" : "gray") + std::to_string(resolution);
}

AdjustmentLayout AdjustmentLayout::Walk(uint32_t size, const Reader& read)
{
    return WalkTable(size, read);
}

void AdjustmentLayout::RequireFullAdjustment()
{
    // A layout with a problem already keeps its own state and text.
    if (state != State::Complete)
        return;
    const size_t expected = std::size(AdjustmentTable::kModes);
    // Runs to the larger of the two counts, so both missing and surplus records are found. The
    // first difference ends the check.
    for (size_t i = 0; i < records.size() || i < expected; ++i) {
        const std::string where = "record " + std::to_string(i + 1);
        if (i >= records.size()) {
            state = State::Damaged;
            problem = "the table ends after " + std::to_string(records.size()) + " of the " +
                      std::to_string(expected) +
                      " modes: " + AdjustmentTable::ModeName(AdjustmentTable::kModes[i].Key()) +
                      " and the modes after it are missing";
            // With no record the terminator stands right after the 8-byte header. Otherwise it
            // stands at the last record's next, which the walk has verified.
            end = records.empty() ? 8 : records.back().next;
            return;
        }
        const Record& r = records[i];
        const std::string at = " at offset " + std::to_string(r.offset);
        // Records must stand in the order of kModes, so a swapped pair is refused even if no mode
        // is missing. The count is tested first to keep the index inside kModes.
        if (i >= expected || r.key != AdjustmentTable::kModes[i].Key()) {
            state = State::Damaged;
            problem = where + at + " holds " + AdjustmentTable::ModeName(r.key) + " where " +
                      (i >= expected ? std::string("the terminator")
                                     : AdjustmentTable::ModeName(AdjustmentTable::kModes[i].Key())) +
                      " belongs";
            end = r.offset;
            return;
        }
        for (size_t k = 1; k < 4; ++k) {
            if (r.lineBytes[k] != r.lineBytes[0] || r.lineBytes[0] == 0) {
                state = State::Damaged;
                problem = where + " (" + AdjustmentTable::ModeName(r.key) + ")" + at +
                          ": its four reference lines are of " + std::to_string(r.lineBytes[0]) + ", " +
                          std::to_string(r.lineBytes[1]) + ", " + std::to_string(r.lineBytes[2]) + " and " +
                          std::to_string(r.lineBytes[3]) + " bytes, not of one length";
                end = r.offset;
                return;
            }
        }
    }
}

bool AdjustmentFile::Parse(const std::vector<uint8_t>& bytes, AdjustmentFile& out, std::string& error)
{
    // Reset first, so after a failure out holds no records from an earlier call.
    out = AdjustmentFile{};
    const auto read = [&bytes](uint32_t offset, uint32_t length, uint8_t* into) {
        // Has no bounds check of its own: the walk asks Fits before it reads forward, and its
        // backward search stays within bytes already covered.
        std::memcpy(into, bytes.data() + offset, length);
    };
    // Must come before the cast below, which would cut a larger size down to its low 32 bits.
    if (bytes.size() > UINT32_MAX) {
        error = "the file is larger than 4 GiB";
        return false;
    }
    const AdjustmentLayout layout = AdjustmentLayout::Walk(uint32_t(bytes.size()), read);
    if (layout.state != AdjustmentLayout::State::Complete) {
        error = layout.problem;
        return false;
    }
    // The walk stops at the terminator, so only this test notices trailing bytes. end - 4 is the
    // terminator's offset.
    if (layout.end != bytes.size()) {
        error = "bytes after the terminator at offset " + std::to_string(layout.end - 4);
        return false;
    }
    out.creationTime = layout.creationTime;
    out.format = layout.format;
    // Copies the bytes, so the parsed file does not depend on the input vector afterwards. The
    // ranges were checked by the walk.
    auto take = [&bytes](uint32_t at, uint32_t n) {
        return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(at),
                                    bytes.begin() + std::ptrdiff_t(at + n));
    };
    for (const AdjustmentLayout::Record& l : layout.records) {
        Record r;
        r.key = l.key;
        r.offset = l.offset;
        r.next = l.next;
        r.values = take(l.offset + 8, 32);
        // This order gives the four lines of a record their meaning: front before back, and black
        // before white on each side.
        std::vector<uint8_t>* lines[4] = {&r.frontBlack, &r.frontWhite, &r.backBlack, &r.backWhite};
        for (size_t k = 0; k < 4; ++k)
            *lines[k] = take(l.lineOffset[k], l.lineBytes[k]);
        out.records.push_back(std::move(r));
    }
    return true;
}
