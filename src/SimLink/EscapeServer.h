#pragma once

// The device side of the still-image layer: it decodes the escape records that the
// binding sends (one command block with its data, get and set USB command sequence),
// hands command blocks to the simulated device and builds the status block and data
// area of the answer. It also arbitrates the device lock between handles. The
// in-process layer and the socket server of tovik-vscanner both use it, so the same
// bytes get the same answers on either path.

#include "DeviceLink/StillImage/StillImage.h"
#include "VirtualScanner/VirtualScanner.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// What the escape server talks to: the virtual scanner, or a small device of a test.
class EscapeDevice {
public:
    virtual ~EscapeDevice() = default;
    virtual ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                               const uint8_t* dataOut, size_t dataOutLength, size_t dataInLength) = 0;
    // The same, for a device that can write the data in straight into the host's buffer
    // (room for dataInLength bytes; ScsiResult::dataInPlaced counts what it wrote there).
    virtual ScsiResult ExecuteInto(const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                                   const uint8_t* dataOut, size_t dataOutLength, size_t dataInLength,
                                   uint8_t* /*dataInBuffer*/)
    {
        return Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength);
    }
    virtual bool Present() const = 0;
    virtual uint64_t Generation() const = 0;
    virtual std::string FriendlyName() const = 0;
    virtual std::string InternalName() const = 0;
    // The listener runs on a thread of the device whenever it leaves or joins the bus.
    virtual int AddPresenceListener(std::function<void(bool present)> listener) = 0;
    virtual void RemovePresenceListener(int id) = 0;
    // Held while a handle has the device locked: the device's persistent state, when
    // other processes share it. False when it cannot be had within timeoutMs.
    virtual bool Claim(uint32_t /*timeoutMs*/) { return true; }
    virtual void Release() {}
};

// The virtual scanner as an escape device; the scanner must outlive the result.
std::shared_ptr<EscapeDevice> MakeVirtualScannerDevice(VirtualScanner& scanner);

class EscapeServer {
public:
    // USB command sequence a device reports until a client sets another.
    static constexpr uint32_t kDefaultUsbCommandSequence = 1;

    explicit EscapeServer(std::shared_ptr<EscapeDevice> device);
    ~EscapeServer();
    EscapeServer(const EscapeServer&) = delete;
    EscapeServer& operator=(const EscapeServer&) = delete;

    EscapeDevice& Device() { return *m_device; }

    // One open device handle. It goes stale when the device leaves the bus.
    struct Session {
        uint64_t id = 0;
        uint64_t generation = 0;
    };

    // Opens a handle on the device of that internal name (it must be on the bus).
    HRESULT Open(const std::string& internalName, Session& session);
    // Ends a handle; a lock it holds is released.
    void Close(Session& session);

    // Exclusive lock: waits up to timeoutMs for another handle to release it, then
    // fails with kWAIT_TIMEOUT. Taking it again on the same handle succeeds. The lock
    // carries the device's claim (EscapeDevice::Claim) until it is released.
    HRESULT Lock(const Session& session, uint32_t timeoutMs);
    HRESULT Unlock(const Session& session);

    HRESULT Escape(const Session& session, uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                   uint32_t outSize, uint32_t* actual);
    // Escape 1 with its out-data in two parts (IStiDevice::EscapeCommand).
    HRESULT EscapeCommand(const Session& session, const uint8_t* in, uint32_t inSize, uint8_t* status,
                          uint8_t* data, uint32_t dataSize, uint32_t* actual);

    uint32_t UsbCommandSequence() const;
    void SetUsbCommandSequence(uint32_t value);

    // One command block with its data, for a device side whose carriage has no escape
    // records (the USB gadget's command wrappers). dataIn has room for dataInLength bytes;
    // the device writes what it sends there (result.dataIn is then empty). Fails with
    // kERROR_DEVICE_NOT_CONNECTED on a stale handle or when the device left the bus.
    HRESULT Execute(const Session& session, const uint8_t* cdb, uint32_t cdbLength, DataDirection direction,
                    const uint8_t* dataOut, uint32_t dataOutLength, uint8_t* dataIn, uint32_t dataInLength,
                    ScsiResult& result);

    // The most out-data an escape can give, whatever out-size the caller offers: the
    // status block and the data of a read for escape 1, the value for escape 2.
    static uint32_t LargestAnswer(uint32_t code, const uint8_t* in, uint32_t inSize);

private:
    bool Stale(const Session& session) const;
    // Ends the lock of its owner, with the device's claim; called with lock held.
    void ReleaseLock(std::unique_lock<std::mutex>& lock);
    // status: the status block; data: the data area after it, dataSize bytes.
    HRESULT Command(const uint8_t* in, uint32_t inSize, uint8_t* status, uint8_t* data, uint32_t dataSize,
                    uint32_t* actual);

    std::shared_ptr<EscapeDevice> m_device;
    int m_listenerId = -1;
    mutable std::mutex m_mutex;
    std::condition_variable m_lockReleased;
    uint64_t m_nextSession = 1;
    uint64_t m_lockOwner = 0; // session id, 0 = free
    uint64_t m_lockGeneration = 0;
    bool m_claimed = false; // the device's claim is held for the lock owner
    uint32_t m_usbCommandSequence = kDefaultUsbCommandSequence;
};
