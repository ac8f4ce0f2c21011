#include "Firmware/MotFile.h"

#include <climits>
#include <cstring>

int32_t CMotFile::Load(const std::string& path)
{
    MotLineReader reader(path);
    int64_t total = 0;
    std::string_view line;
    while (reader.Next(line)) {
        CMemoryBlock& record = m_records.emplace_back();
        record.ParseLine(line);
        total += record.DataLength();
    }
    // Summed in 64 bits, then capped at INT32_MAX instead of wrapping.
    return static_cast<int32_t>(total > INT32_MAX ? INT32_MAX : total);
}
