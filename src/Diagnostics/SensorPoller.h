#pragma once

// The sensor poll thread: every period it reads the scanner's status word and keeps the
// last one (0 when a read fails), until it is stopped. The reads go through the scanner
// object like every other command; the still-image layer serialises them with the
// commands of the dialog's own thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

class CScanner;

class SensorPoller {
public:
    explicit SensorPoller(CScanner& scanner, std::chrono::milliseconds period = std::chrono::milliseconds(100));
    ~SensorPoller();
    SensorPoller(const SensorPoller&) = delete;
    SensorPoller& operator=(const SensorPoller&) = delete;

    // Starts the thread; false when it cannot be started (or already runs).
    bool Start();
    // Signals the thread to stop and waits up to timeout for it. A thread that does not
    // end in time (a read that hangs) is left to end on its own; it no longer touches the
    // poller. True when the thread has ended.
    bool Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool Running() const;

    // The last word read; 0 before the first read and after a failed one.
    uint32_t Word() const;
    // Polls done so far.
    uint64_t Polls() const;

private:
    struct Shared;

    CScanner& m_scanner;
    std::chrono::milliseconds m_period;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
