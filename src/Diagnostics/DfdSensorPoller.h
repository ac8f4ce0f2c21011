#pragma once

// The double feed detection dialog's sensor poll thread: it reads the AD block, hands
// the sample over and waits until it has been taken before it reads again, so at most
// one sample waits. A failed read is handed over as such; the thread goes on.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

class CScanner;

class DfdSensorPoller {
public:
    struct Sample {
        std::array<uint8_t, 16> bytes{};
        bool read = false; // false: the read failed
    };

    explicit DfdSensorPoller(CScanner& scanner);
    ~DfdSensorPoller();
    DfdSensorPoller(const DfdSensorPoller&) = delete;
    DfdSensorPoller& operator=(const DfdSensorPoller&) = delete;

    bool Start();
    // The stop flag first, then the event: the thread ends after at most one more read.
    void Stop();
    bool Running() const { return m_thread.joinable(); }

    // The sample read since the last Take, if any; the next read starts.
    std::optional<Sample> Take();
    uint64_t Reads() const { return m_reads; }

private:
    void Poll();

    CScanner& m_scanner;
    std::mutex m_lock;
    std::condition_variable m_wake;
    Sample m_sample;
    bool m_event = false;
    bool m_stop = false;
    std::atomic<int> m_unread{0};
    std::atomic<uint64_t> m_reads{0};
    std::thread m_thread;
};
