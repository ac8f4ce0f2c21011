#pragma once

// The process-wide access library of the still-image layer. One worker thread runs
// every call into the layer (IStillImage and IStiDevice), in the order the requests
// are posted, so single commands from any number of threads are serialised. Callers
// block on a private event until their request is done.

#include "DeviceLink/StillImage/StillImage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Request types the worker executes.
namespace StiRequestType {
inline constexpr uint32_t kCreateInstance = 0; // args: instance handle, IStillImage holder
inline constexpr uint32_t kReleaseInstance = 1;
inline constexpr uint32_t kGetDeviceList = 2;  // args: count holder, array holder
inline constexpr uint32_t kCreateDevice = 4;   // args: internal name, device holder
inline constexpr uint32_t kReleaseDevice = 11; // args: device
inline constexpr uint32_t kLockDevice = 12;    // args: device, time-out in ms
inline constexpr uint32_t kUnLockDevice = 13;  // args: device
inline constexpr uint32_t kEscape = 14; // args: device, code, in-data, in-size, out-data, out-size, actual
// escape 1 with its out-data in two parts (IStiDevice::EscapeCommand)
inline constexpr uint32_t kEscapeCommand =
    15; // args: device, in-data, in-size, status, data, data size, actual
} // namespace StiRequestType

// What a caller hands to the worker: the type and up to seven arguments. The
// arguments are pointer-sized words (addresses of holders and buffers, sizes, codes).
struct StiRequest {
    uint32_t type = 0;
    std::array<uintptr_t, 7> args{};
};

class CStiLib;

// One open device. Reference counted; the last Release hands the IStiDevice to the
// worker to be released there. Holds a reference to the library that made it.
class CStiDevice {
public:
    static constexpr int kSenseStoreSize = 64;
    static constexpr int kSenseLength = 14;

    void AddRef();
    void Release();

    HRESULT LockDevice(uint32_t timeoutMs);
    HRESULT UnLockDevice();
    HRESULT GetUsbCommandSequence(uint32_t& value);
    HRESULT SetUsbCommandSequence(uint32_t value);

    // The three command escapes. A check condition makes the device object fetch the
    // sense data into its sense store and returns kE_FAIL. A command and its sense
    // request run as one step: another thread's command on this device waits, so it
    // cannot replace the sense data the device holds for the failed one. When sense is
    // given, a failed command copies the first kSenseLength bytes of the store there
    // within that step.
    HRESULT ExecuteCommand(const uint8_t* cdb, int32_t cdbLength, uint8_t* sense = nullptr);
    HRESULT WriteCommand(const uint8_t* cdb, int32_t cdbLength, const uint8_t* data, int32_t length,
                         uint8_t* sense = nullptr);
    HRESULT ReadCommand(const uint8_t* cdb, int32_t cdbLength, uint8_t* data, int32_t length,
                        uint8_t* sense = nullptr);

    // Copies up to size bytes (at most 64) of the sense store; returns the count.
    int CopySense(uint8_t* destination, int size) const;

private:
    friend class CStiLib;
    CStiDevice(CStiLib* library, std::unique_ptr<IStiDevice> device);
    ~CStiDevice();

    HRESULT Run(uint32_t direction, const uint8_t* cdb, int32_t cdbLength, const uint8_t* dataOut,
                uint8_t* dataIn, int32_t length, uint8_t* sense);
    HRESULT Command(uint32_t direction, const uint8_t* cdb, int32_t cdbLength, const uint8_t* dataOut,
                    uint8_t* dataIn, int32_t length, uint8_t* senseStore);
    HRESULT Escape(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                   uint32_t* actual);
    HRESULT EscapeCommand(const uint8_t* in, uint32_t inSize, uint8_t* status, uint8_t* data,
                          uint32_t dataSize, uint32_t* actual);

    std::atomic<int> m_refCount{1};
    std::unique_ptr<IStiDevice> m_device;
    CStiLib* m_library;
    // Held for one command with its sense request, and while the sense store is read.
    mutable std::mutex m_commandMutex;
    uint8_t m_senseStore[kSenseStoreSize] = {};
};

class CStiLib {
public:
    // The first call creates the instance, starts the worker and creates the
    // IStillImage on it; every successful call adds a reference.
    static HRESULT CreateInstance(void* instanceHandle, CStiLib** library);
    // Drops a reference; the last one releases the IStillImage and stops the worker.
    void Release();

    HRESULT GetDeviceList(std::vector<StiDeviceInfo>& devices);
    HRESULT CreateDevice(const std::string& internalName, CStiDevice** device);

    // Posts one request to the worker and waits until it is done.
    HRESULT Request(const StiRequest& request);

    // The shared instance, or null (tests).
    static CStiLib* Instance();
    int ReferenceCount() const { return m_refCount.load(); }

private:
    struct Worker;
    CStiLib();
    ~CStiLib();

    HRESULT StartWorker();
    void StopWorker();
    HRESULT Execute(const StiRequest& request);

    std::atomic<int> m_refCount{0};
    std::unique_ptr<IStillImage> m_stillImage;
    std::unique_ptr<Worker> m_worker;
};
