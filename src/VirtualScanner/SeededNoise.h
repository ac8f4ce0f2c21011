#pragma once

// The seeded noise of the simulated images: a mixing function that turns a key (seed,
// scan, line, pixel...) into a random word, and a small signed value drawn from it.

#include <cstdint>

namespace SeededNoise {

inline uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

inline uint64_t Hash(uint64_t a, uint64_t b, uint64_t c = 0, uint64_t d = 0)
{
    return Mix(Mix(Mix(Mix(a) ^ b) ^ c) ^ d);
}

// A value in [-amplitude, amplitude].
inline int Noise(uint64_t h, int amplitude)
{
    return int(h % uint64_t(2 * amplitude + 1)) - amplitude;
}

} // namespace SeededNoise
