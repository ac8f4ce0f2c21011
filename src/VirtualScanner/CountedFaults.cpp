/*
 * Each counter steps before it is compared, so the first event counts as 1 and 0 matches nothing.
 */
#include "VirtualScanner/CountedFaults.h"

CountedFaults::CountedFaults(const FaultSet& faults)
    : m_leaveAfter(faults.leaveBusAfter.value_or(0)), m_loseWrite(faults.flashLostWrite.value_or(0))
{
}

bool CountedFaults::LeaveBusAfterCommand()
{
    return ++m_commands == m_leaveAfter;
}

bool CountedFaults::LoseFlashWrite()
{
    return ++m_writes == m_loseWrite;
}
