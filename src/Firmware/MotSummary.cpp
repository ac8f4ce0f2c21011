#include "Firmware/MotSummary.h"

#include "Firmware/MotFile.h"

#include <algorithm>

MotSummary SummarizeMotFile(const std::string& path, const CFlashMap& map)
{
    CMotFile file;
    MotSummary summary;
    summary.dataBytes = file.Load(path);
    summary.lines = static_cast<int32_t>(file.Count());

    std::vector<uint64_t> perEntry(CFlashMap::kEntries, 0);
    int32_t lineNumber = 0;
    for (CMemoryBlock& record : file) {
        ++lineNumber;
        try {
            record.Decode();
        } catch (const MotReaderError& e) {
            summary.errors.push_back({lineNumber, e.code, MotReaderErrorText(e.code)});
            continue;
        }
        if (record.Size() == 0)
            continue;
        uint64_t inside = 0;
        for (int32_t i = 0; map.Size(i) != 0; ++i) {
            uint64_t start = std::max<uint64_t>(map.Start(i), record.Address());
            uint64_t end = std::min<uint64_t>(uint64_t{map.Start(i)} + map.Size(i), record.End());
            if (end > start) {
                perEntry[i] += end - start;
                inside += end - start;
            }
        }
        summary.outsideBytes += record.Size() - inside;
    }
    for (int32_t i = 0; map.Size(i) != 0; ++i) {
        if (perEntry[i] != 0)
            summary.entries.push_back({i, map.Start(i), map.Size(i), perEntry[i]});
    }
    return summary;
}
