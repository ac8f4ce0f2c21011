#pragma once

// The thread of a poller: it calls poll() over and over until it is stopped, at one of
// two paces:
// - every period (StartEvery): the first call one period after the start;
// - one ahead (StartHandedOver): a call at once, and the next only once the result was
//   taken (Next), so that at most one result waits for whoever shows it.
// Stop sets the stop flag, wakes the thread and waits for it: a call under way is
// finished first (each is a command or two, bounded by the device's reply time-out), so
// the thread never outlives its owner nor touches what it polls once Stop returns. poll()
// keeps its own failures: it must not throw.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class PollThread {
public:
    PollThread() = default;
    ~PollThread();
    PollThread(const PollThread&) = delete;
    PollThread& operator=(const PollThread&) = delete;

    // False when the thread cannot be started, or runs already.
    bool StartEvery(std::chrono::milliseconds period, std::function<void()> poll);
    bool StartHandedOver(std::function<void()> poll);
    // The result was taken: the next call may run (StartHandedOver).
    void Next();
    // Also when the thread does not run.
    void Stop();
    bool Running() const { return m_thread.joinable(); }

private:
    bool Start(std::optional<std::chrono::milliseconds> period, std::function<void()> poll);
    void Run();

    std::function<void()> m_poll;
    std::optional<std::chrono::milliseconds> m_period;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_next = false;
    std::thread m_thread;
};
