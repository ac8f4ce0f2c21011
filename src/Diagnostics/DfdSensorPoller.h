#pragma once

// The double feed detection dialog's sensor poll thread: it reads the AD block, hands
// the sample over and waits until it has been taken before it reads again, so at most
// one sample waits. A failed read is handed over as such; the thread goes on.

#include "Base/PollThread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

class CScanner;

class DfdSensorPoller {
public:
    struct Sample {
        std::array<uint8_t, 16> bytes{};
        bool read = false; // false: the read failed
    };

    explicit DfdSensorPoller(CScanner& scanner);
    DfdSensorPoller(const DfdSensorPoller&) = delete;
    DfdSensorPoller& operator=(const DfdSensorPoller&) = delete;

    bool Start();
    // Ends the thread after the read it is in (PollThread).
    void Stop() { m_thread.Stop(); }
    bool Running() const { return m_thread.Running(); }

    // The sample read since the last Take, if any; the next read starts.
    std::optional<Sample> Take();
    uint64_t Reads() const { return m_reads; }

private:
    void Poll();

    CScanner& m_scanner;
    std::mutex m_lock;
    Sample m_sample;
    std::atomic<int> m_unread{0};
    std::atomic<uint64_t> m_reads{0};
    PollThread m_thread; // last: it ends before the rest goes
};
