#pragma once

// Ctrl-C: the signal only sets a flag; long work looks at it at safe points (between
// flash chunks, between regions, while it waits), never inside a command, and stops
// there saying what state the scanner is left in. A second Ctrl-C ends the program at
// once.

#include "cli/CliSupport.h"

#include <chrono>
#include <functional>
#include <string>

namespace cli {

// Installs the handler of SIGINT (once; system calls are restarted, not broken off).
void InstallInterruptHandler();
bool InterruptRequested();
// Forgets an earlier Ctrl-C (for the tests).
void ClearInterrupt();

// Ends a command stopped by Ctrl-C: exit status 130, and a message that says what state
// the scanner is left in.
class InterruptedError : public CliFailure {
public:
    explicit InterruptedError(const std::string& state)
        : CliFailure(kExitInterrupted, "stopped by Ctrl-C: " + state)
    {
    }
};

// A safe point: throws InterruptedError with the text of state() after a Ctrl-C.
void StopIfInterrupted(const std::function<std::string()>& state);
// Sleeps, waking early after a Ctrl-C; false when it did.
bool SleepUnlessInterrupted(std::chrono::milliseconds duration);

} // namespace cli
