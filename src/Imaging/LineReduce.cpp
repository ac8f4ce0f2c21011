/*
 * Fits a list of values to a number of columns and then to a pixel height. Distribute works out
 * how many items fall on each position; Resize uses it one way round to repeat values and the
 * other way round to group them. Scale then converts the values themselves.
 */
#include "Imaging/LineReduce.h"

#include <algorithm>

namespace LineReduce {

std::vector<uint32_t> Distribute(uint32_t items, uint32_t positions)
{
    std::vector<uint32_t> counts(positions, 0);
    if (positions == 0)
        return counts;
    // An error term in the manner of a line drawer: a position is left once its share of
    // items is in, every move adding what the positions lag behind the items.
    const int64_t b = items;
    const int64_t s = positions;
    int64_t e = 0;
    size_t p = 0;
    for (uint32_t i = 0; i < items; ++i) {
        if (p < counts.size())
            ++counts[p];
        // A tie at e = 0 moves on only when items - 1 < 2 x (positions - 1). For 10 over 4 that
        // fails (9 against 6), so e runs 0, -3, 3, 0, -3, 3, 0, -3 and a position is left after
        // items 2, 5 and 8. For 5 over 4 it holds and gives 1, 2, 1, 1.
        if (e <= 0 && (e < 0 || b - 1 < 2 * (s - 1))) {
            e += b - s;
            ++p;
        } else {
            e -= s - 1;
        }
    }
    return counts;
}

std::vector<uint32_t> Resize(const std::vector<uint32_t>& values, uint32_t width, int mode)
{
    const auto n = uint32_t(values.size());
    if (n == width || n == 0)
        return values;
    std::vector<uint32_t> out;
    out.reserve(width);
    if (n < width) {
        const std::vector<uint32_t> repeats = Distribute(width, n);
        for (uint32_t i = 0; i < n; ++i)
            out.insert(out.end(), repeats[i], values[i]);
        return out;
    }
    const std::vector<uint32_t> takes = Distribute(n, width);
    size_t at = 0;
    for (uint32_t count : takes) {
        const auto first = values.begin() + std::ptrdiff_t(at);
        const auto last = first + std::ptrdiff_t(count);
        uint32_t v = 0;
        if (count > 0) {
            switch (mode) {
            case kMean: {
                uint64_t sum = 0;
                for (auto it = first; it != last; ++it)
                    sum += *it;
                // Adding half the count rounds: 1 and 2 give (3 + 1) / 2 = 2.
                v = uint32_t((sum + count / 2) / count);
                break;
            }
            case kMaximum:
                v = *std::max_element(first, last);
                break;
            case kMinimum:
                v = *std::min_element(first, last);
                break;
            default:
                v = *first;
                break;
            }
        }
        out.push_back(v);
        at += count;
    }
    return out;
}

std::vector<uint32_t> Scale(std::vector<uint32_t> values, uint32_t height, uint32_t fullScale)
{
    if (fullScale == 0)
        return {};
    // The product is 64-bit so it cannot overflow, and the division truncates: 128 at height 100
    // and full scale 255 gives 50.
    for (uint32_t& v : values)
        v = uint32_t(uint64_t(v) * height / fullScale);
    return values;
}

} // namespace LineReduce
