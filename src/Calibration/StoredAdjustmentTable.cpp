/*
 * Judges the adjustment table in the scanner's flash and words the verdict for people. Read
 * supplies a reader that fetches flash chunks on demand and keeps them, and hands it to Check,
 * which lets AdjustmentLayout walk the area and translates its state. A command error during the
 * walk ends it and becomes the Unreadable state. StateName and Description depend only on the
 * finished result and send nothing to the scanner.
 */
#include "Calibration/StoredAdjustmentTable.h"

#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <map>

namespace {

constexpr uint32_t kChunk = uint32_t(CScannerCommands::kFlashChunk);

// Gives the time in UTC, so the text does not vary with the computer's time zone; 0 gives
// 1970-01-01 00:00:00 UTC. If the conversion fails, the plain number is returned.
std::string Date(uint32_t seconds)
{
    const std::time_t t = std::time_t(seconds);
    std::tm utc{};
    if (!gmtime_r(&t, &utc))
        return std::to_string(seconds);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

} // namespace

StoredAdjustmentTable StoredAdjustmentTable::Check(const AdjustmentLayout::Reader& read)
{
    StoredAdjustmentTable t;
    t.layout = AdjustmentLayout::Walk(AdjustmentTable::kAreaSize, read);
    // Must come before the switch, so that the test for a full adjustment can still affect the
    // state translated below. An exception from the reader passes through to the caller.
    t.layout.RequireFullAdjustment();
    switch (t.layout.state) {
    case AdjustmentLayout::State::Complete:
        t.state = State::Complete;
        break;
    case AdjustmentLayout::State::Erased:
        t.state = State::None;
        break;
    case AdjustmentLayout::State::CutShort:
        t.state = State::Incomplete;
        break;
    case AdjustmentLayout::State::Damaged:
        t.state = State::Damaged;
        break;
    }
    return t;
}

StoredAdjustmentTable StoredAdjustmentTable::Read(CScanner& scanner)
{
    // The area in flash chunks, each read once when the walk first needs a byte of it:
    // the same commands as the flash reads of the write-back's verification, without
    // their progress lines.
    std::map<uint32_t, std::array<uint8_t, kChunk>> chunks;
    int reads = 0;
    const auto read = [&](uint32_t offset, uint32_t length, uint8_t* into) {
        // Splits a request at chunk borders. With 1024-byte chunks, offset 1000 and length 100
        // copy 24 bytes from chunk 0, then 76 from the start of chunk 1.
        while (length > 0) {
            const uint32_t index = offset / kChunk;
            auto found = chunks.find(index);
            if (found == chunks.end()) {
                std::array<uint8_t, kChunk> bytes{};
                // Counted before the command goes out, so a read that fails is included.
                ++reads;
                scanner.ReadFlashQuiet(AdjustmentTable::kAddress + index * kChunk, bytes.data(),
                                       int32_t(kChunk));
                // Stored only after the read has succeeded, so a failed chunk never enters the
                // map.
                found = chunks.emplace(index, bytes).first;
            }
            const uint32_t within = offset % kChunk;
            const uint32_t n = std::min(length, kChunk - within);
            std::memcpy(into, found->second.data() + within, n);
            into += n;
            offset += n;
            length -= n;
        }
    };
    StoredAdjustmentTable t;
    try {
        t = Check(read);
    } catch (const CCmdError& error) {
        t = StoredAdjustmentTable{};
        t.state = State::Unreadable;
        t.error = error.ErrorText();
    }
    // Set after the try block, because both paths assign a whole new result to t and would
    // overwrite an earlier count.
    t.reads = reads;
    return t;
}

const char* StoredAdjustmentTable::StateName() const
{
    switch (state) {
    case State::Complete:
        return "complete";
    case State::None:
        return "none";
    case State::Incomplete:
        return "incomplete";
    case State::Damaged:
        return "damaged";
    case State::Unreadable:
        // There is no default case, so a compiler with switch warnings on can point out a state
        // added later without a name.
        break;
    }
    return "unreadable";
}

std::string StoredAdjustmentTable::Description() const
{
    switch (state) {
    case State::Complete: {
        // front() and back() need at least one record, so Complete must never be given to an empty
        // list.
        const auto& r = layout.records;
        return "complete at 0x80000: " + std::to_string(layout.end) + " bytes, the " +
               std::to_string(r.size()) + " modes " + AdjustmentTable::ModeName(r.front().key) + " to " +
               AdjustmentTable::ModeName(r.back().key) + ", written " + Date(layout.creationTime);
    }
    case State::None:
        // The address is written out in these texts and does not follow kAddress, so a change
        // there has to be made here as well.
        return "none stored at 0x80000 (the flash reads 0xFF there)";
    case State::Incomplete:
        return "incomplete at 0x80000: " + layout.problem;
    case State::Damaged:
        return "damaged at 0x80000: " + layout.problem;
    case State::Unreadable:
        break;
    }
    return "not readable at 0x80000: " + error;
}
