#pragma once

#include "Firmware/MotLineReader.h"
#include "Scanner/MemoryBlock.h"

#include <cstdint>
#include <exception>
#include <list>
#include <string>

// An S-record file as an ordered list of line records, one per line in file order,
// including the lines that carry no data (empty records). Lines are parsed on Load and
// decoded on demand (CMemoryBlock::Decode). Positions stay valid while other records
// are removed.
class CMotFile {
public:
    using List = std::list<CMemoryBlock>;
    using iterator = List::iterator;
    using const_iterator = List::const_iterator;

    // Appends one record per line of the file and returns the sum of their DataLength().
    // A trailing carriage return of a line is dropped. Throws MotFileOpenError.
    int32_t Load(const std::string& path);

    iterator begin() { return m_records.begin(); }
    iterator end() { return m_records.end(); }
    const_iterator begin() const { return m_records.begin(); }
    const_iterator end() const { return m_records.end(); }

    // Removes the record at pos and returns the position after it.
    iterator RemoveAt(iterator pos) { return m_records.erase(pos); }
    void Clear() { m_records.clear(); }

    size_t Count() const { return m_records.size(); }
    bool Empty() const { return m_records.empty(); }

private:
    List m_records;
};
