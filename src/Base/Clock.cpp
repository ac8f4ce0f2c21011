#include "Base/Clock.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

constexpr std::chrono::milliseconds kStopPoll(20);

class SteadyClock : public HostClock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    bool SleepUntil(TimePoint until, const std::function<bool()>& stop) override
    {
        for (;;) {
            if (stop && stop())
                return false;
            const TimePoint now = Now();
            if (now >= until)
                return true;
            std::this_thread::sleep_for(stop ? std::min<Duration>(until - now, kStopPoll) : until - now);
        }
    }
    bool IsVirtual() const override { return false; }
};

std::mutex g_processClockMutex;
std::shared_ptr<HostClock> g_processClock;

} // namespace

int64_t HostClock::NowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
}

HostClock& RealClock()
{
    static SteadyClock clock;
    return clock;
}

HostClock::TimePoint VirtualClock::Now() const
{
    return TimePoint(std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(m_ns.load())));
}

bool VirtualClock::SleepUntil(TimePoint until, const std::function<bool()>& stop)
{
    if (stop && stop())
        return false;
    const int64_t target =
        std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    int64_t now = m_ns.load();
    while (now < target && !m_ns.compare_exchange_weak(now, target)) {
    }
    // The threads that follow this clock (the device's own) get their turn.
    std::this_thread::yield();
    return true;
}

void VirtualClock::Advance(Duration duration)
{
    m_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

std::shared_ptr<HostClock> ProcessClockShared()
{
    std::lock_guard lock(g_processClockMutex);
    if (g_processClock)
        return g_processClock;
    return std::shared_ptr<HostClock>(std::shared_ptr<HostClock>(), &RealClock());
}

HostClock& ProcessClock()
{
    std::lock_guard lock(g_processClockMutex);
    return g_processClock ? *g_processClock : RealClock();
}

void SetProcessClock(std::shared_ptr<HostClock> clock)
{
    std::lock_guard lock(g_processClockMutex);
    g_processClock = std::move(clock);
}
