#pragma once

// Sends the records that wait in the station file to the records server, on a thread of
// its own: the programs record into the station file and go on; the sender takes the
// waiting records oldest first and removes each from the waiting list once the server
// holds it. A record sent twice (the program ended between the server's commit and the
// station's) is there once: the server keeps the first copy of an id.
//
// One program of a station sends at a time (a lock file beside the station file); the
// others leave their records to it. Every wait is bounded: connecting by the connection
// time-out, each statement by the statement time-out, and Stop ends a wait at once.

#include "Bytes/OwnFile.h"
#include "Records/ServerAddress.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace records {

class RecordSender {
public:
    using Clock = std::chrono::steady_clock;

    // After a failed attempt the sender tries again after kRetryFirst, doubling up to
    // kRetryLast, and at once when a record is added.
    static constexpr std::chrono::milliseconds kRetryFirst{2000};
    static constexpr std::chrono::milliseconds kRetryLast{60000};
    // Records per transaction.
    static constexpr size_t kBatch = 250;

    RecordSender(std::string stationFile, ServerAddress server);
    ~RecordSender();
    RecordSender(const RecordSender&) = delete;
    RecordSender& operator=(const RecordSender&) = delete;

    // Starts the thread, which connects at once and sends what waits.
    void Start();
    // Records were added to the station file: send them now.
    void Notify();
    // Asks for an attempt and waits until it has been made: true when nothing waits any
    // longer; false when records still wait (the server cannot be reached, refused
    // them, another program of the station is sending) or the deadline came first.
    bool Flush(Clock::time_point deadline);
    // The same, looking every 50 ms whether stop() asks to end the wait (Ctrl-C).
    bool Flush(Clock::time_point deadline, const std::function<bool()>& stop);
    // Ends the thread: a wait for the server ends at once; a statement in flight is
    // abandoned (its records wait and are sent again, harmlessly).
    void Stop() noexcept;

    // Why the last attempt did not send everything; empty after one that did.
    std::string LastError() const;
    // How many records waited after the last attempt (-1 before the first).
    int64_t Waiting() const;
    // Records the server refused for good (they stay in the station file).
    int64_t Refused() const;
    const ServerAddress& Server() const { return m_server; }

private:
    void Run();
    // One attempt: takes the lock and sends until nothing waits. False when the lock is
    // another program's.
    bool Attempt(class SqliteRecordStore& store, class ServerRecordStore& server);

    const std::string m_stationFile;
    const ServerAddress m_server;
    int m_stopPipe[2] = {-1, -1};
    OwnFile m_lock; // the station file's "-send" lock: one sender of a station at a time
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    uint64_t m_requested = 0; // attempts asked for
    uint64_t m_finished = 0;  // requests covered by a finished attempt
    std::string m_lastError;
    bool m_lockBusy = false;
    int64_t m_waiting = -1;
    int64_t m_refused = 0;
};

} // namespace records
