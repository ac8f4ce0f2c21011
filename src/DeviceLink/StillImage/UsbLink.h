#pragma once

// What the USB backend needs of the machine: the scanners attached (from sysfs), an open
// scanner's interface and its two bulk endpoints, and a hint that devices have come or
// gone. The system's implementation (UsbSystemHost.cpp) is the only code that calls
// libusb; the tests put a bus of their own in its place.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class UsbStatus {
    Ok,
    Timeout,
    Stall,    // the endpoint is halted (or a control request was refused)
    NoDevice, // the device has left the bus
    Busy,     // another program has claimed the interface
    Access,   // this user may not open the device node
    Overflow, // the device sent more than was asked for
    NotFound, // no such device, or no scanner interface on it
    Io,       // any other failure of the transfer
};
const char* UsbStatusText(UsbStatus status);

// One USB device as sysfs shows it.
struct UsbDeviceEntry {
    std::string port; // the bus port path ("1-1.4"): kept across re-enumeration
    int bus = 0;      // busnum
    int address = 0;  // devnum; new at every enumeration
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string manufacturer;
    std::string product; // the product string descriptor
    std::string serial;
    std::string node;        // /dev/bus/usb/BBB/DDD
    bool accessible = false; // this user may open the node now
    bool operator==(const UsbDeviceEntry&) const = default;
};

// An open scanner: its interface of the scanner protocol and the two bulk endpoints of
// that interface, as its configuration descriptor gives them.
class UsbDeviceLink {
public:
    virtual ~UsbDeviceLink() = default;
    virtual UsbStatus ClaimInterface() = 0;
    virtual UsbStatus ReleaseInterface() = 0;
    // transferred: the bytes that went before the transfer ended, also on failure.
    virtual UsbStatus BulkOut(const uint8_t* data, size_t length, size_t& transferred, int timeoutMs) = 0;
    virtual UsbStatus BulkIn(uint8_t* data, size_t length, size_t& transferred, int timeoutMs) = 0;
    // A control request to the interface (the link puts its number in wIndex); the data
    // stage goes in the direction of bit 7 of requestType.
    virtual UsbStatus Control(uint8_t requestType, uint8_t request, uint16_t value, uint8_t* data,
                              uint16_t length, size_t& transferred, int timeoutMs) = 0;
    virtual UsbStatus ClearHalt(bool inEndpoint) = 0;
    // After a failed transfer: is the device still there?
    virtual bool Attached() = 0;
};

// Becomes readable when devices may have come or gone.
class UsbMonitor {
public:
    virtual ~UsbMonitor() = default;
    virtual int Fd() const = 0;
    // Takes what made the descriptor readable.
    virtual void Drain() = 0;
};

class UsbHost {
public:
    virtual ~UsbHost() = default;
    // The devices of this vendor now, in port order.
    virtual std::vector<UsbDeviceEntry> Devices(uint16_t vendorId) = 0;
    // Opens the device (the interface is not claimed yet).
    virtual UsbStatus Open(const UsbDeviceEntry& entry, std::unique_ptr<UsbDeviceLink>& link) = 0;
    // Null where no device manager announces changes: the caller then looks again now
    // and then.
    virtual std::unique_ptr<UsbMonitor> Monitor() = 0;
};

// This machine: sysfs under sysRoot, device nodes under devRoot, libusb for the transfers,
// the udev monitor where a udev daemon runs.
std::shared_ptr<UsbHost> SystemUsbHost();

// The USB devices of a vendor under a sysfs tree (sysRoot/bus/usb/devices) with their
// nodes under devRoot (devRoot/bus/usb/BBB/DDD), in port order.
std::vector<UsbDeviceEntry> ScanUsbDevices(const std::string& sysRoot, const std::string& devRoot,
                                           uint16_t vendorId);
