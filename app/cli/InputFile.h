#pragma once

// Files that a command reads: bounded before they are read.

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Bytes the scanner's flash map holds from address to its end (0 outside the map):
// the most that a binary file written at that address can carry.
uint64_t FlashBytesFrom(uint32_t address);
// The largest S-record file taken: the whole flash map written with the shortest
// data records, with room to spare.
uint64_t MaxSrecordFileSize();

// Reads a whole regular file of at most maxBytes. A name that is not a regular file
// (a folder, a device, a FIFO: opened without waiting), a larger file, and a read error
// are UsageErrors naming the file and the option (what); nothing has been sent then.
std::vector<uint8_t> ReadInputFile(const std::string& path, uint64_t maxBytes, const std::string& what);
// The same checks for a file that a reader opens itself.
void CheckInputFile(const std::string& path, uint64_t maxBytes, const std::string& what);

} // namespace cli
