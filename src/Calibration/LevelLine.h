#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// One value per sample position of a captured line, plus how many lines have been
// summed into it. Captures return the per-position average with a line count of 1.
class LevelLine {
public:
    // A value and the first position where it occurs.
    struct Extreme {
        uint32_t value = 0;
        size_t position = 0;
    };

    LevelLine() = default;
    explicit LevelLine(size_t size) : m_values(size, 0) {}
    LevelLine(std::vector<uint32_t> values, int32_t lineCount)
        : m_values(std::move(values)), m_lineCount(lineCount)
    {
    }

    size_t Size() const { return m_values.size(); }
    bool Empty() const { return m_values.empty(); }
    uint32_t operator[](size_t i) const { return m_values[i]; }
    uint32_t& operator[](size_t i) { return m_values[i]; }
    const std::vector<uint32_t>& Values() const { return m_values; }
    std::vector<uint32_t>& Values() { return m_values; }
    int32_t LineCount() const { return m_lineCount; }
    void SetLineCount(int32_t count) { m_lineCount = count; }

    // Every value 0 and line count 0; the size stays.
    void Clear();
    // New positions are 0.
    void Resize(size_t size) { m_values.resize(size, 0); }

    // Adds sample i to value i for every i below both sizes; one more line.
    void Accumulate(const uint16_t* samples, size_t count);
    void Accumulate(const uint8_t* samples, size_t count);
    // value = (value + count / 2) / count and line count 1, unless the count is 1
    // already. A line into which nothing was summed stays as it is.
    void Average();

    // Largest / smallest value and its first position; {0, 0} for an empty line.
    Extreme MaxOf() const;
    Extreme MinOf() const;
    // Over start .. start + length - 1; a negative length runs to the end. An empty
    // range gives 0 for the maximum and the largest value for the minimum, so that it
    // passes any range check.
    uint32_t MaxIn(size_t start, int64_t length) const;
    uint32_t MinIn(size_t start, int64_t length) const;
    uint64_t Sum() const;

    // value i = value i - other i where positive, else 0; line count = own - other's,
    // at least 1.
    void Subtract(const LevelLine& other);

    // Size / 2 (size / 3) positions each; the line count is copied.
    std::pair<LevelLine, LevelLine> Halves() const;
    std::vector<LevelLine> Thirds() const;
    // Positions 2k and 2k + 1 (3k, 3k + 1, 3k + 2).
    std::pair<LevelLine, LevelLine> DeinterleaveBy2() const;
    std::vector<LevelLine> DeinterleaveBy3() const;
    // A run of positions; the line count is copied.
    LevelLine Slice(size_t start, size_t length) const;
    void Append(const LevelLine& other);

    bool operator==(const LevelLine&) const = default;

private:
    std::vector<uint32_t> m_values;
    int32_t m_lineCount = 0;
};
