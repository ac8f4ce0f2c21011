/*
 * Serves reads and writes of the mapped areas from pages that come into being on their first
 * write. Read and Write refuse a range that Mapped rejects before they touch anything, then work
 * through it page by page. A byte without a page comes from PowerOnValue, and a new page is filled
 * from the same function, so creating one changes no byte that was not written.
 */
#include "VirtualScanner/AddressSpace.h"

#include <algorithm>

const std::vector<AddressSpace::Area>& AddressSpace::Areas()
{
    static const std::vector<Area> areas = {
        {"port registers", kPortBlock, 0x40u},
        {"image processor registers", kImageRegisters, 0x100u},
        {"work RAM", kWorkRam, kWorkRamSize},
    };
    return areas;
}

bool AddressSpace::Mapped(uint32_t address, size_t length)
{
    for (const Area& area : Areas()) {
        const uint64_t end = uint64_t(area.start) + area.size;
        // The end is exclusive and the sums are 64 bits wide, so a range near the top of the
        // address space cannot wrap into an area. A zero length passes at a mapped address.
        if (address >= area.start && address < end && uint64_t(address) + length <= end) {
            return true;
        }
    }
    return false;
}

uint8_t AddressSpace::PowerOnValue(uint32_t address) const
{
    // The 16-bit registers are stored high byte first, so each of their two addresses has its own
    // case.
    if (address == kPortB) {
        return uint8_t(kPortBValue >> 8);
    }
    if (address == kPortB + 1) {
        return uint8_t(kPortBValue & 0xFF);
    }
    if (address == kBypassMode) {
        return uint8_t(kBypassModeValue >> 8);
    }
    if (address == kBypassMode + 1) {
        return uint8_t(kBypassModeValue & 0xFF);
    }
    return 0;
}

bool AddressSpace::Read(uint32_t address, size_t length, std::vector<uint8_t>& out) const
{
    if (!Mapped(address, length)) {
        return false;
    }
    out.resize(length);
    for (size_t i = 0; i < length;) {
        const uint32_t a = address + uint32_t(i);
        const uint32_t page = a / kPageSize;
        const uint32_t offset = a % kPageSize;
        // Stops at the page's end: 4 bytes from 0x10000FFE are read as 2 from page 0x10000 and 2
        // from page 0x10001.
        const size_t n = std::min<size_t>(length - i, kPageSize - offset);
        const auto found = m_pages.find(page);
        for (size_t k = 0; k < n; ++k) {
            // Reading leaves the map alone; a missing page is answered byte by byte.
            out[i + k] = found != m_pages.end() ? found->second[offset + k] : PowerOnValue(a + uint32_t(k));
        }
        i += n;
    }
    return true;
}

bool AddressSpace::Write(uint32_t address, const uint8_t* data, size_t length)
{
    if (!Mapped(address, length)) {
        return false;
    }
    for (size_t i = 0; i < length;) {
        const uint32_t a = address + uint32_t(i);
        const uint32_t page = a / kPageSize;
        const uint32_t offset = a % kPageSize;
        const size_t n = std::min<size_t>(length - i, kPageSize - offset);
        auto found = m_pages.find(page);
        if (found == m_pages.end()) {
            std::vector<uint8_t> bytes(kPageSize);
            for (uint32_t k = 0; k < kPageSize; ++k) {
                // Without this fill, writing one register would turn its neighbours' power-on
                // values to zero.
                bytes[k] = PowerOnValue(page * kPageSize + k);
            }
            found = m_pages.emplace(page, std::move(bytes)).first;
        }
        std::copy(data + i, data + i + n, found->second.begin() + offset);
        i += n;
    }
    return true;
}
