#pragma once

#include "DeviceLink/DeviceTransport.h"

#include <string>

class CStiLib;
class CStiDevice;

// The still-image binding: finds a device whose friendly name matches one of the
// owner's "STI\\" candidate names, opens and locks it, and carries every command block
// with its data in one escape request. A failed command raises CCmdError with the
// sense data that the device object fetched.
class StiTransport : public DeviceTransport {
public:
    static constexpr uint32_t kLockTimeoutMs = 5000;

    explicit StiTransport(DeviceNameSource deviceNames);
    ~StiTransport() override;
    StiTransport(const StiTransport&) = delete;
    StiTransport& operator=(const StiTransport&) = delete;

    std::string DeviceName(int index) override;
    bool Open() override;
    void Close() override;
    using DeviceTransport::Read;
    using DeviceTransport::Write;
    void Read(const CommandBlock& block, uint8_t* data, int32_t length) override;
    void Write(const CommandBlock& block, const uint8_t* data, int32_t length) override;
    void Execute(const CommandBlock& block) override;
    int RescanBus() override;

    // Obtains / releases the library instance.
    bool Load();
    void Unload();

    bool IsOpen() const { return m_pDevice != nullptr; }
    bool Locked() const { return m_locked; }
    // True when the driver reported USB command sequence 1.
    bool CommandSequence() const { return m_commandSequence; }
    // The candidate name that matched the open device.
    const std::string& OpenedDeviceName() const { return m_deviceName; }

private:
    static void CheckResult(int32_t result, const uint8_t* sense);

    DeviceNameSource m_deviceNames;
    std::string m_deviceName;
    CStiLib* m_pSti = nullptr;
    CStiDevice* m_pDevice = nullptr;
    bool m_locked = false;
    bool m_commandSequence = false;
};
