/*
 * Turns the text of a bus trace into a list of commands that tests can search by name or by first
 * bytes. Text goes from Read through Parse, which hands each command line to FromLine, and there
 * the hex becomes bytes and the bytes become a name. Malformed input is reported as a non-fatal
 * test failure and reading goes on, so one bad line does not hide the rest. Parse also notes where
 * the last run begins; From shifts that index and LastRun cuts at it. TraceFollower rereads the
 * whole file each time and remembers only how many commands it has seen.
 */
#include "Support/TraceReader.h"

#include "Support/TestEnvironment.h"
#include "VirtualScanner/FirmwareModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// "0A BC ff" as bytes; a token that is not a hex byte fails the test.
std::vector<uint8_t> HexToBytes(const std::string& text, const std::string& where)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(token, &used, 16);
        } catch (const std::exception&) {
            // stoul throws on a token such as "zz". Zero can't equal the size of a token, which is
            // never empty, so the check below reports it.
            used = 0;
        }
        // stoul stops at the first character that is not hex: "1G" uses 1 of 2 characters and is
        // refused. "0FF" is refused for its length, although its value fits. After a failure the
        // bytes before the bad token are returned.
        if (used != token.size() || token.size() > 2 || value > 0xFF) {
            ADD_FAILURE() << where << ": \"" << token << "\" is not a hex byte in \"" << text << "\"";
            return bytes;
        }
        bytes.push_back(uint8_t(value));
    }
    return bytes;
}

// A missing key and a value of another type both give the fallback; 3.0 counts as another type.
int IntOr(const nlohmann::json& line, const char* key, int fallback)
{
    const auto it = line.find(key);
    return it != line.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

std::string StringOr(const nlohmann::json& line, const char* key)
{
    const auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Takes the line by value because it ends up inside the command.
TracedCommand FromLine(nlohmann::json line, const std::string& where)
{
    TracedCommand c;
    c.cdb = StringOr(line, "cdb");
    c.block = HexToBytes(c.cdb, where);
    c.name = CommandName(c.block);
    c.direction = StringOr(line, "direction");
    // A negative length becomes 0 here; converted directly it would be a huge size_t.
    c.length = size_t(std::max(0, IntOr(line, "length", 0)));
    c.data = StringOr(line, "data");
    // Left unset when the key is absent, so that "not stated" differs from 0 bytes returned.
    if (line.contains("returned"))
        c.returned = size_t(std::max(0, IntOr(line, "returned", 0)));
    c.outcome = StringOr(line, "outcome");
    c.senseKey = IntOr(line, "sense_key", -1);
    c.asc = IntOr(line, "asc", -1);
    c.ascq = IntOr(line, "ascq", -1);
    if (c.direction.empty() || c.outcome.empty())
        ADD_FAILURE() << where << ": a command line without direction or outcome: " << line.dump();
    // The move comes last: every field above, and the failure message, still reads the line.
    c.line = std::move(line);
    return c;
}

} // namespace

std::string CommandName(const std::vector<uint8_t>& block)
{
    // The lookups get only a pointer to the bytes, not their number, so an empty block must be
    // turned away first.
    if (block.empty())
        return {};
    const auto table = FirmwareModel::Commands();
    // Two steps: the first finds a row that fixes the expected length, the second picks the row
    // for the details. A block of another length gets no name.
    const CommandRow* group = CommandLookup::BySubCode(table, block.data());
    if (!group || block.size() != group->cdbLength)
        return {};
    const CommandRow* row = CommandLookup::ByDetail(table, *group, block.data());
    return row ? row->name : std::string();
}

bool TracedCommand::StartsWith(const std::string& bytes) const
{
    // An empty prefix matches every block. The size comparison keeps std::equal from reading past
    // the end of a short block.
    const std::vector<uint8_t> prefix = HexToBytes(bytes, "a block's first bytes");
    return prefix.size() <= block.size() && std::equal(prefix.begin(), prefix.end(), block.begin());
}

uint32_t TracedCommand::Field(size_t from, size_t count) const
{
    // In the block 2C 00 00 08, Field(0, 2) is 0x2C00. Bytes past the end are left out, not read
    // as zero: Field(3, 2) gives 8. Of more than four bytes only the last four remain.
    uint32_t value = 0;
    for (size_t i = from; i < from + count && i < block.size(); ++i)
        value = (value << 8) | block[i];
    return value;
}

std::vector<uint8_t> TracedCommand::DataBytes() const
{
    // Parsed on each call, so bad hex in the data fails a test only when the test asks for the
    // bytes.
    return HexToBytes(data, "the data of " + cdb);
}

Trace Trace::Read(const std::string& path)
{
    return Parse(TestEnvironment::ReadFile(path), path);
}

Trace Trace::Parse(const std::string& text, const std::string& source)
{
    // Without any line feed rfind gives npos, and npos + 1 wraps to 0: nothing is parsed.
    Trace trace;
    // A last line without its line feed is still being written: it is not read yet.
    std::istringstream in(text.substr(0, text.rfind('\n') + 1));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = source + " line " + std::to_string(number);
        // With false as the last argument a syntax error gives a discarded value instead of an
        // exception.
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            ADD_FAILURE() << where << " is not a JSON object: " << line;
            continue;
        }
        if (parsed.contains("run")) {
            trace.m_runs.push_back(parsed["run"]);
            // With three commands before the header this is 3. A header at the very end leaves the
            // last run empty.
            trace.m_lastRunStart = trace.m_commands.size();
        } else if (parsed.contains("cdb"))
            trace.m_commands.push_back(FromLine(std::move(parsed), where));
        else
            ADD_FAILURE() << where << " is neither a command nor the header of a run: " << line;
    }
    return trace;
}

