#pragma once

// Several still-image layers as one: the device list holds the devices of each in turn,
// a device is created by the layer that listed its name, and the device events of all
// of them come to one callback. The programs see the socket devices and the USB scanners
// this way, side by side.

#include "DeviceLink/StillImage/StillImage.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class StillImageSet : public IStillImage {
public:
    explicit StillImageSet(std::vector<std::unique_ptr<IStillImage>> layers);

    // The devices of every layer; a layer that cannot list is left out (the others still
    // count), and only when none can list does the call fail, with the first layer's code.
    HRESULT GetDeviceList(std::vector<StiDeviceInfo>& devices) override;
    HRESULT CreateDevice(const std::string& internalName, std::unique_ptr<IStiDevice>& device) override;
    std::unique_ptr<DeviceSubscription> SubscribeDeviceEvents(DeviceEventCallback callback) override;

private:
    std::vector<std::unique_ptr<IStillImage>> m_layers;
    std::mutex m_mutex;
    std::map<std::string, size_t> m_owners; // internal name -> the layer that listed it last
};

// Makes the socket directory and the USB scanners of this machine the provider of the
// process; false with a message when the directory cannot be used (UseDeviceDirectory).
bool UseAttachedDevices(const std::string& directory, std::string* error = nullptr);
