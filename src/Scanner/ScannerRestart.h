#pragma once

// Restarting the scanner and connecting to it again, written once for every caller (the
// adjustment write-back, the firmware load, the run window, the Test dialog, the command
// line): the boot or reset command; closing the device, which leaves the bus and comes
// back as a new one; a settle wait; then attempts to open it (assuming the boot program,
// or with full identification) until one succeeds, the attempts run out or the bound has
// passed. Every wait is on the scanner's clock and asks the stop question, which ends the
// operation at once. What the last attempt found goes into the message of a failure.

#include "DeviceLink/CmdError.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class CScannerCommands;

// What the scanner is to run after the restart: the boot command and a reconnect that
// assumes the boot program, or the reset command and a reconnect with full identification.
enum class RestartInto { BootProgram, MainFirmware };

// A wait for the scanner stopped on request; nothing was sent to it after the restart
// command. Callers that stop on request catch it before CCmdError.
class CWaitStopped : public CCmdError {
public:
    using CCmdError::CCmdError;
};

// The bound of the wait for the scanner to come back after a restart: "Reconnect Timeout"
// of [Scanner], in seconds (180).
std::chrono::milliseconds ReconnectTimeout();
// A bound of [Scanner] in seconds: at least one, at most a day; 0 or less, or none, takes
// the default.
std::chrono::milliseconds ScannerTimeoutSetting(const char* key, int defaultSeconds);

struct RestartWaits {
    // After the command and the close, before the first attempt.
    std::chrono::milliseconds settle{4000};
    // Between two attempts.
    std::chrono::milliseconds pause{250};
    // Attempts go on until this long after the command (or after the start of a reconnect
    // without one).
    std::chrono::milliseconds bound = ReconnectTimeout();
    // At most this many attempts; 0: as many as the bound allows.
    int attempts = 0;
    // This many attempts that end in a command error end the wait; 0: no such limit.
    int errorLimit = 0;
    // The boot program counts as back once it answers TEST UNIT READY as well.
    bool checkAnswer = false;
};

// One attempt to open the scanner and what it found.
struct RestartAttempt {
    enum class Found { Nothing, Connected, NoScanner, Error };
    int number = 0; // from 1
    int left = -1;  // attempts left after this one; -1 while the bound decides
    Found found = Found::Nothing;
    std::string error;              // Error: the command error's text
    std::optional<CCmdError> cause; // Error: the command error, with its sense
    bool answerCheck = false;       // Error: it was the TEST UNIT READY after the open
};

class ScannerRestart {
public:
    enum class Outcome { Connected, Stopped, TimedOut, TooManyErrors, AttemptsUsed };

    ScannerRestart(CScannerCommands& scanner, RestartInto into, RestartWaits waits = {});

    // Asked before every attempt and during every wait; true ends the operation at once.
    void SetStop(std::function<bool()> stop) { m_stop = std::move(stop); }
    // Told about every attempt, before it (found Nothing) and after it.
    void SetObserver(std::function<void(const RestartAttempt&)> observer)
    {
        m_observer = std::move(observer);
    }

    // The restart command, then Reconnect. A scanner that is not connected (closed after a
    // failure, or its handle stale after it left the bus) is opened first, whatever it
    // runs. The command's own error is thrown, and "not connected" when no scanner can be
    // opened: nothing else was done then.
    Outcome Run();
    // Only the command and the close: for a caller that does something of its own before
    // Reconnect (a prompt).
    void SendCommand();
    // Closing, the settle wait and the attempts, without a command: after SendCommand, or
    // for a fresh connection to a scanner that was restarted before.
    Outcome Reconnect();

    // Any thread: a device came or went. The pause under way starts over, so that a
    // scanner that has just arrived gets the whole pause before it is opened.
    void DeviceChanged();

    Outcome LastOutcome() const { return m_outcome; }
    const RestartAttempt& LastAttempt() const { return m_last; }
    // The message of an outcome other than Connected, in sentences: what did not come
    // back and within which bound, what the last attempt found, and that the scanner is
    // not connected.
    std::string Message() const;
    // Throws unless the scanner is back: CWaitStopped when stopped, else CCmdError with
    // the message.
    void ThrowUnlessConnected() const;

private:
    bool Stopped() const { return m_stop && m_stop(); }
    // Sleeps on the scanner's clock until the time, started over by a device change;
    // false when stopped.
    bool Wait(std::chrono::milliseconds duration);
    RestartAttempt Attempt(int number);

    CScannerCommands& m_scanner;
    RestartInto m_into;
    RestartWaits m_waits;
    std::function<bool()> m_stop;
    std::function<void(const RestartAttempt&)> m_observer;
    std::chrono::steady_clock::time_point m_start{};
    bool m_started = false;
    Outcome m_outcome = Outcome::Connected;
    RestartAttempt m_last;
    int m_errors = 0;

    std::mutex m_changeMutex;
    uint64_t m_changes = 0; // device changes so far
};

// The restart as most callers want it: Run, then ThrowUnlessConnected.
void RestartScanner(CScannerCommands& scanner, RestartInto into, const RestartWaits& waits = {},
                    std::function<bool()> stop = {});
