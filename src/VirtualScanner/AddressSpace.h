#pragma once

// The part of the scanner's address space that the memory commands reach: two small
// register blocks and the work RAM. Storage is sparse (4 KB pages, made on first write);
// bytes never written read as their power-on value.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class AddressSpace {
public:
    struct Area {
        const char* name;
        uint32_t start;
        uint32_t size;
    };
    static constexpr uint32_t kPortBlock = 0x05FFFFC0u; // port registers, 64 bytes
    static constexpr uint32_t kPortB = 0x05FFFFC2u;     // "SH PortB", 16 bits
    static constexpr uint16_t kPortBValue = 0x4C21u;
    static constexpr uint32_t kImageRegisters = 0x0E000000u; // image processor, 256 bytes
    static constexpr uint32_t kBypassMode = 0x0E000056u;     // "Bypass Mode", 16 bits
    static constexpr uint16_t kBypassModeValue = 0x0001u;
    static constexpr uint32_t kWorkRam = 0x10000000u; // work RAM, 16 MB
    static constexpr uint32_t kWorkRamSize = 0x1000000u;

    static const std::vector<Area>& Areas();
    // True when [address, address + length) lies inside one area.
    static bool Mapped(uint32_t address, size_t length);

    bool Read(uint32_t address, size_t length, std::vector<uint8_t>& out) const;
    bool Write(uint32_t address, const uint8_t* data, size_t length);
    void Reset() { m_pages.clear(); }

private:
    static constexpr uint32_t kPageSize = 4096;
    uint8_t PowerOnValue(uint32_t address) const;
    std::map<uint32_t, std::vector<uint8_t>> m_pages;
};
