/*
 * Turns the input of a flash write into runs, which are unbroken stretches of bytes at flash
 * addresses. ReadFlashFile is the way in: a binary file becomes one run at the address given,
 * while S-record text passes through DecodeLines, which checks data lines against the flash map,
 * and then Assemble, which joins the records. Entries maps the finished runs back to entries of
 * the flash map, and ProtectedAreaMessage judges such entries. Unsuitable input ends in a
 * UsageError, so a caller gets a whole file or nothing.
 */
#include "cli/FlashFile.h"

#include "cli/CliSupport.h"
#include "cli/InputFile.h"

#include "Calibration/AdjustmentFile.h"
#include "Scanner/FlashMap.h"
#include "Scanner/MemoryBlock.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <string_view>

namespace cli {

namespace {

// The guarded area ends where the adjustment data begin, so the two protected areas adjoin.
// ProtectedAreaMessage spells the bounds out as text, which has to follow a change here.
constexpr uint32_t kGuardedStart = 0x70000;
constexpr uint32_t kAdjustmentStart = AdjustmentTable::kAddress;
// Exclusive end, summed in 64 bits so that it cannot wrap.
constexpr uint64_t kAdjustmentEnd = uint64_t(AdjustmentTable::kAddress) + AdjustmentTable::kAreaSize;

bool EndsWithMot(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char of a non-ASCII name can have.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".mot";
}

// The bytes [address, end) lie in the flash map, entry after entry; else the first
// address outside it.
std::optional<uint64_t> FirstOutsideMap(const CFlashMap& map, uint64_t address, uint64_t end)
{
    // Hops from the entry that holds address to that entry's end, so a gap between two entries
    // shows up as an address without an entry. An empty range returns nullopt without a look at
    // the map.
    while (address < end) {
        // Without the test the cast would wrap: 0x100000000 would be looked up as address 0.
        const int32_t entry = address > 0xFFFFFFFFull ? -1 : map.EntryContaining(uint32_t(address));
        if (entry < 0)
            return address;
        address = uint64_t(map.Start(entry)) + map.Size(entry);
    }
    return std::nullopt;
}

struct Record {
    int64_t line;
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// Keeps the records in file order, which Assemble needs to let later lines win. Errors are thrown
// here, line by line, because the line number is still at hand.
std::vector<Record> DecodeLines(const std::vector<uint8_t>& text, const std::string& path,
                                const CFlashMap& map)
{
    std::vector<Record> records;
    std::string_view rest(reinterpret_cast<const char*>(text.data()), text.size());
    // Blank and skipped lines count too, so the number in a message is the line's place in the
    // file.
    int64_t number = 0;
    CMemoryBlock block;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        // On a last line without a newline, end is npos: substr then takes all that is left, and
        // rest becomes empty, which ends the loop.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        const std::string where = Quoted(path) + " line " + std::to_string(number) + ": ";
        if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9')
            throw UsageError(where + "not an S-record: " + Quoted(std::string(line.substr(0, 40))));
        // Hex digits of the address field: 4 for S1, 6 for S2, 8 for S3. The other types get 0 and
        // are skipped without being decoded.
        const size_t addressDigits = line[1] == '1' ? 4 : line[1] == '2' ? 6 : line[1] == '3' ? 8 : 0;
        if (addressDigits == 0)
            continue; // header, count and termination records carry no data
        // The 6 are two characters each for type, byte count and checksum, so an S1 line needs at
        // least 4 + 6 = 10.
        if (line.size() < addressDigits + 6)
            throw UsageError(where + "too short for an S" + std::string(1, line[1]) + " record");
        block.ParseLine(line);
        try {
            block.Decode();
        } catch (const MotReaderError& e) {
            throw UsageError(where + MotReaderErrorText(e.code));
        }
        if (block.Size() == 0)
            continue;
        if (const auto outside = FirstOutsideMap(map, block.Address(), block.End()))
            throw UsageError(where + "its data at " + HexAddress(*outside) + " lie outside the flash map");
        records.push_back({number, block.Address(), block.Bytes()});
    }
    return records;
}

std::vector<FlashRun> Assemble(const std::vector<Record>& records)
{
    // Runs from the address ranges, then every record copied in, in file order, so that a
    // later line overwrites an earlier one.
    std::vector<size_t> order(records.size());
    // Sorts indices instead of the records, whose file order the copying pass below still needs.
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return records[a].address < records[b].address; });
    std::vector<FlashRun> runs;
    uint64_t runEnd = 0;
    for (size_t i : order) {
        const Record& r = records[i];
        const uint64_t end = uint64_t(r.address) + r.bytes.size();
        // Strictly greater, so touching records join: after 16 bytes at 0x100 runEnd is 0x110, a
        // record at 0x110 extends the run and one at 0x111 opens a new one.
        if (runs.empty() || r.address > runEnd) {
            runs.push_back({r.address, {}});
            runEnd = end;
        }
        // A record may lie inside an earlier, longer one; the maximum keeps the run from shrinking
        // then.
        runEnd = std::max(runEnd, end);
        runs.back().bytes.resize(size_t(runEnd - runs.back().address), 0xFF);
    }
    for (const Record& r : records) {
        // Finds the first run that starts above the record; the one before it holds the record.
        // Stepping back is valid because the record's own run starts at or below its address.
        auto run = std::upper_bound(runs.begin(), runs.end(), r.address,
                                    [](uint32_t address, const FlashRun& f) { return address < f.address; });
        --run;
        std::copy(r.bytes.begin(), r.bytes.end(), run->bytes.begin() + (r.address - run->address));
    }
    return runs;
}

} // namespace

