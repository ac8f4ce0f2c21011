#pragma once

// The scanner's flash, laid out as the 32 regions of the flash map. Erased bytes read
// 0xFF; a write can only clear bits (stored = old AND new), as NOR flash does. Only
// regions that hold something other than 0xFF are kept in memory.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class FlashMemory {
public:
    struct Region {
        uint32_t start;
        uint32_t size;
    };
    static constexpr int kRegionCount = 32;
    static const Region& RegionAt(int index);
    // Index of the region that holds the address, or -1.
    static int RegionOf(uint32_t address);
    // True when every byte of [address, address + length) lies in some region.
    static bool RangeMapped(uint32_t address, uint32_t length);

    // The address whose byte reads back with one bit flipped (a worn cell).
    void SetBadCell(std::optional<uint32_t> address, uint8_t flipMask);

    // Sets the whole region containing the address to 0xFF.
    bool Erase(uint32_t address);
    bool Write(uint32_t address, const uint8_t* data, size_t length);
    bool Read(uint32_t address, size_t length, std::vector<uint8_t>& out) const;

    // Region contents that differ from erased flash, by region index (for the state file).
    const std::map<int, std::vector<uint8_t>>& Programmed() const { return m_regions; }
    // Replaces the contents; a region whose size does not fit is rejected.
    bool SetRegion(int index, std::vector<uint8_t> bytes);
    void Clear() { m_regions.clear(); }

private:
    std::map<int, std::vector<uint8_t>> m_regions;
    std::optional<uint32_t> m_badCell;
    uint8_t m_badCellMask = 0x01;
};
