#pragma once

// Offering the processor from a wait that spins.

#include <chrono>
#include <sched.h>

// Yields the processor. True when another thread ran meanwhile: a yield that finds nobody
// waiting for this processor returns within a quarter of a microsecond, one that lets
// another thread run takes several times that. A spinning wait that sees it shares its
// processor with the threads it waits for, and each further look only takes a turn from
// them: it should sleep until it is woken instead.
inline bool YieldGaveWay()
{
    constexpr std::chrono::nanoseconds kAlone(1500);
    const auto start = std::chrono::steady_clock::now();
    ::sched_yield();
    return std::chrono::steady_clock::now() - start > kAlone;
}