uint64_t FlashFile::Bytes() const
{
    uint64_t n = 0;
    for (const FlashRun& run : runs)
        n += run.bytes.size();
    return n;
}

// Walks the map up to the entry of size 0 that ends it. The break lists an entry once even when
// several runs fall into it, and a run that ends exactly at an entry's start does not count as
// touching it.
std::vector<int32_t> FlashFile::Entries() const
{
    const CFlashMap map = CFlashMap::Standard();
    std::vector<int32_t> entries;
    for (int32_t i = 0; map.Size(i) != 0; ++i) {
        const uint64_t start = map.Start(i);
        const uint64_t end = start + map.Size(i);
        for (const FlashRun& run : runs)
            if (run.address < end && run.End() > start) {
                entries.push_back(i);
                break;
            }
    }
    return entries;
}

void CheckFlashRange(uint32_t address, uint64_t length)
{
    if (const auto outside = FirstOutsideMap(CFlashMap::Standard(), address, uint64_t(address) + length))
        throw UsageError(std::to_string(length) + " bytes at " + HexAddress(address) +
                         " leave the flash map at " + HexAddress(*outside));
}

bool LooksLikeSrecords(const std::vector<uint8_t>& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    return i + 1 < text.size() && text[i] == 'S' && text[i + 1] >= '0' && text[i + 1] <= '9';
}

FlashFile ReadFlashFile(const std::string& path, std::optional<uint32_t> address, bool binary)
{
    const CFlashMap map = CFlashMap::Standard();
    FlashFile file;
    if (binary) {
        if (!address)
            throw UsageError("--binary needs ADDR: where the file's bytes go");
        const uint64_t room = FlashBytesFrom(*address);
        if (room == 0)
            throw UsageError("ADDR " + HexAddress(*address) + " is not in the flash map");
        std::vector<uint8_t> bytes = ReadInputFile(path, room, "FILE");
        if (bytes.empty())
            throw UsageError(Quoted(path) + " is empty: nothing to write");
        // The size limit alone is not enough: FlashBytesFrom adds up entries and leaves out gaps,
        // so a file within the limit could still run across a gap.
        CheckFlashRange(*address, bytes.size());
        file.runs.push_back({*address, std::move(bytes)});
        return file;
    }

    const std::vector<uint8_t> text = ReadInputFile(path, MaxSrecordFileSize(), "FILE");
    // Either sign is enough. A ".mot" file with other content passes here and is refused by
    // DecodeLines, which names the line.
    if (!EndsWithMot(path) && !LooksLikeSrecords(text))
        throw UsageError(Quoted(path) +
                         " is not an S-record file (its first line is no S-record); to write its "
                         "bytes unchanged, add --binary");
    file.srecords = true;
    file.runs = Assemble(DecodeLines(text, path, map));
    if (file.runs.empty())
        throw UsageError(Quoted(path) + " holds no S-record data (no S1, S2 or S3 line): nothing to write");
    // ADDR is a cross-check here and does not move the data.
    if (address && *address != file.Start())
        throw UsageError(
            "ADDR " + HexAddress(*address) + " does not agree with the S-record file, whose data begin at " +
            HexAddress(file.Start()) + "; leave ADDR out to write the file at its own addresses");
    return file;
}

// Judges whole entries, not just the bytes written, because an erase takes the whole region. An
// entry that straddles the border at 0x80000 sets both flags.
std::string ProtectedAreaMessage(const std::vector<int32_t>& entries)
{
    const CFlashMap map = CFlashMap::Standard();
    bool guarded = false;
    bool adjustment = false;
    for (int32_t entry : entries) {
        const uint64_t start = map.Start(entry);
        const uint64_t end = start + map.Size(entry);
        guarded = guarded || (start < kAdjustmentStart && end > kGuardedStart);
        adjustment = adjustment || (start < kAdjustmentEnd && end > kAdjustmentStart);
    }
    std::string areas;
    if (guarded)
        areas =
            "the guarded area of the flash map (0x00070000 to 0x00080000), which the firmware load treats "
            "apart from the other regions";
    if (adjustment)
        areas += std::string(areas.empty() ? "" : ", and ") +
                 "the adjustment data (0x00080000 to 0x0009FFFF): the scanner's stored sensor calibration, "
                 "which a wrong write loses";
    if (areas.empty())
        return {};
    return "the write erases and rewrites " + areas + ". Add --force to write there anyway";
}

} // namespace cli
