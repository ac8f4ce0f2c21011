/*
 * Behaves as a transport without a device: opening fails and commands throw at once, while name
 * lookups still go to the owner's callback.
 */
#include "DeviceLink/AspiTransport.h"

#include "DeviceLink/CmdError.h"

AspiTransport::AspiTransport(DeviceNameSource deviceNames) : m_deviceNames(std::move(deviceNames)) {}

AspiTransport::~AspiTransport() = default;

std::string AspiTransport::DeviceName(int index)
{
    // Calling an empty std::function would throw, so without a source the name is empty.
    return m_deviceNames ? m_deviceNames(index) : std::string();
}

bool AspiTransport::Open()
{
    return false;
}

void AspiTransport::Close() {}

void AspiTransport::Read(const CommandBlock&, uint8_t*, int32_t)
{
    throw CCmdError();
}

void AspiTransport::Write(const CommandBlock&, const uint8_t*, int32_t)
{
    throw CCmdError();
}

void AspiTransport::Execute(const CommandBlock&)
{
    throw CCmdError();
}

int AspiTransport::RescanBus()
{
    return 0;
}
