/*
 * Builds the table of flash regions in two parallel arrays and answers lookups by entry or by
 * address. Size does the index check that Start, Count and EntryContaining rely on, and a size of
 * 0 stops their search.
 */
#include "Scanner/FlashMap.h"

#include <string>

CFlashMap CFlashMap::Standard()
{
    CFlashMap map;
    map.Build();
    return map;
}

void CFlashMap::Build()
{
    int32_t i = 0;
    // Entries are numbered by the order of these calls, so inserting one shifts those behind it,
    // including the guarded entry 7.
    auto add = [&](uint32_t start, uint32_t size) {
        m_start[i] = start;
        m_size[i] = size;
        ++i;
    };
    for (uint32_t k = 0; k < 15; ++k)
        add(k * 0x10000u, 0x10000u); // 0 .. 14: 64 KB regions from 0x00000 to 0xE0000
    add(0xF0000u, 0x8000u);          // 15
    add(0xF8000u, 0x2000u);          // 16
    add(0xFA000u, 0x2000u);          // 17
    add(0xFC000u, 0x4000u);          // 18
    add(0x100000u, 0x10000u);        // 19
    for (uint32_t k = 0; k < 8; ++k)
        add(0x40000000u + k * 0x1000u, 0x1000u); // 20 .. 27
    add(0x40008000u, 0x8000u);                   // 28
    add(0x40010000u, 0x10000u);                  // 29
    add(0x40020000u, 0x10000u);                  // 30
    add(0x40030000u, 0x10000u);                  // 31
    // This is call 33 and fills the arrays exactly; another region needs a larger kEntries.
    add(0, 0);                                   // 32: end of table
}

void CFlashMap::Clear()
{
    *this = CFlashMap();
}

uint32_t CFlashMap::Start(int32_t i) const
{
    if (Size(i) == 0)
        throw std::out_of_range("flash map entry " + std::to_string(i) + " has no region");
    return m_start[i];
}

uint32_t CFlashMap::Size(int32_t i) const
{
    if (i < 0 || i >= kEntries)
        return 0;
    return m_size[i];
}

int32_t CFlashMap::Count() const
{
    int32_t n = 0;
    while (Size(n) != 0)
        ++n;
    return n;
}

uint32_t CFlashMap::GuardedStart() const
{
    return m_start[kGuardedEntry];
}

uint32_t CFlashMap::GuardedSize() const
{
    return m_size[kGuardedEntry];
}

bool CFlashMap::InGuardedArea(uint32_t address) const
{
    if (GuardedSize() == 0)
        return false;
    // 64 bits keep start + size from wrapping. Entry 7 spans 0x70000 to 0x7FFFF, yet 0x80000
    // counts here, while EntryContaining gives 8 for it.
    uint64_t start = GuardedStart();
    return start <= address && address <= start + GuardedSize();
}

int32_t CFlashMap::EntryContaining(uint32_t address) const
{
    for (int32_t i = 0; Size(i) != 0; ++i) {
        uint64_t start = m_start[i];
        if (start <= address && address < start + m_size[i])
            return i;
    }
    return -1;
}
