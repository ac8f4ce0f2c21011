/*
 * Runs a stored callback on one worker thread. Both public starts end in Start and differ only in
 * whether a period is set, which selects the loop in Run. m_mutex guards m_stop and m_next, and
 * m_wake carries their changes to the thread.
 */
#include "Base/PollThread.h"

#include <system_error>

PollThread::~PollThread()
{
    Stop();
}

bool PollThread::StartEvery(std::chrono::milliseconds period, std::function<void()> poll)
{
    return Start(period, std::move(poll));
}

bool PollThread::StartHandedOver(std::function<void()> poll)
{
    return Start(std::nullopt, std::move(poll));
}

bool PollThread::Start(std::optional<std::chrono::milliseconds> period, std::function<void()> poll)
{
    if (m_thread.joinable())
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
        m_next = false;
    }
    // Set before the thread exists, because Run reads both without the lock.
    m_poll = std::move(poll);
    m_period = period;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PollThread::Next()
{
    {
        std::lock_guard lock(m_mutex);
        m_next = true;
    }
    m_wake.notify_all();
}

void PollThread::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void PollThread::Run()
{
    std::unique_lock lock(m_mutex);
    if (m_period) {
        while (!m_wake.wait_for(lock, *m_period, [this] { return m_stop; })) {
            lock.unlock();
            m_poll();
            lock.lock();
        }
        return;
    }
    while (!m_stop) {
        lock.unlock();
        m_poll();
        lock.lock();
        // A Next made during the poll is still set here, so the wait ends at once; several such
        // calls count as one.
        m_wake.wait(lock, [this] { return m_next || m_stop; });
        m_next = false;
    }
}
