/*
 * Sums captured lines position by position into 32-bit values and counts them, so that one
 * division later gives the per-position mean. The usual path is Clear, one Accumulate per line,
 * then Average; the queries and splits read whatever the values hold at that point, sums or means.
 * Parts cut from a line carry its count, so a part can still be averaged on its own.
 */
#include "Calibration/LevelLine.h"

#include <algorithm>
#include <limits>
#include <numeric>

void LevelLine::Clear()
{
    std::fill(m_values.begin(), m_values.end(), 0u);
    m_lineCount = 0;
}

void LevelLine::Accumulate(const uint16_t* samples, size_t count)
{
    // Samples beyond the line's size are ignored and positions beyond count keep their sum; the
    // line is counted either way. From zero, 65537 lines of 65535 still fit in 32 bits.
    const size_t n = std::min(count, m_values.size());
    uint32_t* v = m_values.data();
    for (size_t i = 0; i < n; ++i)
        v[i] += samples[i];
    ++m_lineCount;
}

void LevelLine::Accumulate(const uint8_t* samples, size_t count)
{
    const size_t n = std::min(count, m_values.size());
    uint32_t* v = m_values.data();
    for (size_t i = 0; i < n; ++i)
        v[i] += samples[i];
    ++m_lineCount;
}

void LevelLine::Average()
{
    // A count of 0 (nothing summed) has no average; dividing by it is never right.
    if (m_lineCount == 1 || m_lineCount <= 0)
        return;
    const auto count = uint32_t(m_lineCount);
    const uint32_t half = count / 2;
    // Adding half the count rounds to nearest: a sum of 10 over 4 lines gives (10 + 2) / 4 = 3.
    // The 64-bit step keeps that addition from wrapping.
    for (uint32_t& v : m_values)
        v = uint32_t((uint64_t(v) + half) / count);
    m_lineCount = 1;
}

LevelLine::Extreme LevelLine::MaxOf() const
{
    if (m_values.empty())
        return {};
    const auto it = std::max_element(m_values.begin(), m_values.end());
    return {*it, size_t(it - m_values.begin())};
}

LevelLine::Extreme LevelLine::MinOf() const
{
    if (m_values.empty())
        return {};
    const auto it = std::min_element(m_values.begin(), m_values.end());
    return {*it, size_t(it - m_values.begin())};
}

namespace {
// Clamps to a half-open range inside the line: size 8, start 6, length 5 gives 6 to 8; start 10
// gives the empty 8 to 8.
std::pair<size_t, size_t> Range(size_t size, size_t start, int64_t length)
{
    const size_t begin = std::min(start, size);
    const size_t end = length < 0 ? size : std::min<size_t>(size, begin + size_t(length));
    return {begin, end};
}
} // namespace

uint32_t LevelLine::MaxIn(size_t start, int64_t length) const
{
    const auto [begin, end] = Range(m_values.size(), start, length);
    // An empty range must leave here, as max_element would return an end that cannot be
    // dereferenced.
    if (begin >= end)
        return 0;
    return *std::max_element(m_values.begin() + ptrdiff_t(begin), m_values.begin() + ptrdiff_t(end));
}

uint32_t LevelLine::MinIn(size_t start, int64_t length) const
{
    const auto [begin, end] = Range(m_values.size(), start, length);
    if (begin >= end)
        return std::numeric_limits<uint32_t>::max();
    return *std::min_element(m_values.begin() + ptrdiff_t(begin), m_values.begin() + ptrdiff_t(end));
}

uint64_t LevelLine::Sum() const
{
    // The 64-bit start value sets the type of the running total.
    return std::accumulate(m_values.begin(), m_values.end(), uint64_t{0});
}

void LevelLine::Subtract(const LevelLine& other)
{
    const size_t n = std::min(m_values.size(), other.m_values.size());
    for (size_t i = 0; i < n; ++i)
        m_values[i] = m_values[i] > other.m_values[i] ? m_values[i] - other.m_values[i] : 0;
    // Two averaged lines give 1 - 1 = 0, raised to 1, so a later Average leaves the difference
    // alone.
    m_lineCount = std::max(m_lineCount - other.m_lineCount, 1);
}

LevelLine LevelLine::Slice(size_t start, size_t length) const
{
    const auto [begin, end] = Range(m_values.size(), start, int64_t(length));
    return LevelLine(
        std::vector<uint32_t>(m_values.begin() + ptrdiff_t(begin), m_values.begin() + ptrdiff_t(end)),
        m_lineCount);
}

std::pair<LevelLine, LevelLine> LevelLine::Halves() const
{
    // An odd last position falls in neither half: size 7 gives 0-2 and 3-5.
    const size_t n = m_values.size() / 2;
    return {Slice(0, n), Slice(n, n)};
}

std::vector<LevelLine> LevelLine::Thirds() const
{
    const size_t n = m_values.size() / 3;
    return {Slice(0, n), Slice(n, n), Slice(2 * n, n)};
}

std::pair<LevelLine, LevelLine> LevelLine::DeinterleaveBy2() const
{
    std::pair<LevelLine, LevelLine> parts;
    // The even side gets the extra position of an odd size: 5 splits into 3 and 2.
    parts.first.m_values.reserve((m_values.size() + 1) / 2);
    parts.second.m_values.reserve(m_values.size() / 2);
    for (size_t i = 0; i < m_values.size(); ++i)
        (i % 2 == 0 ? parts.first : parts.second).m_values.push_back(m_values[i]);
    parts.first.m_lineCount = parts.second.m_lineCount = m_lineCount;
    return parts;
}

std::vector<LevelLine> LevelLine::DeinterleaveBy3() const
{
    std::vector<LevelLine> parts(3);
    for (size_t i = 0; i < m_values.size(); ++i)
        parts[i % 3].m_values.push_back(m_values[i]);
    for (LevelLine& part : parts)
        part.m_lineCount = m_lineCount;
    return parts;
}

void LevelLine::Append(const LevelLine& other)
{
    // Only the size grows; the line count stays this line's own.
    m_values.insert(m_values.end(), other.m_values.begin(), other.m_values.end());
}
