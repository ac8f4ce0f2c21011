#pragma once

// S-record files for the benchmarks.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

// An S3 file of dataBytes seeded random bytes from address 0, 16 bytes a line of 48
// characters with its CR LF (as objcopy --srec-forceS3 writes them).
inline constexpr size_t kS3LineBytes = 48;
inline void WriteRandomS3File(const std::string& path, size_t dataBytes)
{
    std::ofstream out(path, std::ios::binary);
    std::mt19937 random(7);
    for (uint32_t address = 0; address < dataBytes; address += 16) {
        unsigned sum = 21 + ((address >> 24) & 0xFF) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) +
                       (address & 0xFF);
        char line[64];
        int n = std::snprintf(line, sizeof line, "S315%08X", address);
        for (int i = 0; i < 16; ++i) {
            const unsigned b = random() & 0xFF;
            sum += b;
            n += std::snprintf(line + n, sizeof line - size_t(n), "%02X", b);
        }
        n += std::snprintf(line + n, sizeof line - size_t(n), "%02X\r\n", ~sum & 0xFF);
        out.write(line, n);
    }
}
