/*
 * Hands owned items from thread to thread through one deque guarded by a mutex. Push appends and
 * signals the condition variable; the waiting pops sleep on it and take the head under the same
 * lock. The drains loop over those pops, so other threads can push or pop between two steps.
 */
#include "Scanner/MessageQueue.h"

MessageQueue::~MessageQueue()
{
    if (m_owner)
        Clear();
}

void MessageQueue::Push(std::unique_ptr<MessageItem> item)
{
    if (!item)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_items.push_back(std::move(item));
    }
    // Signalled after the lock is released, so the woken thread need not block on it.
    m_arrived.notify_one();
}

std::unique_ptr<MessageItem> MessageQueue::Pop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_items.empty())
        return nullptr;
    std::unique_ptr<MessageItem> item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

std::unique_ptr<MessageItem> MessageQueue::PopWait()
{
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate is rechecked under the lock: after a spurious wakeup, or when another pop took
    // the item first, the wait resumes, so front() never meets an empty deque.
    m_arrived.wait(guard, [this] { return !m_items.empty(); });
    std::unique_ptr<MessageItem> item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

std::unique_ptr<MessageItem> MessageQueue::PopWait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_arrived.wait_for(guard, timeout, [this] { return !m_items.empty(); }))
        return nullptr;
    std::unique_ptr<MessageItem> item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

void MessageQueue::DrainUntil(MessageKind kind)
{
    for (;;) {
        std::unique_ptr<MessageItem> item = PopWait();
        if (item->Kind() == kind)
            return;
    }
}

bool MessageQueue::DrainUntil(MessageKind kind, std::chrono::milliseconds timeout)
{
    for (;;) {
        // The timeout restarts for each item: with 100 ms and an unwanted item every 60 ms, the
        // loop keeps running.
        std::unique_ptr<MessageItem> item = PopWait(timeout);
        if (!item)
            return false;
        if (item->Kind() == kind)
            return true;
    }
}

void MessageQueue::Clear()
{
    // Items are deleted outside the lock: an item's destructor may be arbitrary work.
    std::deque<std::unique_ptr<MessageItem>> items;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        items.swap(m_items);
    }
    // Popping from the front fixes the deletion order as head first.
    while (!items.empty())
        items.pop_front();
}

void MessageQueue::Inspect(const std::function<bool(const MessageItem&)>& visit) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& item : m_items) {
        if (!visit(*item))
            return;
    }
}

size_t MessageQueue::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items.size();
}
