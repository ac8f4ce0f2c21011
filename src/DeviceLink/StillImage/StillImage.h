#pragma once

// Our still-image layer: the device list, device creation, lock and unlock, and the
// escape requests that carry command blocks to the scanner. Its implementations: the
// in-process virtual scanner, a directory of Unix-domain sockets (one per device) and
// the USB scanners, the last two side by side (StillImageSet.h). Result codes keep the
// Windows HRESULT values the transport expects.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using HRESULT = int32_t;

inline constexpr HRESULT kS_OK = 0;
inline constexpr HRESULT kE_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kRPC_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80010010u);
inline constexpr HRESULT kTYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4Au);
inline constexpr HRESULT kTYPE_E_DLLFUNCTIONNOTFOUND = static_cast<HRESULT>(0x8002802Fu);
// the device has left the bus
inline constexpr HRESULT kERROR_DEVICE_NOT_CONNECTED = static_cast<HRESULT>(0x8007048Fu);
// the device did not answer a request in time and was dropped
inline constexpr HRESULT kERROR_TIMEOUT = static_cast<HRESULT>(0x800705B4u);
// the device's server has no connection free: every place is taken by other programs
inline constexpr HRESULT kERROR_BUSY = static_cast<HRESULT>(0x800700AAu);
// What a program says when the device list or the device answered kERROR_BUSY.
inline constexpr const char kDeviceBusyMessage[] =
    "The scanner is busy: every connection of its device server is in use by other programs. "
    "Close one of them and try again.";
// a transfer to the device failed and its link was reset: the command did not complete
inline constexpr HRESULT kERROR_IO_DEVICE = static_cast<HRESULT>(0x8007045Du);
// the lock is held by another user and was not released in time
inline constexpr HRESULT kWAIT_TIMEOUT = static_cast<HRESULT>(0x80070102u);
inline constexpr HRESULT kE_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT kE_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT kE_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
// no device of that internal name
inline constexpr HRESULT kERROR_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002u);
// UnLockDevice on a handle that does not hold the lock
inline constexpr HRESULT kERROR_NOT_LOCKED = static_cast<HRESULT>(0x8007009Eu);

inline bool Failed(HRESULT hr)
{
    return hr < 0;
}

struct StiDeviceInfo {
    std::string internalName; // what CreateDevice takes
    std::string friendlyName; // what the candidate names are matched against
    // For lists: the bus ("USB"; empty for the socket and in-process devices) and where on
    // it the device is ("USB port 1-1, /dev/bus/usb/001/004").
    std::string bus = {};
    std::string location = {};
    // Why the device cannot be opened now, with what to do about it; empty when it can.
    std::string problem = {};
};

class IStiDevice {
public:
    virtual ~IStiDevice() = default;
    virtual HRESULT LockDevice(uint32_t timeoutMs) = 0;
    virtual HRESULT UnLockDevice() = 0;
    virtual HRESULT Escape(uint32_t code, const uint8_t* inData, uint32_t inSize, uint8_t* outData,
                           uint32_t outSize, uint32_t* outActual) = 0;
    // Escape 1 (one command block) with its out-data in two parts: the status block
    // (StiEscape::kStatusBlockSize bytes, 0 on entry) and the data area (dataSize bytes)
    // that follows it, so that a read can land where the caller wants its data. The same as
    // Escape into one buffer of both parts, whose data area the binding has preset
    // (StiEscape::PresetDataArea): *outActual counts both parts, and once the escape has
    // reached the device the data area holds the bytes it sent and the preset bytes after
    // them, whatever it held on entry. This one goes through such a buffer; a device that can fill the parts
    // itself does so and presets only what it did not send.
    virtual HRESULT EscapeCommand(const uint8_t* inData, uint32_t inSize, uint8_t* status, uint8_t* data,
                                  uint32_t dataSize, uint32_t* outActual);
};

// Device arrival and removal, as the dialogs receive them.
enum class DeviceEventKind { Arrival, Removal };
struct DeviceEvent {
    DeviceEventKind kind;
    std::string internalName;
    std::string friendlyName;
};
using DeviceEventCallback = std::function<void(const DeviceEvent&)>;

// Ends the delivery of events when destroyed.
class DeviceSubscription {
public:
    virtual ~DeviceSubscription() = default;
};

class IStillImage {
public:
    virtual ~IStillImage() = default;
    virtual HRESULT GetDeviceList(std::vector<StiDeviceInfo>& devices) = 0;
    virtual HRESULT CreateDevice(const std::string& internalName, std::unique_ptr<IStiDevice>& device) = 0;
    // Callbacks run on a thread of the layer; receivers hand them to their own thread.
    // The subscription may outlive the instance that made it.
    virtual std::unique_ptr<DeviceSubscription> SubscribeDeviceEvents(DeviceEventCallback callback) = 0;
};

// The "system library" of the layer: what the process has chosen to talk to (the
// in-process virtual scanner, or the socket directory). Until a provider is set,
// creating an instance fails with kTYPE_E_CANTLOADLIBRARY.
using StillImageProvider = std::function<HRESULT(std::unique_ptr<IStillImage>&)>;
void SetStillImageProvider(StillImageProvider provider);
bool StillImageProviderSet();
HRESULT StiCreateInstance(std::unique_ptr<IStillImage>& instance);
