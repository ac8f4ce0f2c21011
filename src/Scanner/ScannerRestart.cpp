/*
 * Sends the boot or reset command and then polls until the scanner can be opened again. Run notes
 * the start time and calls SendCommand, which leaves the device closed, then Reconnect, which
 * turns the result of each Attempt into an outcome. Message and ThrowUnlessConnected read the
 * outcome, last attempt and error count that Reconnect stored, so they belong after it.
 * DeviceChanged shares only the change counter with Wait, under the mutex.
 */
#include "Scanner/ScannerRestart.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "Base/Profile.h"
#include "Scanner/ScannerCommands.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kOpenFull = 0;        // full identification
constexpr int kOpenBootProgram = 3; // skip it: the boot program runs

// "180 s", "1.5 s", "300 ms"
std::string BoundText(std::chrono::milliseconds bound)
{
    char text[32];
    const long long ms = bound.count();
    // Zero counts as whole seconds and gives "0 s".
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%lld s", ms / 1000);
    else if (ms > 1000)
        std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000.0);
    else
        std::snprintf(text, sizeof text, "%lld ms", ms);
    return text;
}

// An error text as the end of a sentence.
std::string Sentence(std::string text)
{
    // Trailing stops are removed so that the added one is not doubled: "Busy.\n" becomes "Busy.".
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n'))
        text.pop_back();
    return text + ".";
}

bool NotConnected(const CCmdError& error)
{
    // The error is recognised by its text, so it must be worded exactly as CCmdError::NotConnected
    // words it.
    return error.ErrorText() == CCmdError::NotConnected().ErrorText();
}

} // namespace

std::chrono::milliseconds ScannerTimeoutSetting(const char* key, int defaultSeconds)
{
    ProfileInt value;
    const int32_t seconds = ReadProfileInt(value, "Scanner", key, defaultSeconds);
    // A setting of 100000 is cut to 86400; the default is used as given.
    return std::chrono::seconds(seconds <= 0 ? defaultSeconds : std::min(seconds, 86400));
}

std::chrono::milliseconds ReconnectTimeout()
{
    return ScannerTimeoutSetting("Reconnect Timeout", 180);
}

ScannerRestart::ScannerRestart(CScannerCommands& scanner, RestartInto into, RestartWaits waits)
    : m_scanner(scanner), m_into(into), m_waits(waits)
{
}

void ScannerRestart::DeviceChanged()
{
    // Only counts; Wait notices the new count when its clock next asks the question.
    std::lock_guard lock(m_changeMutex);
    ++m_changes;
}

bool ScannerRestart::Wait(std::chrono::milliseconds duration)
{
    HostClock& clock = m_scanner.Clock();
    uint64_t seen = 0;
    {
        // Changes from before this wait are already in the count and do not restart it.
        std::lock_guard lock(m_changeMutex);
        seen = m_changes;
    }
    auto until = clock.Now() + duration;
    for (;;) {
        bool changed = false;
        // The question ends the sleep for a stop or for a device change, and changed tells the two
        // apart afterwards. Stopped runs before the lock is taken, so the caller's function never
        // runs under the mutex.
        const bool slept = clock.SleepUntil(until, [&] {
            if (Stopped())
                return true;
            std::lock_guard lock(m_changeMutex);
            changed = m_changes != seen;
            seen = m_changes;
            return changed;
        });
        if (slept)
            return true;
        if (!changed)
            return false;
        // The whole duration starts again: with 4000 ms, a change after 3000 ms moves the end to
        // 7000 ms.
        until = clock.Now() + duration;
    }
}

void ScannerRestart::SendCommand()
{
    // Run has already set the start. When SendCommand is called on its own, the bound counts from
    // here, including whatever the caller does before Reconnect.
    if (!m_started) {
        m_start = m_scanner.Clock().Now();
        m_started = true;
    }
    const auto send = [this] {
        if (m_into == RestartInto::BootProgram)
            m_scanner.BootCommand();
        else
            m_scanner.ResetCommand();
    };
    // A scanner that is not connected is opened first (whatever it runs); one that cannot
    // be gets no command.
    const auto reopen = [this] {
        try {
            return m_scanner.OpenScanner(kOpenFull);
        } catch (const CCmdError& error) {
            LogPrintf("Restart: the scanner answers its identification with: %s\n",
                      error.ErrorText().c_str());
            // A failed identification can leave the device open, and then the restart command can
            // still be sent.
            return m_scanner.Connected();
        }
    };
    if (!m_scanner.Connected() && !reopen())
        throw CCmdError::NotConnected();
    try {
        send();
    } catch (const CCmdError& error) {
        // The handle is stale: the device left the bus since it was opened. A scanner that
        // is there again gets the command; without one there is nothing to wait for.
        if (!NotConnected(error))
            throw;
        // The stale handle is dropped before the reopen. If that finds no scanner, the original
        // error is rethrown; an error of the second send goes to the caller, as there is one retry
        // only.
        m_scanner.Close();
        if (!reopen())
            throw;
        send();
    }
    m_scanner.Close();
}

