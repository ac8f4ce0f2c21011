#pragma once

// The still-image layer over the USB scanners of the machine: every device with our vendor
// id and one of our product ids (UsbProtocol.h). Its internal name is "usb:" and its bus
// port path ("usb:1-1.4"), which stays the same across the re-enumeration after a boot or
// a reset, so that reopening by name finds the scanner again; its friendly name is its
// product string. Device events come from the udev monitor where a udev daemon runs and
// from a look at sysfs every second everywhere (without the daemon nothing announces a
// device).

#include "DeviceLink/StillImage/StillImage.h"
#include "DeviceLink/StillImage/UsbLink.h"

#include <memory>
#include <string>

struct UsbStillImageTiming {
    // An arrival can be seen before udev has given the device node its permissions: an
    // open refused for want of access is tried again for this long.
    int accessRetryMs = 3000;
    // How often the subscription looks at the devices (besides the udev monitor's events).
    int eventProbeIntervalMs = 1000;
};

class UsbStillImage : public IStillImage {
public:
    static constexpr const char* kNamePrefix = "usb:";
    static constexpr int kAccessRetryStepMs = 100;

    using Timing = UsbStillImageTiming;
    explicit UsbStillImage(std::shared_ptr<UsbHost> host, Timing timing = Timing{});

    HRESULT GetDeviceList(std::vector<StiDeviceInfo>& devices) override;
    HRESULT CreateDevice(const std::string& internalName, std::unique_ptr<IStiDevice>& device) override;
    std::unique_ptr<DeviceSubscription> SubscribeDeviceEvents(DeviceEventCallback callback) override;

    static bool IsUsbName(const std::string& internalName);
    // What the device is called in lists and messages.
    static std::string FriendlyName(const UsbDeviceEntry& entry);
    static std::string Location(const UsbDeviceEntry& entry);
    // Why a device this user may not open cannot be used, and the rule that fixes it.
    static std::string AccessProblem(const UsbDeviceEntry& entry);

private:
    std::shared_ptr<UsbHost> m_host;
    Timing m_timing;
};
