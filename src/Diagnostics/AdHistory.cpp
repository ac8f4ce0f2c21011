/*
 * Keeps the readings back to back in one byte vector and averages each channel across them.
 */
#include "Diagnostics/AdHistory.h"

#include <algorithm>

void AdHistory::Append(const Reading& reading, int count)
{
    m_bytes.insert(m_bytes.end(), reading.begin(), reading.end());
    // Counted in bytes: three readings with a count of 2 give 48 - 32 = 16, one reading to drop.
    const int64_t excess = int64_t(m_bytes.size()) - int64_t(count) * kChannels;
    if (excess > 0)
        m_bytes.erase(m_bytes.begin(),
                      m_bytes.begin() + std::ptrdiff_t(std::min<int64_t>(excess, int64_t(m_bytes.size()))));
}

bool AdHistory::Averages(Reading& averages) const
{
    const size_t n = Readings();
    if (n == 0)
        return false;
    for (size_t k = 0; k < kChannels; ++k) {
        uint32_t sum = 0;
        for (size_t r = 0; r < n; ++r)
            sum += m_bytes[r * kChannels + k];
        // Half the divisor is added first: 3 and 4 give (7 + 1) / 2 = 4.
        averages[k] = uint8_t((sum + uint32_t(n) / 2) / uint32_t(n));
    }
    return true;
}
