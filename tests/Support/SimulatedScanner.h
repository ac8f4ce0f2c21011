#pragma once

// The in-process virtual scanner as the still-image backend of a test, behind a device
// that can be taken off the bus and that counts the command blocks it receives.

#include "SimLink/EscapeServer.h"
#include "SimLink/VirtualStillImage.h"
#include "VirtualScanner/VirtualScanner.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

class CountingDevice : public EscapeDevice {
public:
    explicit CountingDevice(VirtualScanner& scanner) : m_inner(MakeVirtualScannerDevice(scanner)) {}

    ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                       size_t dataOutLength, size_t dataInLength) override
    {
        // A test that fails must not hang: the hold gives way after ten seconds.
        for (int waited = 0; m_held && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++m_commands;
        return m_inner->Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength);
    }
    bool Present() const override { return m_attached && m_inner->Present(); }
    uint64_t Generation() const override { return m_inner->Generation(); }
    std::string FriendlyName() const override { return m_inner->FriendlyName(); }
    std::string InternalName() const override { return m_inner->InternalName(); }
    int AddPresenceListener(std::function<void(bool present)> listener) override
    {
        return m_inner->AddPresenceListener(std::move(listener));
    }
    void RemovePresenceListener(int id) override { m_inner->RemovePresenceListener(id); }

    void SetAttached(bool attached) { m_attached = attached; }
    // While held, a command waits before it reaches the device (a slow scanner); it goes
    // on when released, at the latest after ten seconds.
    void HoldCommands(bool held) { m_held = held; }
    int Commands() const { return m_commands; }

private:
    std::shared_ptr<EscapeDevice> m_inner;
    std::atomic<bool> m_attached{true};
    std::atomic<bool> m_held{false};
    std::atomic<int> m_commands{0};
};

// A virtual scanner made the provider of the process for the lifetime of the object.
struct SimulatedScanner {
    explicit SimulatedScanner(VirtualScannerOptions options = {})
        : scanner(std::make_unique<VirtualScanner>(options)),
          device(std::make_shared<CountingDevice>(*scanner))
    {
        UseEscapeServer(std::make_shared<EscapeServer>(device));
    }
    ~SimulatedScanner() { SetStillImageProvider(nullptr); }

    std::unique_ptr<VirtualScanner> scanner;
    std::shared_ptr<CountingDevice> device;
};
