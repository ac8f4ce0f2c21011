#pragma once

// The time that the waits of the engines pass on: the fixed waits after a restart, the
// pauses between reconnect attempts and status polls, and the bounds of those waits.
//
// Against a scanner it is the steady clock. The in-process virtual scanner may run on a
// virtual clock instead: a wait on it moves the clock on to its end at once, and the
// virtual scanner takes its own time (the bus after a restart, the paper path) from the
// same clock, so a sequence with waits of many seconds runs in no time and sends the same
// commands. Waits for another thread (events, queues) are not waits for time and stay on
// the steady clock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class HostClock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~HostClock() = default;
    virtual TimePoint Now() const = 0;
    // Waits until the time given. stop is asked before the wait and, on the steady clock,
    // at least every 20 ms during it; false (at once) when it says so.
    virtual bool SleepUntil(TimePoint until, const std::function<bool()>& stop = {}) = 0;
    bool SleepFor(Duration duration, const std::function<bool()>& stop = {})
    {
        return SleepUntil(Now() + duration, stop);
    }
    virtual bool IsVirtual() const = 0;
    // Time that passed outside the clock's waits, in real time (the user answering a
    // prompt): a virtual clock moves on by it; the steady clock has moved on by itself.
    virtual void Elapsed(Duration /*realTime*/) {}
    // Milliseconds since the clock's own start, for a time source that counts them.
    int64_t NowMs() const;
};

// The steady clock.
HostClock& RealClock();

class VirtualClock : public HostClock {
public:
    TimePoint Now() const override;
    // Moves the clock on to until (a clock that is past it stays); never waits.
    bool SleepUntil(TimePoint until, const std::function<bool()>& stop = {}) override;
    bool IsVirtual() const override { return true; }
    void Elapsed(Duration realTime) override { Advance(realTime); }
    void Advance(Duration duration);

private:
    std::atomic<int64_t> m_ns{0}; // since the steady clock's epoch
};

// The clock of this process's waits: the steady clock, unless a virtual one was set (the
// in-process virtual scanner with virtual time). Set it before the first scanner is
// made (a scanner keeps the clock it was made with); null goes back to the steady clock.
HostClock& ProcessClock();
std::shared_ptr<HostClock> ProcessClockShared();
void SetProcessClock(std::shared_ptr<HostClock> clock);