RestartAttempt ScannerRestart::Attempt(int number)
{
    RestartAttempt attempt;
    attempt.number = number;
    // With 5 attempts allowed, the second leaves 3.
    attempt.left = m_waits.attempts > 0 ? m_waits.attempts - number : -1;
    if (m_observer)
        m_observer(attempt);
    try {
        if (!m_scanner.OpenScanner(m_into == RestartInto::BootProgram ? kOpenBootProgram : kOpenFull)) {
            attempt.found = RestartAttempt::Found::NoScanner;
        } else if (m_into == RestartInto::BootProgram && m_waits.checkAnswer) {
            // Caught separately so that Message can tell a scanner that opened but did not answer
            // from one that failed to open.
            try {
                m_scanner.TestUnitReady();
                attempt.found = RestartAttempt::Found::Connected;
            } catch (const CCmdError& error) {
                attempt.found = RestartAttempt::Found::Error;
                attempt.error = error.ErrorText();
                attempt.cause = error;
                attempt.answerCheck = true;
                m_scanner.Close();
            }
        } else {
            attempt.found = RestartAttempt::Found::Connected;
        }
    } catch (const CCmdError& error) {
        attempt.found = RestartAttempt::Found::Error;
        attempt.error = error.ErrorText();
        attempt.cause = error;
        // The identification failed with the device open: the next attempt opens it anew.
        m_scanner.Close();
    }
    if (m_observer)
        m_observer(attempt);
    return attempt;
}

ScannerRestart::Outcome ScannerRestart::Reconnect()
{
    HostClock& clock = m_scanner.Clock();
    // Without a command before it, the bound starts here, so the settle wait counts towards it.
    if (!m_started) {
        m_start = clock.Now();
        m_started = true;
    }
    m_errors = 0;
    m_last = RestartAttempt();
    const auto end = [this](Outcome outcome) {
        // Stored before the log line, because Message reads m_outcome.
        m_outcome = outcome;
        if (outcome != Outcome::Connected)
            LogPrintf("Restart: %s\n", Message().c_str());
        return outcome;
    };
    // The device of the restart comes back as a new one: the old handle is stale.
    m_scanner.Close();
    if (!Wait(m_waits.settle))
        return end(Outcome::Stopped);
    for (int number = 1;; ++number) {
        if (Stopped())
            return end(Outcome::Stopped);
        m_last = Attempt(number);
        if (m_last.found == RestartAttempt::Found::Connected)
            return end(Outcome::Connected);
        // Errors are counted over the whole reconnect, not in a row: an attempt that finds no
        // scanner neither adds nor resets. The count moves only when a limit is set.
        if (m_last.found == RestartAttempt::Found::Error && m_waits.errorLimit > 0 &&
            ++m_errors >= m_waits.errorLimit)
            return end(Outcome::TooManyErrors);
        if (m_waits.attempts > 0 && number >= m_waits.attempts)
            return end(Outcome::AttemptsUsed);
        // Checked after the attempt, so at least one is made even when the settle wait has used up
        // the bound. The attempt limit comes first and wins when both are reached.
        if (clock.Now() >= m_start + m_waits.bound)
            return end(Outcome::TimedOut);
        if (!Wait(m_waits.pause))
            return end(Outcome::Stopped);
    }
}

ScannerRestart::Outcome ScannerRestart::Run()
{
    // Set anew without looking at m_started, so a repeated Run gets its full bound.
    m_start = m_scanner.Clock().Now();
    m_started = true;
    SendCommand();
    return Reconnect();
}

std::string ScannerRestart::Message() const
{
    const bool boot = m_into == RestartInto::BootProgram;
    const std::string notConnected = " " + Translate("The scanner is not connected.");
    if (m_outcome == Outcome::Connected)
        return {};
    if (m_outcome == Outcome::Stopped)
        return Translate(boot ? "The wait for the scanner's boot program was stopped."
                              : "The wait for the scanner's main firmware was stopped.") +
               notConnected;
    std::string text = Translate(boot ? "The scanner did not come back in its boot program"
                                      : "The scanner did not come back after the reset");
    if (m_outcome == Outcome::TimedOut)
        text += " " + Translate("within") + " " + BoundText(m_waits.bound) + ".";
    else if (m_outcome == Outcome::TooManyErrors)
        text += ": " + std::to_string(m_errors) + " " + Translate("attempts to open it failed.");
    else
        text += " " + Translate("after") + " " + std::to_string(m_last.number) + " " +
                Translate(m_last.number == 1 ? "attempt." : "attempts.");
    // Adds what the last attempt found; the other values have nothing to report.
    switch (m_last.found) {
    case RestartAttempt::Found::NoScanner:
        text += " " + Translate("No scanner was found.");
        break;
    case RestartAttempt::Found::Error:
        text += " " +
                Translate(m_last.answerCheck ? "It does not answer TEST UNIT READY:"
                                             : "The last attempt failed:") +
                " " + Sentence(m_last.error);
        break;
    default:
        break;
    }
    return text + notConnected;
}

void ScannerRestart::ThrowUnlessConnected() const
{
    // Connected is also the initial value, so this says something only after a reconnect. The
    // thrown error carries just the message; the command error with its sense stays in
    // LastAttempt().
    if (m_outcome == Outcome::Connected)
        return;
    if (m_outcome == Outcome::Stopped)
        throw CWaitStopped(Message());
    throw CCmdError(Message());
}

void RestartScanner(CScannerCommands& scanner, RestartInto into, const RestartWaits& waits,
                    std::function<bool()> stop)
{
    ScannerRestart restart(scanner, into, waits);
    restart.SetStop(std::move(stop));
    // An error of the command itself leaves from here, before any outcome exists.
    restart.Run();
    restart.ThrowUnlessConnected();
}
