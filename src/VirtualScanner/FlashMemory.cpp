/*
 * Keeps flash contents as a sparse map from region index to a full-size buffer. A fixed table of
 * bounds turns an address into an index; Write and Read check that the whole range is mapped, then
 * walk it one region at a time. A region without a buffer stands for erased cells, so Erase just
 * drops the buffer. The bad cell alters only what Read returns, not the stored bytes.
 */
#include "VirtualScanner/FlashMemory.h"

#include <algorithm>
#include <array>

namespace {

std::array<FlashMemory::Region, FlashMemory::kRegionCount> BuildMap()
{
    std::array<FlashMemory::Region, FlashMemory::kRegionCount> map{};
    // Region 14 starts at 0xE0000 and ends at 0xF0000, where the smaller regions begin.
    for (int i = 0; i <= 14; ++i) {
        map[size_t(i)] = {uint32_t(i) * 0x10000u, 0x10000u};
    }
    map[15] = {0xF0000u, 0x8000u};
    map[16] = {0xF8000u, 0x2000u};
    map[17] = {0xFA000u, 0x2000u};
    map[18] = {0xFC000u, 0x4000u};
    map[19] = {0x100000u, 0x10000u};
    // Region 27 ends at 0x40008000, where region 28 starts. Addresses from 0x110000 up to
    // 0x40000000 belong to no region.
    for (int i = 20; i <= 27; ++i) {
        map[size_t(i)] = {0x40000000u + uint32_t(i - 20) * 0x1000u, 0x1000u};
    }
    map[28] = {0x40008000u, 0x8000u};
    map[29] = {0x40010000u, 0x10000u};
    map[30] = {0x40020000u, 0x10000u};
    map[31] = {0x40030000u, 0x10000u};
    return map;
}

const std::array<FlashMemory::Region, FlashMemory::kRegionCount> kMap = BuildMap();

bool AllErased(const std::vector<uint8_t>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

} // namespace

const FlashMemory::Region& FlashMemory::RegionAt(int index)
{
    return kMap[size_t(index)];
}

int FlashMemory::RegionOf(uint32_t address)
{
    for (int i = 0; i < kRegionCount; ++i) {
        const Region& r = kMap[size_t(i)];
        // Subtracting after the lower-bound test cannot wrap, and no end address has to be formed.
        if (address >= r.start && address - r.start < r.size) {
            return i;
        }
    }
    return -1;
}

bool FlashMemory::RangeMapped(uint32_t address, uint32_t length)
{
    // 64-bit sums keep a range that runs past 0xFFFFFFFF from wrapping to a small end. A zero
    // length passes at any address, mapped or not.
    uint64_t a = address;
    const uint64_t end = uint64_t(address) + length;
    while (a < end) {
        const int index = RegionOf(uint32_t(a));
        if (index < 0) {
            return false;
        }
        // Jumps to the region's end: from 0xF9000 in region 16 straight to 0xFA000.
        a = uint64_t(kMap[size_t(index)].start) + kMap[size_t(index)].size;
    }
    return true;
}

void FlashMemory::SetBadCell(std::optional<uint32_t> address, uint8_t flipMask)
{
    m_badCell = address;
    m_badCellMask = flipMask;
}

bool FlashMemory::Erase(uint32_t address)
{
    const int index = RegionOf(address);
    if (index < 0) {
        return false;
    }
    m_regions.erase(index);
    return true;
}

bool FlashMemory::Write(uint32_t address, const uint8_t* data, size_t length)
{
    // The length test comes first because the cast would cut off high bits. Checking the range
    // before the loop means a refused write changes nothing and RegionOf cannot return -1 below.
    if (length > 0xFFFFFFFFu || !RangeMapped(address, uint32_t(length))) {
        return false;
    }
    for (size_t i = 0; i < length;) {
        const uint32_t a = address + uint32_t(i);
        const int index = RegionOf(a);
        const Region& r = kMap[size_t(index)];
        // Stops at the region's end: 0x20 bytes at 0xF7FF0 become 0x10 in region 15 and 0x10 in
        // region 16.
        const size_t n = std::min<size_t>(length - i, r.start + r.size - a);
        auto found = m_regions.find(index);
        // Writing 0xFF leaves flash as it is; an untouched region stays unallocated.
        if (found == m_regions.end()) {
            if (std::all_of(data + i, data + i + n, [](uint8_t b) { return b == 0xFF; })) {
                i += n;
                continue;
            }
            found = m_regions.emplace(index, std::vector<uint8_t>(r.size, 0xFF)).first;
        }
        uint8_t* cells = found->second.data() + (a - r.start);
        for (size_t k = 0; k < n; ++k) {
            // Old 0xF0 and new 0x3C leave 0x30; only an erase sets bits again.
            cells[k] &= data[i + k];
        }
        i += n;
    }
    return true;
}

bool FlashMemory::Read(uint32_t address, size_t length, std::vector<uint8_t>& out) const
{
    if (length > 0xFFFFFFFFu || !RangeMapped(address, uint32_t(length))) {
        return false;
    }
    out.resize(length);
    // A run per region: a copy of its cells, or erased bytes where it holds none.
    for (size_t i = 0; i < length;) {
        const uint32_t a = address + uint32_t(i);
        const int index = RegionOf(a);
        const Region& r = kMap[size_t(index)];
        const size_t n = std::min<size_t>(length - i, r.start + r.size - a);
        const auto found = m_regions.find(index);
        if (found == m_regions.end()) {
            std::fill_n(out.data() + i, n, uint8_t(0xFF));
        } else {
            std::copy_n(found->second.data() + (a - r.start), n, out.data() + i);
        }
        i += n;
    }
    // The lower bound is tested first so that the offset cannot wrap; that offset then indexes
    // out.
    if (m_badCell && *m_badCell >= address && *m_badCell - address < length) {
        out[*m_badCell - address] ^= m_badCellMask;
    }
    return true;
}

bool FlashMemory::SetRegion(int index, std::vector<uint8_t> bytes)
{
    // The index is checked before it reaches the table. The exact size matters because Read and
    // Write index the buffer up to the region's full size.
    if (index < 0 || index >= kRegionCount || bytes.size() != kMap[size_t(index)].size) {
        return false;
    }
    // Dropping an all-0xFF region keeps Programmed() to regions that differ from erased flash.
    if (AllErased(bytes)) {
        m_regions.erase(index);
    } else {
        m_regions[index] = std::move(bytes);
    }
    return true;
}
