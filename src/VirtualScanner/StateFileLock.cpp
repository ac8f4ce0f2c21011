#include "VirtualScanner/StateFileLock.h"

bool StateFileLock::Open(const std::string& stateFile, std::string& error)
{
    const std::string path = stateFile + ".lock";
    // Ours to create, never through a link: a lock file of another user (planted beside a
    // state file in a shared folder) would let that user hold the device for ever.
    if (!m_file.Open(path, OwnFile::Use::Lock, 0600)) {
        error = "virtual scanner: cannot use the state file \"" + stateFile + "\": its lock file \"" + path +
                "\" cannot be opened (" + m_file.Reason() + ")";
        return false;
    }
    return true;
}

bool StateFileLock::Lock(int timeoutMs)
{
    return m_file.LockWithin(std::chrono::milliseconds(timeoutMs));
}

void StateFileLock::Unlock()
{
    m_file.Unlock();
}
