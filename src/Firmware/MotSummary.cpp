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
    for (int32_t i = 0; map.Size(i) != 0; ++i)
        entries.push_back({map.Start(i), uint64_t{map.Start(i)} + map.Size(i)});
    std::vector<uint64_t> perEntry(entries.size(), 0);
    MotLineReader reader(path, kMotMaxLineLength);
    CMemoryBlock record; // parsed again for every line, so its buffers are reused
    std::string_view line;
    while (reader.Next(line)) {
        const int32_t lineNumber = static_cast<int32_t>(reader.LineNumber());
        if (reader.TooLong()) {
            summary.errors.push_back({lineNumber, kMotLineTooLong, MotBadLine(lineNumber, kMotLineTooLong).reason});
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
        if (record.Size() == 0)
            continue;
        uint64_t inside = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const uint64_t start = std::max<uint64_t>(entries[i].start, record.Address());
            const uint64_t end = std::min(entries[i].end, record.End());
            if (end > start) {
                perEntry[i] += end - start;
                inside += end - start;
            }
        }
        summary.outsideBytes += record.Size() - inside;
    }
    summary.lines = static_cast<int32_t>(reader.LineNumber());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (perEntry[i] != 0)
            summary.entries.push_back({int32_t(i), uint32_t(entries[i].start),
                                       uint32_t(entries[i].end - entries[i].start), perEntry[i]});
    }
    return summary;
}
