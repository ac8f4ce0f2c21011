/*
 * Replaces the still-image layer with objects that share one Bus, which holds both the script and
 * the record. UseBus installs a provider that makes StillImage objects, these create devices, and
 * each scripted call passes through Enter and Leave on the bus. Enter notes the call and its
 * thread, and detects calls that overlap in time. Escapes go to the test's handler, or to
 * GoodDevice when none is set. The Bus must outlive the provider's use and all objects made from
 * it.
 */
#pragma once

// A scripted still-image layer for the tests of the access library and the binding:
// a list of devices, each answering escapes through a handler, and a record of every
// call with the thread it ran on.

#include "DeviceLink/StillImage/StiEscape.h"
#include "DeviceLink/StillImage/StillImage.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fake {

struct EscapeCall {
    uint32_t code = 0;
    std::vector<uint8_t> in;
    uint32_t outSize = 0;
    std::vector<uint8_t> outAtEntry; // the out area as the caller handed it over
};

using EscapeHandler = std::function<HRESULT(const EscapeCall& call, uint8_t* out, uint32_t* actual)>;

struct Bus {
    std::mutex mutex;
    std::vector<StiDeviceInfo> devices;
    HRESULT listResult = kS_OK;
    HRESULT createResult = kS_OK;
    HRESULT lockResult = kS_OK;
    EscapeHandler handler;
    std::vector<EscapeCall> escapes;
    std::vector<std::string> calls; // "list", "create NAME", "lock 5000", "unlock", "escape 1", "release"
    std::vector<std::thread::id> threads;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> liveDevices{0};

    void Enter(const std::string& call)
    {
        // The count was above zero, so another call had entered and not yet left. The flag is
        // never reset here, so one overlap anywhere in a test remains visible at its end.
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        std::lock_guard lock(mutex);
        calls.push_back(call);
        threads.push_back(std::this_thread::get_id());
    }
    void Leave() { inside.fetch_sub(1); }

    std::vector<EscapeCall> Escapes()
    {
        std::lock_guard lock(mutex);
        return escapes;
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// A device that answers every command as completed and every sequence escape with 1.
inline HRESULT GoodDevice(const EscapeCall& call, uint8_t* out, uint32_t* actual)
{
    // The reply is one 32-bit value, so out must have room for 4 bytes.
    if (call.code == StiEscape::kGetUsbCommandSequence) {
        StiEscape::PutU32(out, 1);
        *actual = 4;
        return kS_OK;
    }
    // Other codes leave the out area as the caller filled it, yet report it as fully written.
    if (call.code == StiEscape::kCommand)
        StiEscape::PutU32(out, StiEscape::kStatusCompleted);
    *actual = call.outSize;
    return kS_OK;
}

class Device : public IStiDevice {
public:
    explicit Device(Bus& bus) : m_bus(bus) { ++m_bus.liveDevices; }
    ~Device() override
    {
        // The release is recorded as a call too, so its order, thread and overlap can be checked.
        m_bus.Enter("release");
        --m_bus.liveDevices;
        m_bus.Leave();
    }
    HRESULT LockDevice(uint32_t timeoutMs) override
    {
        m_bus.Enter("lock " + std::to_string(timeoutMs));
        m_bus.Leave();
        return m_bus.lockResult;
    }
    HRESULT UnLockDevice() override
    {
        m_bus.Enter("unlock");
        m_bus.Leave();
        return kS_OK;
    }
    HRESULT Escape(uint32_t code, const uint8_t* inData, uint32_t inSize, uint8_t* outData, uint32_t outSize,
                   uint32_t* outActual) override
    {
        m_bus.Enter("escape " + std::to_string(code));
        EscapeCall call;
        call.code = code;
        if (inData)
            call.in.assign(inData, inData + inSize);
        call.outSize = outSize;
        if (outData)
            call.outAtEntry.assign(outData, outData + outSize);
        EscapeHandler handler;
        {
            // The handler is copied under the lock and called after it, so it may itself read
            // Escapes() or Calls() without a deadlock.
            std::lock_guard lock(m_bus.mutex);
            m_bus.escapes.push_back(call);
            handler = m_bus.handler;
        }
        uint32_t actual = 0;
        const HRESULT hr = handler ? handler(call, outData, &actual) : GoodDevice(call, outData, &actual);
        if (outActual)
            *outActual = actual;
        // Left only after the handler has returned, so a second call made while a slow handler
        // runs counts as an overlap.
        m_bus.Leave();
        return hr;
    }

private:
    Bus& m_bus;
};

class StillImage : public IStillImage {
public:
    explicit StillImage(Bus& bus) : m_bus(bus) {}
    HRESULT GetDeviceList(std::vector<StiDeviceInfo>& devices) override
    {
        m_bus.Enter("list");
        {
            std::lock_guard lock(m_bus.mutex);
            devices = m_bus.devices;
        }
        m_bus.Leave();
        return m_bus.listResult;
    }
    HRESULT CreateDevice(const std::string& internalName, std::unique_ptr<IStiDevice>& device) override
    {
        m_bus.Enter("create " + internalName);
        m_bus.Leave();
        // On failure device is left untouched and no live device is counted.
        if (Failed(m_bus.createResult))
            return m_bus.createResult;
        device = std::make_unique<Device>(m_bus);
        return kS_OK;
    }
    std::unique_ptr<DeviceSubscription> SubscribeDeviceEvents(DeviceEventCallback) override
    {
        return nullptr;
    }

private:
    Bus& m_bus;
};

// Makes the process's still-image layer the fake bus.
inline void UseBus(Bus& bus)
{
    // Each request for the layer gets a new StillImage, but all of them share the same bus, so the
    // record continues across instances.
    SetStillImageProvider([&bus](std::unique_ptr<IStillImage>& instance) {
        instance = std::make_unique<StillImage>(bus);
        return kS_OK;
    });
}

} // namespace fake
