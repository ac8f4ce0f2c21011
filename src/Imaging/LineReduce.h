#pragma once

// How a line graph fits a profile of any length into its width and height.

#include <cstdint>
#include <vector>

namespace LineReduce {

// What an output position shows when it takes several values.
enum Mode : int { kFirst = 0, kMean = 1, kMaximum = 2, kMinimum = 3 };

// Distributes items in order over positions (items >= positions): how many fall on each
// position, spread evenly by an error term. 10 over 4: 2, 3, 3, 2. Empty without positions.
std::vector<uint32_t> Distribute(uint32_t items, uint32_t positions);

// The values brought to width positions: equal length as it is; shorter by repeating each
// value over its share of positions; longer by taking a share of consecutive values for
// each position and keeping, by mode, the first, the mean (rounded half up), the largest
// or the smallest of them. An empty profile stays empty.
std::vector<uint32_t> Resize(const std::vector<uint32_t>& values, uint32_t width, int mode);

// Each value as a height: value x height / full scale. A full scale of 0 gives no heights.
std::vector<uint32_t> Scale(std::vector<uint32_t> values, uint32_t height, uint32_t fullScale);

} // namespace LineReduce
