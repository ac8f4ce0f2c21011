/*
 * Carries out the flash and memory commands in one order: check address and length, settle the
 * data phase with Expect, then touch the store. The flash is held by reference and must outlive
 * this object; RAM and registers are its own. Only flash erases and writes ask for persistence.
 */
#include "VirtualScanner/Memory.h"

#include <vector>

Memory::Memory(const FaultSet& faults, uint32_t seed, FlashMemory& flash, CountedFaults& countedFaults)
    : m_faults(faults), m_seed(seed), m_flash(flash), m_countedFaults(countedFaults)
{
    ApplyFlashFaults();
}

void Memory::ApplyFlashFaults()
{
    // The seed picks the one bit that flips: seed 10 gives 10 % 8 = 2, so the mask is 0x04.
    m_flash.SetBadCell(m_faults.flashBadCell, uint8_t(1u << (m_seed % 8)));
}

void Memory::EraseFlash(CommandRequest& r)
{
    if (r.Triple(6) != 0 || FlashMemory::RegionOf(r.Address()) < 0) {
        InvalidCdb();
    }
    r.Expect(DataDirection::None, 0);
    m_flash.Erase(r.Address());
    r.Persist(CommandOutcome::Persistence::Flash);
}

uint32_t Memory::FlashChunk(const CommandRequest& r)
{
    const uint32_t n = r.Triple(6);
    // A chunk may run across adjoining regions, but not into a gap between them.
    if (n == 0 || n > 1024 || !FlashMemory::RangeMapped(r.Address(), n)) {
        InvalidCdb();
    }
    return n;
}

void Memory::WriteFlash(CommandRequest& r)
{
    const uint32_t n = FlashChunk(r);
    r.Expect(DataDirection::Out, n);
    // A lost write answers good like any other.
    if (!m_countedFaults.LoseFlashWrite()) {
        m_flash.Write(r.Address(), r.out, n);
    }
    // Asked for even when the write was lost, so both cases take the same course from here.
    r.Persist(CommandOutcome::Persistence::Flash);
}

void Memory::ReadFlash(CommandRequest& r)
{
    const uint32_t n = FlashChunk(r);
    r.Expect(DataDirection::In, n);
    std::vector<uint8_t> data;
    m_flash.Read(r.Address(), n, data);
    r.Send(std::move(data));
}

uint32_t Memory::MemoryRange(const CommandRequest& r)
{
    const uint32_t n = r.Triple(6);
    // Unlike a flash chunk, the length has no 1024-byte limit here.
    if (!AddressSpace::Mapped(r.Address(), n)) {
        InvalidCdb();
    }
    return n;
}

void Memory::ReadMemory(CommandRequest& r)
{
    const uint32_t n = MemoryRange(r);
    r.Expect(DataDirection::In, n);
    std::vector<uint8_t> data;
    m_addressSpace.Read(r.Address(), n, data);
    r.Send(std::move(data));
}

void Memory::WriteMemory(CommandRequest& r)
{
    const uint32_t n = MemoryRange(r);
    r.Expect(DataDirection::Out, n);
    m_addressSpace.Write(r.Address(), r.out, n);
}
