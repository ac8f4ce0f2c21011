#include "SimLink/VirtualStillImage.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

class VirtualStiDevice : public IStiDevice {
public:
    VirtualStiDevice(std::shared_ptr<EscapeServer> server, EscapeServer::Session session)
        : m_server(std::move(server)), m_session(session)
    {
    }
    ~VirtualStiDevice() override { m_server->Close(m_session); }

    HRESULT LockDevice(uint32_t timeoutMs) override { return m_server->Lock(m_session, timeoutMs); }
    HRESULT UnLockDevice() override { return m_server->Unlock(m_session); }
    HRESULT Escape(uint32_t code, const uint8_t* inData, uint32_t inSize, uint8_t* outData, uint32_t outSize,
                   uint32_t* outActual) override
    {
        return m_server->Escape(m_session, code, inData, inSize, outData, outSize, outActual);
    }
    HRESULT EscapeCommand(const uint8_t* inData, uint32_t inSize, uint8_t* status, uint8_t* data,
                          uint32_t dataSize, uint32_t* outActual) override
    {
        return m_server->EscapeCommand(m_session, inData, inSize, status, data, dataSize, outActual);
    }

private:
    std::shared_ptr<EscapeServer> m_server;
    EscapeServer::Session m_session;
};

// Presence changes of the device, handed from the device's thread to a thread of
// ours that calls the receiver (so a receiver may call into the device).
class VirtualSubscription : public DeviceSubscription {
public:
    VirtualSubscription(std::shared_ptr<EscapeServer> server, DeviceEventCallback callback)
        : m_server(std::move(server)), m_callback(std::move(callback))
    {
        m_thread = std::thread([this] { Run(); });
        m_listenerId = m_server->Device().AddPresenceListener([this](bool present) {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(present);
            m_wake.notify_one();
        });
    }
    ~VirtualSubscription() override
    {
        m_server->Device().RemovePresenceListener(m_listenerId);
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_wake.notify_one();
        }
        m_thread.join();
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_pending.empty(); });
            if (m_stop)
                return;
            const bool present = m_pending.front();
            m_pending.pop_front();
            lock.unlock();
            EscapeDevice& device = m_server->Device();
            m_callback({present ? DeviceEventKind::Arrival : DeviceEventKind::Removal, device.InternalName(),
                        device.FriendlyName()});
            lock.lock();
        }
    }

    std::shared_ptr<EscapeServer> m_server;
    DeviceEventCallback m_callback;
    int m_listenerId = -1;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<bool> m_pending;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

VirtualStillImage::VirtualStillImage(std::shared_ptr<EscapeServer> server) : m_server(std::move(server)) {}

HRESULT VirtualStillImage::GetDeviceList(std::vector<StiDeviceInfo>& devices)
{
    devices.clear();
    EscapeDevice& device = m_server->Device();
    if (device.Present())
        devices.push_back({device.InternalName(), device.FriendlyName()});
    return kS_OK;
}

HRESULT VirtualStillImage::CreateDevice(const std::string& internalName, std::unique_ptr<IStiDevice>& device)
{
    EscapeServer::Session session;
    const HRESULT hr = m_server->Open(internalName, session);
    if (Failed(hr))
        return hr;
    device = std::make_unique<VirtualStiDevice>(m_server, session);
    return kS_OK;
}

std::unique_ptr<DeviceSubscription> VirtualStillImage::SubscribeDeviceEvents(DeviceEventCallback callback)
{
    return std::make_unique<VirtualSubscription>(m_server, std::move(callback));
}

void UseEscapeServer(std::shared_ptr<EscapeServer> server)
{
    SetStillImageProvider([server](std::unique_ptr<IStillImage>& instance) {
        instance = std::make_unique<VirtualStillImage>(server);
        return kS_OK;
    });
}
