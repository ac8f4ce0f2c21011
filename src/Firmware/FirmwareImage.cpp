/*
 * Turns an S-record file into whole flash regions, filled in line by line. Both passes over the
 * file draw their lines from NextLine, so an overlong line raises the same MotBadLine in each.
 * CountMotData only adds up data lengths, while AssembleFirmware also checks, decodes and copies
 * the records into the map entries they overlap. The blocks stay in local entries until the last
 * line has passed, so a bad line leaves the caller with nothing.
 */
#include "Firmware/FirmwareImage.h"

#include "Firmware/MotFile.h"
#include "Firmware/MotLineReader.h"

#include <algorithm>
#include <string_view>

namespace {

// Words the codes added for lines that the reader lets pass; other codes get the reader's own
// text.
std::string LineReason(int32_t code)
{
    if (code == kMotLineTooLong)
        return "line longer than " + std::to_string(kMotMaxLineLength) + " characters";
    if (code == kMotTruncatedRecord)
        return "data record too short for its count, address and checksum";
    if (code == kMotLowerCaseType)
        return "record type in lower case";
    return MotReaderErrorText(code);
}

// Next line of the reader; a line that is too long becomes a MotBadLine.
bool NextLine(MotLineReader& reader, std::string_view& line)
{
    if (!reader.Next(line))
        return false;
    if (reader.TooLong())
        throw MotBadLine(reader.LineNumber(), kMotLineTooLong);
    return true;
}

} // namespace

MotBadLine::MotBadLine(int64_t lineNumber, int32_t readerCode)
    : line(lineNumber), code(readerCode), reason(LineReason(readerCode)),
      message("line " + std::to_string(lineNumber) + ": " + reason)
{
}

// The reader takes a line that it cannot parse as a data record for one that carries no
// data. For S1, S2 and S3 lines that would leave a hole in the image, so they are refused
// as a tool reading S-records would.
int32_t MotDataRecordProblem(std::string_view line)
{
    if (line.size() < 2 || line[1] < '1' || line[1] > '3')
        return 0;
    if (line[0] == 's')
        return kMotLowerCaseType;
    const size_t addressDigits = size_t(line[1] - '1') * 2 + 4;
    if (line[0] == 'S' && line.size() < addressDigits + 6)
        return kMotTruncatedRecord;
    return 0;
}

uint64_t FirmwareImage::RegionBytes() const
{
    uint64_t bytes = 0;
    for (const FirmwareRegion& region : regions)
        bytes += region.block->Size();
    return bytes;
}

int64_t CountMotData(const std::string& path)
{
    MotLineReader reader(path, kMotMaxLineLength);
    CMemoryBlock record;
    int64_t total = 0;
    std::string_view line;
    while (NextLine(reader, line)) {
        record.ParseLine(line);
        total += record.DataLength();
    }
    return total;
}

FirmwareImage AssembleFirmware(const std::string& path, const CFlashMap& map)
{
    struct Entry {
        uint64_t start;
        uint64_t end;
        std::unique_ptr<CMemoryBlock> block;
        uint32_t count = 0;
    };
    std::vector<Entry> entries;
    // The map ends at its first entry of size 0. Ends are kept in 64 bits, so a region reaching
    // the top of the 32-bit address space does not wrap to 0.
    for (int32_t i = 0; map.Size(i) != 0; ++i)
        entries.push_back({map.Start(i), uint64_t{map.Start(i)} + map.Size(i), nullptr});

    FirmwareImage image;
    MotLineReader reader(path, kMotMaxLineLength);
    CMemoryBlock record; // parsed again for every line, so its buffers are reused
    std::string_view line;
    while (NextLine(reader, line)) {
        record.ParseLine(line);
        if (const int32_t problem = MotDataRecordProblem(line))
            throw MotBadLine(reader.LineNumber(), problem);
        image.dataBytes += record.DataLength();
        try {
            record.Decode();
        } catch (const MotReaderError& e) {
            throw MotBadLine(reader.LineNumber(), e.code);
        }
        if (record.Size() == 0)
            continue;
        uint64_t inside = 0;
        for (Entry& entry : entries) {
            // Ranges are half-open: a record of 32 bytes at 0xFFF0 puts 16 bytes into a region
            // ending at 0x10000 and 16 into one starting there.
            if (entry.end <= record.Address() || entry.start >= record.End())
                continue;
            if (!entry.block)
                entry.block = std::make_unique<CMemoryBlock>(uint32_t(entry.start), nullptr,
                                                             uint32_t(entry.end - entry.start));
            const uint32_t copied = CopyOverlap(*entry.block, record);
            entry.count += copied;
            inside += copied;
        }
        image.outsideBytes += record.Size() - inside;
    }
    image.lines = reader.LineNumber();
    for (size_t i = 0; i < entries.size(); ++i) {
        // The index is the flash map entry number, so map order is kept and untouched entries drop
        // out.
        if (entries[i].count != 0)
            image.regions.push_back({int32_t(i), entries[i].count, std::move(entries[i].block)});
    }
    return image;
}
