#pragma once

#include "DeviceLink/DeviceTransport.h"

#include <string>

// The SCSI binding, tried when no still-image device matches. It has no SCSI layer
// under it yet, so it never finds a device: Open returns false and every command
// raises CCmdError with an empty status.
class AspiTransport : public DeviceTransport {
public:
    explicit AspiTransport(DeviceNameSource deviceNames);
    ~AspiTransport() override;

    std::string DeviceName(int index) override;
    bool Open() override;
    void Close() override;
    using DeviceTransport::Read;
    using DeviceTransport::Write;
    void Read(const CommandBlock& block, uint8_t* data, int32_t length) override;
    void Write(const CommandBlock& block, const uint8_t* data, int32_t length) override;
    void Execute(const CommandBlock& block) override;
    int RescanBus() override;

private:
    DeviceNameSource m_deviceNames;
};
