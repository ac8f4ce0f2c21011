#pragma once

// The sensor poll thread: every period it reads the scanner's status word and keeps the
// last one (0 when a read fails), until it is stopped. The reads go through the scanner
// object like every other command; the still-image layer serialises them with the
// commands of the dialog's own thread.

#include "Base/PollThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>

class CScanner;

class SensorPoller {
public:
    explicit SensorPoller(CScanner& scanner,
                          std::chrono::milliseconds period = std::chrono::milliseconds(100));
    SensorPoller(const SensorPoller&) = delete;
    SensorPoller& operator=(const SensorPoller&) = delete;

    // Starts the thread; false when it cannot be started (or already runs).
    bool Start();
    // Ends the thread after the read it is in (PollThread).
    void Stop() { m_thread.Stop(); }
    bool Running() const { return m_thread.Running(); }

    // The last word read; 0 before the first read and after a failed one.
    uint32_t Word() const { return m_word.load(); }
    // Polls done so far.
    uint64_t Polls() const { return m_polls.load(); }

private:
    CScanner& m_scanner;
    std::chrono::milliseconds m_period;
    std::atomic<uint32_t> m_word{0};
    std::atomic<uint64_t> m_polls{0};
    PollThread m_thread; // last: it ends before the rest goes
};
