/*
 * One background thread drains the station file to the server. Notify and Flush raise m_requested;
 * Run sees it above m_finished, makes an Attempt under the station's lock file, then publishes the
 * outcome and the request number it covered together under m_mutex. Flush waits on that number, so
 * it gets the result of an attempt that began after its own call. The store and the server
 * connection belong to the thread alone, which is why they are locals of Run. Stop is final:
 * m_stop is not reset, so Start does nothing afterwards.
 */
#include "Records/RecordSender.h"

#include "Records/ServerRecordStore.h"
#include "Records/SqliteRecordStore.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace records {

namespace {

// While another program of the station sends, how often the sender looks whether it has
// sent ours too.
constexpr std::chrono::milliseconds kLockPoll{25};

std::vector<std::string> Ids(const std::vector<StationRecord>& records)
{
    std::vector<std::string> ids;
    for (const StationRecord& r : records)
        ids.push_back(r.id);
    return ids;
}

} // namespace

RecordSender::RecordSender(std::string stationFile, ServerAddress server)
    : m_stationFile(std::move(stationFile)), m_server(std::move(server))
{
    // Non-blocking, so that Stop cannot hang in write. If no pipe can be had, both ends stay -1
    // and the sender works without the wake-up.
    if (::pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_stopPipe[0] = m_stopPipe[1] = -1;
}

RecordSender::~RecordSender()
{
    // The thread must have ended before the pipe is closed, since its server object waits on the
    // read end.
    Stop();
    for (int fd : {m_stopPipe[0], m_stopPipe[1]})
        if (fd >= 0)
            ::close(fd);
}

void RecordSender::Start()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable() || m_stop)
        return;
    ++m_requested;
    m_thread = std::thread([this] { Run(); });
}

void RecordSender::Notify()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_requested;
    }
    m_changed.notify_all();
}

bool RecordSender::Flush(Clock::time_point deadline)
{
    return Flush(deadline, nullptr);
}

bool RecordSender::Flush(Clock::time_point deadline, const std::function<bool()>& stop)
{
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable())
        return m_waiting == 0;
    // A ticket: with m_requested at 4 the target is 5, and an attempt already under way for 4 does
    // not count, as it may have read the file before the caller's record was there.
    const uint64_t target = ++m_requested;
    m_changed.notify_all();
    // An attempt that another program's lock turned away is made again shortly: wait for
    // that program to send ours too.
    auto done = [&] { return m_stop || (m_finished >= target && (m_waiting == 0 || !m_lockBusy)); };
    while (!done() && Clock::now() < deadline) {
        m_changed.wait_until(
            lock, stop ? std::min(deadline, Clock::now() + std::chrono::milliseconds(50)) : deadline, done);
        if (stop && !done()) {
            // The callback runs unlocked, so it may call Waiting() or LastError() and does not
            // hold up the thread.
            lock.unlock();
            const bool stopped = stop();
            lock.lock();
            if (stopped)
                break;
        }
    }
    return m_finished >= target && m_waiting == 0;
}

void RecordSender::Stop() noexcept
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    // The condition variable wakes an idle thread; the byte wakes one that polls the read end. A
    // failed write to a full pipe does no harm, since the pipe is readable then anyway.
    if (m_stopPipe[1] >= 0) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stopPipe[1], &wake, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
}

std::string RecordSender::LastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

int64_t RecordSender::Waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

int64_t RecordSender::Refused() const
{
    std::lock_guard lock(m_mutex);
    return m_refused;
}

bool RecordSender::Attempt(SqliteRecordStore& store, ServerRecordStore& server)
{
    if (!m_lock.IsOpen()) {
        const std::string path = m_stationFile + "-send";
        if (!m_lock.Open(path, OwnFile::Use::Lock, 0600))
            throw RecordStoreError("cannot open the lock file " + path + ": " + m_lock.Reason());
    }
    if (!m_lock.TryLock()) {
        // EWOULDBLOCK means that another holder has the lock, an ordinary outcome; other errors go
        // to Run as failures and are retried with the longer delays.
        if (m_lock.Error() == EWOULDBLOCK)
            return false;
        throw RecordStoreError("cannot lock " + m_stationFile + "-send: " + m_lock.Reason());
    }
    struct Unlock {
        OwnFile& file;
        ~Unlock() { file.Unlock(); }
    } unlock{m_lock};
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return true;
        }
        // 600 waiting records go as 250, 250 and 100, and the fourth call ends the loop. This
        // relies on MarkSent and MarkRefused taking records off the list.
        const std::vector<StationRecord> batch = store.NextToSend(kBatch);
        if (batch.empty())
            return true;
        const auto deadline = server.Deadline();
        ServerRecordStore::SendResult result;
        try {
            result = server.Send(batch, deadline);
        } catch (const ServerError& e) {
            store.MarkAttempt(Ids(batch), e.what());
            throw;
        }
        store.MarkSent(result.held);
        for (const auto& [id, reason] : result.refused)
            store.MarkRefused(id, reason);
    }
}

void RecordSender::Run()
{
    std::unique_ptr<SqliteRecordStore> store;
    ServerRecordStore server(m_server, m_stopPipe[0]);
    auto retry = kRetryFirst;
    auto nextTry = Clock::now();
    for (;;) {
        uint64_t covering = 0;
        {
            std::unique_lock lock(m_mutex);
            auto wanted = [&] { return m_stop || m_requested > m_finished; };
            // max() stands for "no retry due". It gets an untimed wait because converting so
            // extreme a time between clocks can overflow.
            if (nextTry == Clock::time_point::max())
                m_changed.wait(lock, wanted);
            else
                m_changed.wait_until(lock, nextTry, wanted);
            if (m_stop)
                break;
            // Taken before the attempt: a Notify during it makes m_requested 8 against a covering
            // of 7, so the next wait returns at once.
            covering = m_requested;
        }
        std::string error;
        bool lockBusy = false;
        int64_t waiting = -1, refused = 0;
        try {
            if (store && store->Moved())
                store.reset();
            if (!store)
                store = std::make_unique<SqliteRecordStore>(m_stationFile);
            lockBusy = !Attempt(*store, server);
        } catch (const std::exception& e) {
            error = m_server.Mask(e.what());
        }
        // Counted after a failed attempt too. Without a store, waiting stays -1, which Flush does
        // not take for "nothing waits".
        try {
            if (store) {
                waiting = int64_t(store->WaitingCount());
                refused = int64_t(store->RefusedCount());
            }
        } catch (const RecordStoreError& e) {
            if (error.empty())
                error = e.what();
            store.reset();
        }
        {
            std::lock_guard lock(m_mutex);
            m_lastError = error.empty() && lockBusy && waiting > 0
                              ? "another program of the station is sending"
                              : error;
            m_lockBusy = lockBusy && error.empty();
            m_waiting = waiting;
            m_refused = refused;
            // A failed attempt counts as finished as well, so Flush reports false instead of
            // sitting through the retries.
            m_finished = covering;
        }
        m_changed.notify_all();
        const auto now = Clock::now();
        if (!error.empty()) {
            // Delays run 2, 4, 8, 16, 32 and then 60 seconds; one attempt without an error resets
            // them.
            nextTry = now + retry;
            retry = std::min(retry * 2, kRetryLast);
        } else {
            retry = kRetryFirst;
            nextTry = lockBusy && waiting > 0 ? now + kLockPoll
                      : waiting > 0           ? now
                                              : Clock::time_point::max();
        }
    }
    server.Close();
}

} // namespace records
