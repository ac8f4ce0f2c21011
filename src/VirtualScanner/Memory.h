#pragma once

// Flash, work RAM and registers as the host reaches them. The flash commands (erase,
// write, read) work on the flash of the persistent state (FlashMemory.h, 32 regions); the
// memory commands (read, write) on the register blocks and the work RAM (AddressSpace.h),
// which return to their power-on values on every restart.
//
// Faults: flash-bad-cell=ADDR, a byte that reads back with one bit flipped (kept by the
// flash itself, set again whenever another process's state is taken in); flash-lost-write=N,
// the N-th write chunk that answers good and stores nothing (CountedFaults).

#include "VirtualScanner/AddressSpace.h"
#include "VirtualScanner/CommandRequest.h"
#include "VirtualScanner/CountedFaults.h"
#include "VirtualScanner/FaultSet.h"
#include "VirtualScanner/FlashMemory.h"

#include <cstdint>

class Memory {
public:
    Memory(const FaultSet& faults, uint32_t seed, FlashMemory& flash, CountedFaults& countedFaults);

    // The worn cell of the flash-bad-cell fault, on the flash as it is now.
    void ApplyFlashFaults();
    // RAM and registers back to their power-on values.
    void Restart() { m_addressSpace.Reset(); }

    void EraseFlash(CommandRequest& r);
    void WriteFlash(CommandRequest& r);
    void ReadFlash(CommandRequest& r);
    void ReadMemory(CommandRequest& r);
    void WriteMemory(CommandRequest& r);

private:
    // A write or read chunk: 1..1024 bytes, all inside the flash map.
    static uint32_t FlashChunk(const CommandRequest& r);
    // A memory transfer inside one area of the address space.
    static uint32_t MemoryRange(const CommandRequest& r);

    const FaultSet& m_faults;
    uint32_t m_seed;
    FlashMemory& m_flash;
    CountedFaults& m_countedFaults;
    AddressSpace m_addressSpace;
};
