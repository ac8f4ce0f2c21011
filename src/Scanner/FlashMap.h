#pragma once

#include <cstdint>
#include <stdexcept>

// The scanner's table of flash regions: kEntries entries of start and size; the first
// entry of size 0 ends the table. A default-constructed map is empty (no scanner
// identified yet); Build() fills in the table of the KV-30/KV-70, which the connection
// does every time it connects. Also names the guarded area (the region of entry 7).
class CFlashMap {
public:
    static constexpr int32_t kEntries = 33;
    static constexpr int32_t kGuardedEntry = 7;

    // Empty: every size is 0.
    CFlashMap() = default;
    // A map holding the scanner's table.
    static CFlashMap Standard();

    // Fills in the scanner's table (the same for both models).
    void Build();
    // Back to empty.
    void Clear();
    bool IsEmpty() const { return m_size[0] == 0; }

    // Start of entry i. Throws std::out_of_range when Size(i) is 0 (the end entry, an
    // index outside the table, or an empty map).
    uint32_t Start(int32_t i) const;
    // Size of entry i; 0 for an index outside 0..32.
    uint32_t Size(int32_t i) const;
    // Number of entries before the first one of size 0.
    int32_t Count() const;

    // Start and size of the guarded area; both 0 in an empty map.
    uint32_t GuardedStart() const;
    uint32_t GuardedSize() const;
    // start <= address <= start + size: both ends included, so the address just past the
    // region counts as well. False in an empty map.
    bool InGuardedArea(uint32_t address) const;

    // Index of the entry whose range [start, start + size) holds the address, or -1.
    int32_t EntryContaining(uint32_t address) const;

    bool operator==(const CFlashMap& other) const = default;

private:
    uint32_t m_start[kEntries] = {};
    uint32_t m_size[kEntries] = {};
};
