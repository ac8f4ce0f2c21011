/*
 * Collects count, address, data and checksum as bytes before printing them as uppercase hex, so
 * the checksum covers exactly the bytes the line shows.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Builds one S1/S2/S3 line with the standard checksum over the count it is given.
inline std::string MakeSrecLine(int type, uint32_t address, const std::vector<uint8_t>& data, int count = -1)
{
    int addressBytes = type == 1 ? 2 : type == 2 ? 3 : 4;
    // The count includes the checksum byte; an explicit count is written as given, even where it
    // disagrees with the data.
    if (count < 0)
        count = static_cast<int>(data.size()) + addressBytes + 1;
    std::vector<uint8_t> fields;
    fields.push_back(static_cast<uint8_t>(count));
    for (int i = addressBytes - 1; i >= 0; --i)
        fields.push_back(static_cast<uint8_t>(address >> (8 * i)));
    fields.insert(fields.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : fields)
        sum += b;
    // Type 1, address 0, no data: the sum is 3, its complement FC, the line S1030000FC.
    fields.push_back(static_cast<uint8_t>(~sum & 0xFF));
    std::string line = "S" + std::to_string(type);
    char hex[3];
    for (uint8_t b : fields) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line;
}
