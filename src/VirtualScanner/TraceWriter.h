#pragma once

// The bus trace of the virtual scanner: one JSON object per command block, appended to
// a JSON Lines file and flushed line by line so that a crashed run keeps its trace.

#include "Bytes/OwnFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ScsiResult;
struct EscapeRecordNote;
enum class DataDirection;

class TraceWriter {
public:
    // Data-out bytes are written out only up to this length.
    static constexpr size_t kMaxDataBytes = 65536;

    // Opens the file for appending; throws std::runtime_error when it cannot, or when the
    // name is a link, a FIFO or a device, a file of another user, or a file of ours with
    // other names (hard links): the trace may be asked for in a folder others can write.
    explicit TraceWriter(const std::string& path);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // The header line of a run: {"run":{"time":...,"program":...,"version":...,"arguments":[...]}}.
    // It has no "cdb", so readers of command lines skip it.
    void RecordRun(const std::string& program, const std::string& version,
                   const std::vector<std::string>& arguments);

    void Record(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                size_t dataOutLength, size_t dataInLength, const ScsiResult& result,
                const EscapeRecordNote* escape = nullptr);

    // One line as written, without its line feed (also used by the tests).
    static std::string Line(const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                            const uint8_t* dataOut, size_t dataOutLength, size_t dataInLength,
                            const ScsiResult& result, const EscapeRecordNote* escape = nullptr);

private:
    void Append(std::string line);

    OwnFile m_file;
};
