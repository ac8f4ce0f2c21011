#pragma once

// What write-flash writes: the data of an S-record file at its own addresses, or the
// bytes of a binary file at an address given. Read, decoded and checked whole before
// anything is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct FlashRun {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    uint64_t End() const { return uint64_t(address) + bytes.size(); }
};

struct FlashFile {
    bool srecords = false;
    std::vector<FlashRun> runs; // in address order, neither overlapping nor touching
    uint64_t Bytes() const;
    uint32_t Start() const { return runs.empty() ? 0 : runs.front().address; }
    // The flash map entries the data fall into, in map order.
    std::vector<int32_t> Entries() const;
};

// Reads FILE for write-flash. Without binary, the file must read as S-records (a
// ".mot" name, or a first line that is one): every line is decoded, and a line that
// is not an S-record, fails to decode, or puts data outside the flash map refuses the
// file, naming the line; a later line overwrites an earlier one at the same address.
// ADDR, when given, must be where the file's data begin. With binary, ADDR is needed
// and the bytes are taken unchanged. Throws UsageError.
FlashFile ReadFlashFile(const std::string& path, std::optional<uint32_t> address, bool binary);

// Throws UsageError when [address, address + length) leaves the flash map.
void CheckFlashRange(uint32_t address, uint64_t length);

// True when the text's first line that is not blank begins like an S-record (S0..S9).
bool LooksLikeSrecords(const std::vector<uint8_t>& text);

// Empty, or the message that says which protected areas the entries touch and what
// they hold: the guarded area (0x70000-0x80000) and the adjustment data behind it
// (0x80000-0x9FFFF). Writing there needs --force.
std::string ProtectedAreaMessage(const std::vector<int32_t>& entries);

} // namespace cli
