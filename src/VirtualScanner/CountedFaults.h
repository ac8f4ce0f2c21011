#pragma once

// The faults that strike once, at a counted command of the run: the device that drops
// off the bus after a number of commands, and the flash write that answers good but
// stores nothing.

#include "VirtualScanner/FaultSet.h"

#include <cstdint>

class CountedFaults {
public:
    explicit CountedFaults(const FaultSet& faults);

    // A command reached the device (whatever its outcome). True once, for the command
    // after which the device leaves the bus (leave-bus-after=N: the N-th).
    bool LeaveBusAfterCommand();
    // A flash write chunk is about to be stored. True once, for the chunk that is lost
    // (flash-lost-write=N: the N-th of the run).
    bool LoseFlashWrite();

private:
    uint64_t m_leaveAfter = 0; // 0: never
    uint64_t m_loseWrite = 0;  // 0: never
    uint64_t m_commands = 0;
    uint64_t m_writes = 0;
};
