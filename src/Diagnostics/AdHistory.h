#pragma once

// The recent AD readings of the AD converter monitor, oldest first, and their averages.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class AdHistory {
public:
    static constexpr int kChannels = 16;
    using Reading = std::array<uint8_t, kChannels>;

    // Appends the reading, then drops the oldest readings beyond count (all of them for a
    // count of 0 or less).
    void Append(const Reading& reading, int count);
    size_t Readings() const { return m_bytes.size() / kChannels; }
    // Per channel the mean of the readings held, rounded to nearest with halves up;
    // nothing without a reading.
    bool Averages(Reading& averages) const;

private:
    std::vector<uint8_t> m_bytes;
};
