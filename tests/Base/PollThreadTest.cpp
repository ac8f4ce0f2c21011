// The poll thread of the pollers: its two paces, and a stop that waits for the call under
// way, so that nothing polls once Stop has returned.

#include "Base/PollThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& cond)
{
    for (int i = 0; i < 5000 && !cond(); ++i)
        std::this_thread::sleep_for(1ms);
    return cond();
}

TEST(PollThread, AStopWaitsForTheCallUnderWayAndNothingCallsAfterIt)
{
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    PollThread thread;
    ASSERT_TRUE(thread.StartEvery(1ms, [&] {
        inside = true;
        ++calls;
        // A read that takes its time, as one to a device that is slow to answer.
        std::this_thread::sleep_for(200ms);
        finished = true;
        inside = false;
    }));
    EXPECT_FALSE(thread.StartEvery(1ms, [] {})) << "one thread at a time";
    ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
    thread.Stop();
    EXPECT_TRUE(finished) << "Stop returned while the call was still running";
    EXPECT_FALSE(thread.Running());
    const int after = calls;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls, after);
}

TEST(PollThread, HandedOverCallsOnceAtOnceAndThenOncePerNext)
{
    std::atomic<int> calls{0};
    PollThread thread;
    ASSERT_TRUE(thread.StartHandedOver([&] { ++calls; }));
    ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls, 1) << "the next call waits until the result is taken";
    thread.Next();
    ASSERT_TRUE(WaitFor([&] { return calls == 2; }));
    thread.Stop(); // while it waits for the next Next
    EXPECT_EQ(calls, 2);
    // It starts again after a stop.
    ASSERT_TRUE(thread.StartHandedOver([&] { ++calls; }));
    ASSERT_TRUE(WaitFor([&] { return calls == 3; }));
}

} // namespace
