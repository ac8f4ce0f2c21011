#pragma once

// The bus trace of the virtual scanner (JSON Lines, VirtualScanner/TraceWriter.h) as the
// tests read it: every line parsed as JSON, the header lines of the runs apart from the
// command lines, and each command named as the firmware's command table names it
// ("INQUIRY", "WRITE FLASH", "BOOT"), so that a test asks for commands by name instead
// of searching the text of the file. A line that is not JSON fails the test.
//
//   const Trace trace = Trace::Read(path);
//   EXPECT_EQ(trace.Count("ERASE FLASH"), 1u);
//   EXPECT_EQ(trace.Named("WRITE FLASH").back().data, "0A BC FF");

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TracedCommand {
    std::string cdb;                // as the trace writes it: "12 00 00 00 24 00"
    std::vector<uint8_t> block;     // the same as bytes
    std::string name;               // the command table's name; empty for a block the firmware does not know
    std::string direction;          // "in", "out" or "none"
    size_t length = 0;              // the host's data length
    std::string data;               // data-out bytes as hex (as cdb); empty when none or not traced
    std::optional<size_t> returned; // data-in bytes sent
    std::string outcome;            // "good" or "check"
    int senseKey = -1, asc = -1, ascq = -1;
    nlohmann::json line; // the whole line

    uint8_t Opcode() const { return block.empty() ? 0 : block[0]; }
    bool Good() const { return outcome == "good"; }
    // Whether the block begins with these bytes, in trace form ("2C 00 00 08").
    bool StartsWith(const std::string& bytes) const;
    // Bytes from..from+count-1 of the block as a big-endian number (a field of it).
    uint32_t Field(size_t from, size_t count) const;
    // The data-out bytes.
    std::vector<uint8_t> DataBytes() const;
};

class Trace {
public:
    Trace() = default;
    // The file as it is now; a file that does not exist is an empty trace.
    static Trace Read(const std::string& path);
    // Lines of a trace given as text (one JSON object per line).
    static Trace Parse(const std::string& text, const std::string& source = "trace");

    // (A trace read for the loop alone, as in `for (... : Trace::Read(path).Commands())`,
    // gives its commands away rather than a reference into itself.)
    const std::vector<TracedCommand>& Commands() const& { return m_commands; }
    std::vector<TracedCommand> Commands() && { return std::move(m_commands); }
    // The header lines, the "run" object of each.
    const std::vector<nlohmann::json>& Runs() const& { return m_runs; }
    std::vector<nlohmann::json> Runs() && { return std::move(m_runs); }
    bool Empty() const { return m_commands.empty(); }
    size_t Size() const { return m_commands.size(); }
    const TracedCommand& operator[](size_t i) const { return m_commands.at(i); }
    const TracedCommand& Last() const { return m_commands.at(m_commands.size() - 1); }

    // The commands of that name, in order.
    std::vector<TracedCommand> Named(const std::string& name) const;
    size_t Count(const std::string& name) const;
    // The commands whose block begins with these bytes, in trace form.
    std::vector<TracedCommand> StartingWith(const std::string& bytes) const;
    size_t CountStartingWith(const std::string& bytes) const;
    std::vector<std::string> Cdbs() const;
    std::vector<std::string> Names() const;
    // The commands from the index on (the index of a mark taken earlier with Size()).
    Trace From(size_t index) const;
    // The commands after the last header line: those of the last run of a program in a
    // file that several runs appended to (all of them when there is no header).
    Trace LastRun() const;

private:
    std::vector<TracedCommand> m_commands;
    std::vector<nlohmann::json> m_runs;
    size_t m_lastRunStart = 0; // the index of the first command after the last header
};

// A trace file that a test reads as it grows: New() gives the commands written since the
// last call.
class TraceFollower {
public:
    TraceFollower() = default;
    explicit TraceFollower(std::string path) : m_path(std::move(path)) {}
    void Follow(std::string path)
    {
        m_path = std::move(path);
        m_seen = 0;
    }
    const std::string& Path() const { return m_path; }
    std::vector<TracedCommand> New();
    // Forgets what the file holds now.
    void Skip();
    Trace All() const { return Trace::Read(m_path); }

private:
    std::string m_path;
    size_t m_seen = 0;
};

// The name the virtual scanner's command table gives a command block; empty when none of
// its rows takes the block.
std::string CommandName(const std::vector<uint8_t>& block);
