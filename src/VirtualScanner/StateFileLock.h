#pragma once

// The advisory lock that makes the processes sharing one state file take turns: a
// host that has the device locked holds it for its whole session (read the file again
// if another process wrote it, change, write), so no process writes over a change it
// has not seen. It is a flock on "<state file>.lock", which stays in place (the state
// file itself is replaced by every save, so it cannot carry the lock).

#include "Bytes/OwnFile.h"

#include <string>

class StateFileLock {
public:
    StateFileLock() = default;
    StateFileLock(const StateFileLock&) = delete;
    StateFileLock& operator=(const StateFileLock&) = delete;

    // Opens (creates) the lock file beside the state file; false with a message naming
    // the file when that cannot be done (its folder is missing, the name is a link).
    bool Open(const std::string& stateFile, std::string& error);
    // Waits up to timeoutMs for the lock; false when another process holds it longer.
    bool Lock(int timeoutMs);
    void Unlock();

private:
    OwnFile m_file;
};
