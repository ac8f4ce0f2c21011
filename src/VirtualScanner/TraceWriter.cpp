/*
 * Turns each SCSI command, and the start of a run, into one line of JSON and appends it to the
 * trace file. Record and RecordRun build the text, and Append ends it with a line feed and hands
 * it over in a single write. Line touches no file, so its output can be checked by itself. Only
 * opening the file reports a failure; a failed write is ignored. Nothing here takes a lock:
 * VirtualScanner calls Record while it holds its device mutex.
 */
#include "VirtualScanner/TraceWriter.h"

#include "Bytes/BigEndian.h"
#include "Bytes/CommandBlock.h"
#include "VirtualScanner/ScsiResult.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <stdexcept>

TraceWriter::TraceWriter(const std::string& path)
{
    // Appended to in place: only a regular file of the user's own alone, never through a
    // link (the trace may be named in a shared folder).
    if (!m_file.Open(path, OwnFile::Use::Append, 0666))
        throw std::runtime_error("virtual scanner: cannot open the trace file \"" + path +
                                 "\" for appending: " + m_file.Reason());
}

TraceWriter::~TraceWriter() = default;

// One write a line, so that the lines of runs appending at once do not mix.
void TraceWriter::Append(std::string line)
{
    line.push_back('\n');
    m_file.Write(line.data(), line.size()); // a full disk costs the trace, not the command
}

std::string TraceWriter::Line(const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                              const uint8_t* dataOut, size_t dataOutLength, size_t dataInLength,
                              const ScsiResult& result, const EscapeRecordNote* escape)
{
    nlohmann::ordered_json line;
    line["cdb"] = HexBytes(cdb, cdbLength);
    switch (direction) {
    case DataDirection::In:
        line["direction"] = "in";
        line["length"] = dataInLength;
        break;
    case DataDirection::Out:
        line["direction"] = "out";
        line["length"] = dataOutLength;
        // 65536 bytes are still written out; with 65537 the line has the length but no "data",
        // which differs from the empty text of a command that sent nothing.
        if (dataOutLength <= kMaxDataBytes) {
            line["data"] = dataOut ? HexBytes(dataOut, dataOutLength) : std::string();
        }
        break;
    case DataDirection::None:
        line["direction"] = "none";
        line["length"] = 0;
        break;
    }
    // "length" is what the host asked for and "returned" what the device gave, so a short read
    // shows as, say, 255 and 36.
    if (direction == DataDirection::In) {
        line["returned"] = result.DataInSize();
    }
    if (!result.checkCondition) {
        line["outcome"] = "good";
    } else {
        line["outcome"] = "check";
        line["sense_key"] = result.SenseKey();
        line["asc"] = result.Asc();
        line["ascq"] = result.Ascq();
        // The ILI bit of fixed-format sense data: the length asked for did not match the block.
        if (result.sense[2] & 0x20) {
            line["ili"] = true;
        }
        // The information bytes mean something only with the valid bit set. They are read high
        // byte first: 00 00 01 00 gives 256.
        if (result.sense[0] & 0x80) {
            line["information"] = BigEndian::Long(&result.sense[3]);
        }
    }
    // VirtualScanner passes a note with every command, so the pointer alone does not show an
    // escape; code 0 stands for none.
    if (escape && escape->code != 0) {
        line["escape"] = {{"code", escape->code},
                          {"request_size", escape->requestSize},
                          {"out_size", escape->outSize},
                          {"header", HexBytes(escape->header.data(), escape->header.size())}};
    }
    return line.dump();
}

// For a command whose change is saved at once, VirtualScanner calls this after the save, so a
// failed save appears here as the check condition the host gets.
void TraceWriter::Record(const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                         const uint8_t* dataOut, size_t dataOutLength, size_t dataInLength,
                         const ScsiResult& result, const EscapeRecordNote* escape)
{
    Append(Line(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength, result, escape));
}

void TraceWriter::RecordRun(const std::string& program, const std::string& version,
                            const std::vector<std::string>& arguments)
{
    // Stays empty when the local time cannot be had, and the run is still recorded. The format
    // takes 24 characters, such as 2001-02-03T04:05:06+0100, and fits with its terminating zero.
    char time[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local))
        std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S%z", &local);
    nlohmann::ordered_json run;
    run["time"] = time;
    run["program"] = program;
    run["version"] = version;
    run["arguments"] = arguments;
    nlohmann::ordered_json line;
    line["run"] = std::move(run);
    // Arguments are the user's bytes: what is not UTF-8 is written as U+FFFD.
    Append(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}
