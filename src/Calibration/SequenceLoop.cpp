/*
 * Drives an adjustment engine from a single thread by alternating between a queue of posted calls,
 * a set of periodic timers and a regular look at the stop request. Other threads only add to the
 * queue, which the mutex guards, and the condition variable wakes the loop. Timers and the end
 * flag have no lock and must be touched on the loop's thread. EndRun just raises the flag, and Run
 * leaves once the handler in progress returns.
 */
#include "Calibration/SequenceLoop.h"

#include "DeviceLink/StillImage/StillImage.h"

#include <future>
#include <memory>

namespace {

// These match the event codes Windows sends with its device-change message, which is the form
// OnDeviceChange takes them in.
constexpr uint32_t kDevNodesChanged = 7;
constexpr uint32_t kDeviceArrival = 0x8000;
constexpr uint32_t kDeviceRemoveComplete = 0x8004;

} // namespace

SequenceLoop::SequenceLoop(Answerer answer, Progress progress)
    : m_answer(std::move(answer)), m_progress(std::move(progress))
{
}

void SequenceLoop::PostMessage(int message, int64_t wParam)
{
    // The engine pointer is tested when the call runs, not when it is posted.
    PostCall([this, message, wParam] {
        if (m_engine)
            m_engine->OnMessage(message, wParam);
    });
}

void SequenceLoop::PostCall(std::function<void()> call)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // Notifying after the lock is released lets the woken loop take the mutex at once.
    m_wake.notify_one();
}

RunAnswer SequenceLoop::Ask(const std::string& text, RunBox buttons)
{
    // Without an answer function every question counts as cancelled.
    const RunAnswer answer = m_answer ? m_answer(text, buttons) : RunAnswer::Cancel;
    // A stop asked for while the question was up reaches the run before the answer does,
    // so that the run's next safe point sees it.
    if (m_stopRequested && m_stopRequested() && m_engine) {
        // Marks the stop as passed on, so Run does not request it again.
        m_stopping = true;
        m_engine->RequestStop();
    }
    return answer;
}

RunAnswer SequenceLoop::MessageBox(const std::string& text, RunBox buttons)
{
    // On the loop's own thread the question must be answered directly: a posted call would wait
    // for the very thread that is blocked on it.
    if (std::this_thread::get_id() == m_loopThread)
        return Ask(text, buttons);
    // Asked on the loop's thread, as a window asks on its own; this thread waits.
    auto answer = std::make_shared<std::promise<RunAnswer>>();
    std::future<RunAnswer> result = answer->get_future();
    // The promise sits in a shared_ptr because std::function needs a copyable callable and a
    // promise can only be moved.
    PostCall([this, text, buttons, answer] { answer->set_value(Ask(text, buttons)); });
    return result.get();
}

void SequenceLoop::SetTimer(int id, int periodMs)
{
    const auto period = std::chrono::milliseconds(periodMs);
    // The first firing comes one full period from now. Setting an id that already runs replaces
    // its period and restarts the wait.
    m_timers[id] = Timer{period, std::chrono::steady_clock::now() + period};
}

void SequenceLoop::KillTimer(int id)
{
    m_timers.erase(id);
}

void SequenceLoop::SetProgressText(const std::string& text)
{
    if (text == m_lastText)
        return;
    m_lastText = text;
    if (m_progress)
        m_progress(text);
}

void SequenceLoop::EndRun(int result)
{
    m_ended = true;
    m_result = result;
}

int SequenceLoop::Run(AdjustmentSequence& engine, std::function<bool()> stopRequested)
{
    m_engine = &engine;
    m_stopRequested = std::move(stopRequested);
    m_stopping = false;
    m_loopThread = std::this_thread::get_id();
    // Reset before Start, so that an EndRun made from inside Start still counts and the loop is
    // then not entered.
    m_ended = false;
    m_result = -1;

    // Arrivals and removals of devices, as the windows get them.
    std::unique_ptr<IStillImage> stillImage;
    std::unique_ptr<DeviceSubscription> events;
    // A still-image layer that cannot be created is tolerated; the run goes on without device
    // events.
    if (!Failed(StiCreateInstance(stillImage)) && stillImage) {
        events = stillImage->SubscribeDeviceEvents([this](const DeviceEvent& event) {
            PostCall([this, event] {
                // Each event becomes two notices, the general one with no name first, then the
                // arrival or removal with the device's name.
                m_engine->OnDeviceChange(kDevNodesChanged, {});
                m_engine->OnDeviceChange(event.kind == DeviceEventKind::Arrival ? kDeviceArrival
                                                                                : kDeviceRemoveComplete,
                                         event.internalName);
            });
        });
    }

    if (!engine.Start()) {
        m_engine = nullptr;
        return -1;
    }
    while (!m_ended) {
        if (!m_stopping && m_stopRequested && m_stopRequested()) {
            m_stopping = true;
            engine.RequestStop();
        }
        std::function<void()> call;
        {
            std::unique_lock lock(m_mutex);
            // The wait is capped at 100 ms so that a stop request is noticed even when nothing
            // happens. A timer due in 30 ms shortens it to 30, and one already overdue ends it at
            // once.
            auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            for (const auto& [id, timer] : m_timers)
                next = std::min(next, timer.due);
            m_wake.wait_until(lock, next, [this] { return !m_calls.empty(); });
            if (!m_calls.empty()) {
                call = std::move(m_calls.front());
                m_calls.pop_front();
            }
        }
        if (call) {
            // Runs with the mutex released, so the call may post further calls without deadlock.
            // Timers get their turn only when the queue is empty.
            call();
            continue;
        }
        // The timer most overdue, rescheduled before its handler runs (which may kill it).
        const auto now = std::chrono::steady_clock::now();
        // -1 means no timer is due, so ids must be zero or greater. With timers due 10 ms and 40
        // ms ago the second is picked; the other waits for a later pass.
        int due = -1;
        auto dueAt = now;
        for (const auto& [id, timer] : m_timers) {
            if (timer.due <= dueAt) {
                due = id;
                dueAt = timer.due;
            }
        }
        if (due >= 0) {
            // Counted from now and not from the missed time: a 500 ms timer reached 1200 ms late
            // fires once, then again 500 ms later.
            m_timers[due].due = now + m_timers[due].period;
            engine.OnTimer(due);
        }
    }
    // The subscription goes before the queue is emptied, so that no device event is queued behind
    // the clearing.
    events.reset();
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }
    m_timers.clear();
    m_engine = nullptr;
    m_stopRequested = nullptr;
    return m_result;
}
