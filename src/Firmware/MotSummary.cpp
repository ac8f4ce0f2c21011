/*
 * Streams an S-record file through one reused record and measures its data against the flash map.
 * Each line either becomes an error entry or is decoded and split by address: bytes inside map
 * entries are marked in per-entry bitmaps at once, while pieces outside are collected as ranges.
 * Those ranges can only be counted after the last line, when sorting brings overlapping ones
 * together.
 */
#include "Firmware/MotSummary.h"

#include "Firmware/FirmwareImage.h"
#include "Firmware/MotLineReader.h"

#include <algorithm>
#include <string_view>

MotSummary SummarizeMotFile(const std::string& path, const CFlashMap& map)
{
    MotSummary summary;
    struct Entry {
        uint64_t start;
        uint64_t end;
    };
    std::vector<Entry> entries;
    // The first entry of size 0 ends the table. Ends are held in 64 bits, so an entry reaching
    // 0x100000000 does not wrap to 0.
    for (int32_t i = 0; map.Size(i) != 0; ++i)
        entries.push_back({map.Start(i), uint64_t{map.Start(i)} + map.Size(i)});
    std::vector<uint64_t> perEntry(entries.size(), 0);
    // Which addresses of each entry a line has given, one bit each (made when first
    // needed), and the ranges outside the map, merged at the end.
    std::vector<std::vector<uint8_t>> given(entries.size());
    std::vector<std::pair<uint64_t, uint64_t>> outside;
    MotLineReader reader(path, kMotMaxLineLength);
    CMemoryBlock record; // parsed again for every line, so its buffers are reused
    std::string_view line;
    while (reader.Next(line)) {
        const int32_t lineNumber = static_cast<int32_t>(reader.LineNumber());
        if (reader.TooLong()) {
            summary.errors.push_back(
                {lineNumber, kMotLineTooLong, MotBadLine(lineNumber, kMotLineTooLong).reason});
            continue;
        }
        // A data record cut too short or typed in lower case is refused by the firmware
        // load, so it is a bad line here too (it carries no data bytes).
        if (const int32_t problem = MotDataRecordProblem(line)) {
            summary.errors.push_back({lineNumber, problem, MotBadLine(lineNumber, problem).reason});
            continue;
        }
        record.ParseLine(line);
        summary.dataBytes += record.DataLength();
        try {
            record.Decode();
        } catch (const MotReaderError& e) {
            summary.errors.push_back({lineNumber, e.code, MotReaderErrorText(e.code)});
            continue;
        }
        // Header, count and termination records decode without error but have no bytes to place.
        if (record.Size() == 0)
            continue;
        uint64_t inside = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const uint64_t start = std::max<uint64_t>(entries[i].start, record.Address());
            const uint64_t end = std::min(entries[i].end, record.End());
            if (end <= start)
                continue;
            inside += end - start;
            std::vector<uint8_t>& bits = given[i];
            if (bits.empty())
                bits.resize(size_t((entries[i].end - entries[i].start + 7) / 8), 0);
            // Bits are indexed by offset from the entry's start: offset 10 is bit 2 of byte 1. A
            // bit already set means an earlier byte gave this address.
            for (uint64_t a = start - entries[i].start; a < end - entries[i].start; ++a) {
                uint8_t& byte = bits[size_t(a / 8)];
                const uint8_t mask = uint8_t(1u << (a % 8));
                if (byte & mask) {
                    ++summary.repeatedBytes;
                } else {
                    byte |= mask;
                    ++perEntry[i];
                }
            }
        }
        if (inside < record.Size()) {
            // The pieces of the line that no entry holds.
            uint64_t at = record.Address();
            // Walks the line from piece to piece. With an entry at 0x1000 to 0x2000, a line
            // covering 0x0FF0 to 0x1010 first yields the outside piece 0x0FF0 to 0x1000, then
            // jumps to 0x2000, past its end, and stops.
            while (at < record.End()) {
                size_t i = 0;
                while (i < entries.size() && !(entries[i].start <= at && at < entries[i].end))
                    ++i;
                if (i < entries.size()) {
                    at = entries[i].end;
                    continue;
                }
                uint64_t next = record.End();
                for (const Entry& e : entries)
                    if (e.start > at && e.start < next)
                        next = e.start;
                outside.emplace_back(at, next);
                at = next;
            }
        }
    }
    // Sorted by start, each range needs comparing only with the furthest end so far. For 0 to 10
    // and 5 to 15, the first adds 10 outside bytes, the second 5 outside and 5 repeated; a range
    // lying wholly below coveredEnd is all repeated.
    std::sort(outside.begin(), outside.end());
    uint64_t coveredEnd = 0;
    for (const auto& [start, end] : outside) {
        const uint64_t from = std::max(start, coveredEnd);
        if (end > from) {
            summary.outsideBytes += end - from;
            summary.repeatedBytes += from - start;
            coveredEnd = end;
        } else {
            summary.repeatedBytes += end - start;
        }
    }
    // After the loop this is the number of the last line returned, so refused and empty lines
    // count too.
    summary.lines = static_cast<int32_t>(reader.LineNumber());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (perEntry[i] != 0)
            summary.entries.push_back({int32_t(i), uint32_t(entries[i].start),
                                       uint32_t(entries[i].end - entries[i].start), perEntry[i]});
    }
    return summary;
}
