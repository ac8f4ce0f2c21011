#include "Diagnostics/SensorPoller.h"

#include "Base/Log.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

// What the thread and the poller share; the thread keeps its own reference, so a thread
// left behind by Stop still has it.
struct SensorPoller::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool ended = false;
    std::atomic<uint32_t> word{0};
    std::atomic<uint64_t> polls{0};
};

SensorPoller::SensorPoller(CScanner& scanner, std::chrono::milliseconds period)
    : m_scanner(scanner), m_period(period)
{
}

SensorPoller::~SensorPoller()
{
    Stop();
}

bool SensorPoller::Start()
{
    if (m_thread.joinable())
        return false;
    auto shared = std::make_shared<Shared>();
    CScanner* scanner = &m_scanner;
    const std::chrono::milliseconds period = m_period;
    try {
        m_thread = std::thread([shared, scanner, period] {
            std::unique_lock<std::mutex> lock(shared->mutex);
            while (!shared->wake.wait_for(lock, period, [&] { return shared->stop; })) {
                lock.unlock();
                uint32_t word = 0;
                try {
                    word = scanner->ReadStatusWord();
                } catch (const CCmdError&) {
                    word = 0; // every sensor shows clear
                }
                shared->word.store(word);
                shared->polls.fetch_add(1);
                lock.lock();
            }
            shared->ended = true;
            shared->wake.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_shared = std::move(shared);
    return true;
}

bool SensorPoller::Stop(std::chrono::milliseconds timeout)
{
    if (!m_thread.joinable())
        return true;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->wake.notify_all();
        ended = m_shared->wake.wait_for(lock, timeout, [&] { return m_shared->ended; });
    }
    if (ended) {
        m_thread.join();
    } else {
        LogPrintf("sensor poll thread did not end within %lld ms\n", static_cast<long long>(timeout.count()));
        m_thread.detach();
    }
    return ended;
}

bool SensorPoller::Running() const
{
    return m_thread.joinable();
}

uint32_t SensorPoller::Word() const
{
    return m_shared ? m_shared->word.load() : 0;
}

uint64_t SensorPoller::Polls() const
{
    return m_shared ? m_shared->polls.load() : 0;
}
