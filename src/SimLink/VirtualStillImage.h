#pragma once

// The still-image layer over one simulated device in this process. Its device list
// holds the device while it is on the bus; a handle opened before the device left the
// bus (boot, reset) fails with kERROR_DEVICE_NOT_CONNECTED.

#include "DeviceLink/StillImage/StillImage.h"
#include "SimLink/EscapeServer.h"

#include <memory>

class VirtualScanner;

class VirtualStillImage : public IStillImage {
public:
    explicit VirtualStillImage(std::shared_ptr<EscapeServer> server);

    HRESULT GetDeviceList(std::vector<StiDeviceInfo>& devices) override;
    HRESULT CreateDevice(const std::string& internalName, std::unique_ptr<IStiDevice>& device) override;
    std::unique_ptr<DeviceSubscription> SubscribeDeviceEvents(DeviceEventCallback callback) override;

private:
    std::shared_ptr<EscapeServer> m_server;
};

// Makes the in-process layer over this escape server the provider of the process.
void UseEscapeServer(std::shared_ptr<EscapeServer> server);
// The same over a virtual scanner, which must outlive every use of the layer.
void UseVirtualScanner(VirtualScanner& scanner);
