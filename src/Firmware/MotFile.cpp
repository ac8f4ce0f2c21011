/*
 * Loads a file's lines as parsed, still undecoded records, appended behind those already held.
 */
#include "Firmware/MotFile.h"

#include "Firmware/MotLineReader.h"

#include <climits>
#include <cstring>

// The text uses the member path, initialised before message, because p has been moved from by
// then.
MotFileOpenError::MotFileOpenError(uint32_t c, std::string p)
    : code(c), path(std::move(p)), message(path + ": " + std::strerror(static_cast<int>(c)))
{
}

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
