#pragma once

// Virtual time for the tests: a clock on which every wait passes at once and that notes
// the waits, and the pieces that put a scanner and a virtual scanner on it.

#include "Base/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class RecordingClock : public VirtualClock {
public:
    bool SleepUntil(TimePoint until, const std::function<bool()>& stop = {}) override
    {
        const auto ms = int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(until - Now()).count());
        std::function<void(int32_t)> onWait;
        {
            std::lock_guard lock(m_mutex);
            m_waits.push_back(ms);
            onWait = m_onWait;
        }
        if (onWait)
            onWait(ms);
        return VirtualClock::SleepUntil(until, stop);
    }
    // Called at the start of every wait with its length (any thread).
    void OnWait(std::function<void(int32_t ms)> onWait)
    {
        std::lock_guard lock(m_mutex);
        m_onWait = std::move(onWait);
    }
    // Every wait so far, in milliseconds, in order.
    std::vector<int32_t> Waits() const
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int32_t> m_waits;
    std::function<void(int32_t)> m_onWait;
};

// A clock that runs factor times faster than the steady clock while something waits on
// it: a wait sleeps a factor-th of its length, the rest is skipped. Other threads' events
// still come in real time, in the order they would against the waits (a device change
// comes within the wait after a reset, not after it).
class FastClock : public HostClock {
public:
    explicit FastClock(int factor) : m_factor(factor) {}
    TimePoint Now() const override { return std::chrono::steady_clock::now() + Duration(m_skipped.load()); }
    bool SleepUntil(TimePoint until, const std::function<bool()>& stop = {}) override
    {
        const Duration length = until - Now();
        std::function<void(int32_t)> onWait;
        {
            std::lock_guard lock(m_mutex);
            onWait = m_onWait;
        }
        if (onWait)
            onWait(int32_t(std::chrono::round<std::chrono::milliseconds>(length).count()));
        const auto realEnd = std::chrono::steady_clock::now() + length / m_factor;
        for (;;) {
            if (stop && stop())
                return false;
            const auto now = std::chrono::steady_clock::now();
            if (now >= realEnd)
                break;
            std::this_thread::sleep_for(std::min<Duration>(realEnd - now, std::chrono::milliseconds(1)));
        }
        const Duration rest = until - Now();
        if (rest > Duration::zero())
            m_skipped.fetch_add(rest.count());
        return true;
    }
    bool IsVirtual() const override { return true; }
    // Called at the start of every wait with its length (any thread).
    void OnWait(std::function<void(int32_t ms)> onWait)
    {
        std::lock_guard lock(m_mutex);
        m_onWait = std::move(onWait);
    }

private:
    std::mutex m_mutex;
    std::function<void(int32_t)> m_onWait;
    int m_factor;
    std::atomic<Duration::rep> m_skipped{0};
};

// The time source of a virtual scanner on the clock (VirtualScannerOptions::clockMs).
inline std::function<int64_t()> DeviceClockOf(const std::shared_ptr<HostClock>& clock)
{
    return [clock] { return clock->NowMs(); };
}

// Makes a virtual clock the process's clock for a scope (the scanners made meanwhile wait
// on it); the steady clock comes back at its end.
class ScopedVirtualTime {
public:
    explicit ScopedVirtualTime(std::shared_ptr<HostClock> clock = std::make_shared<RecordingClock>())
        : m_clock(std::move(clock))
    {
        SetProcessClock(m_clock);
    }
    ~ScopedVirtualTime() { SetProcessClock(nullptr); }
    ScopedVirtualTime(const ScopedVirtualTime&) = delete;
    ScopedVirtualTime& operator=(const ScopedVirtualTime&) = delete;

    const std::shared_ptr<HostClock>& Clock() const { return m_clock; }
    std::function<int64_t()> DeviceClock() const { return DeviceClockOf(m_clock); }

private:
    std::shared_ptr<HostClock> m_clock;
};
