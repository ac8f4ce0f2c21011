/*
 * Lets the escape server drive a VirtualScanner through the EscapeDevice interface. The adapter
 * forwards its calls straight to the scanner and keeps no state of its own, so presence,
 * generation, listeners and the claim all live in the scanner.
 */
#include "SimLink/EscapeServer.h"
#include "SimLink/VirtualStillImage.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

// The virtual scanner behind the escape server. Kept apart from the rest of the layer
// so that a program or test that serves another device does not link the scanner.

namespace {

class VirtualScannerDevice : public EscapeDevice {
public:
    explicit VirtualScannerDevice(VirtualScanner& scanner) : m_scanner(scanner) {}

    ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                       size_t dataOutLength, size_t dataInLength) override
    {
        return m_scanner.Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength);
    }
    // Differs from Execute only in passing on the caller's buffer; dataInLength is the one length
    // that goes with it.
    ScsiResult ExecuteInto(const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                           const uint8_t* dataOut, size_t dataOutLength, size_t dataInLength,
                           uint8_t* dataInBuffer) override
    {
        return m_scanner.Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength,
                                 dataInBuffer);
    }
    bool Present() const override { return m_scanner.Present(); }
    uint64_t Generation() const override { return m_scanner.Generation(); }
    std::string FriendlyName() const override { return m_scanner.FriendlyName(); }
    std::string InternalName() const override { return m_scanner.InternalName(); }
    int AddPresenceListener(std::function<void(bool)> listener) override
    {
        // The id is the scanner's own, so RemovePresenceListener can hand it back without a
        // lookup.
        return m_scanner.AddPresenceListener(std::move(listener));
    }
    void RemovePresenceListener(int id) override { m_scanner.RemovePresenceListener(id); }
    bool Claim(uint32_t timeoutMs) override
    {
        std::string error;
        // Clamped before the cast to int: 0xFFFFFFFF would otherwise turn into -1, and becomes
        // 2147483647 instead.
        if (m_scanner.ClaimState(int(std::min<uint32_t>(timeoutMs, INT32_MAX)), &error))
            return true;
        // The interface returns only a bool, so the reason is printed here or lost.
        std::cerr << error << '\n';
        return false;
    }
    void Release() override { m_scanner.ReleaseState(); }

private:
    // Not owned: the shared pointer keeps this adapter alive but not the scanner, which must
    // outlive it.
    VirtualScanner& m_scanner;
};

} // namespace

std::shared_ptr<EscapeDevice> MakeVirtualScannerDevice(VirtualScanner& scanner)
{
    return std::make_shared<VirtualScannerDevice>(scanner);
}

void UseVirtualScanner(VirtualScanner& scanner)
{
    UseEscapeServer(std::make_shared<EscapeServer>(MakeVirtualScannerDevice(scanner)));
}