std::vector<TracedCommand> Trace::Named(const std::string& name) const
{
    // An empty name selects the commands that the table does not know.
    std::vector<TracedCommand> named;
    std::copy_if(m_commands.begin(), m_commands.end(), std::back_inserter(named),
                 [&](const TracedCommand& c) { return c.name == name; });
    return named;
}

size_t Trace::Count(const std::string& name) const
{
    return size_t(std::count_if(m_commands.begin(), m_commands.end(),
                                [&](const TracedCommand& c) { return c.name == name; }));
}

std::vector<TracedCommand> Trace::StartingWith(const std::string& bytes) const
{
    std::vector<TracedCommand> found;
    std::copy_if(m_commands.begin(), m_commands.end(), std::back_inserter(found),
                 [&](const TracedCommand& c) { return c.StartsWith(bytes); });
    return found;
}

size_t Trace::CountStartingWith(const std::string& bytes) const
{
    return StartingWith(bytes).size();
}

std::vector<std::string> Trace::Cdbs() const
{
    std::vector<std::string> cdbs;
    for (const TracedCommand& c : m_commands)
        cdbs.push_back(c.cdb);
    return cdbs;
}

std::vector<std::string> Trace::Names() const
{
    std::vector<std::string> names;
    for (const TracedCommand& c : m_commands)
        names.push_back(c.name);
    return names;
}

Trace Trace::From(size_t index) const
{
    Trace rest;
    rest.m_runs = m_runs;
    // The mark moves with the cut: 3 becomes 2 after From(1), and 0 after From(5). An index past
    // the end gives no commands, but the headers stay.
    rest.m_lastRunStart = m_lastRunStart > index ? m_lastRunStart - index : 0;
    if (index < m_commands.size())
        rest.m_commands.assign(m_commands.begin() + std::ptrdiff_t(index), m_commands.end());
    return rest;
}

Trace Trace::LastRun() const
{
    Trace last = From(m_lastRunStart);
    if (!m_runs.empty())
        last.m_runs = {m_runs.back()};
    return last;
}

std::vector<TracedCommand> TraceFollower::New()
{
    const Trace all = Trace::Read(m_path);
    std::vector<TracedCommand> fresh = all.From(m_seen).Commands();
    // The mark does not move back if the file has become shorter.
    m_seen = std::max(m_seen, all.Size());
    return fresh;
}

void TraceFollower::Skip()
{
    // A line still being written is not counted, so New() gives it once it is complete.
    m_seen = Trace::Read(m_path).Size();
}
