/*
 * Merges the device lists, device creation and event subscriptions of several layers, and installs
 * a two-layer set as the provider. A listing records which layer named a device, and a later
 * creation uses that record to go straight to the layer. The record is the state that changes
 * after construction, so m_mutex guards it; the vector of layers stays as built and is read
 * without the lock.
 */
#include "DeviceLink/StillImage/StillImageSet.h"

#include "Base/Log.h"
#include "DeviceLink/StillImage/SocketDirectory.h"
#include "DeviceLink/StillImage/SocketProtocol.h"
#include "DeviceLink/StillImage/SocketStillImage.h"
#include "DeviceLink/StillImage/UsbStillImage.h"

#include <map>

namespace {

class SubscriptionSet : public DeviceSubscription {
public:
    std::vector<std::unique_ptr<DeviceSubscription>> parts;
};

} // namespace

StillImageSet::StillImageSet(std::vector<std::unique_ptr<IStillImage>> layers) : m_layers(std::move(layers))
{
}

HRESULT StillImageSet::GetDeviceList(std::vector<StiDeviceInfo>& devices)
{
    devices.clear();
    HRESULT first = kS_OK;
    bool listed = false;
    bool busy = false;
    // Built aside and swapped in at the end, so m_mutex is not held while the layers list their
    // devices.
    std::map<std::string, size_t> owners;
    for (size_t i = 0; i < m_layers.size(); ++i) {
        std::vector<StiDeviceInfo> part;
        const HRESULT hr = m_layers[i]->GetDeviceList(part);
        if (hr == kERROR_BUSY) {
            // a device server with no connection free: said when no layer has a device
            busy = true;
            continue;
        }
        if (Failed(hr)) {
            if (!Failed(first))
                first = hr;
            continue;
        }
        listed = true;
        // emplace keeps an existing entry: a name listed by layers 0 and 1 belongs to layer 0,
        // though both entries reach the caller.
        for (const StiDeviceInfo& info : part)
            owners.emplace(info.internalName, i);
        devices.insert(devices.end(), part.begin(), part.end());
    }
    // The record is replaced even when the call then fails; after a failed listing CreateDevice
    // asks the layers in turn.
    std::lock_guard lock(m_mutex);
    m_owners = std::move(owners);
    // Busy outranks an empty success: with one layer busy and the other listing nothing, the
    // caller gets kERROR_BUSY, not kS_OK.
    if (devices.empty() && busy)
        return kERROR_BUSY;
    return listed || m_layers.empty() ? kS_OK : first;
}

// The layer that listed the name last creates the device; a name no list held is asked
// of each layer in turn.
HRESULT StillImageSet::CreateDevice(const std::string& internalName, std::unique_ptr<IStiDevice>& device)
{
    {
        std::lock_guard lock(m_mutex);
        if (auto owner = m_owners.find(internalName); owner != m_owners.end())
            return m_layers[owner->second]->CreateDevice(internalName, device);
    }
    HRESULT result = kERROR_FILE_NOT_FOUND;
    for (const auto& layer : m_layers) {
        const HRESULT hr = layer->CreateDevice(internalName, device);
        if (!Failed(hr))
            return hr;
        // Keeps the first error that says more than "not found": not found, busy, failed gives
        // busy.
        if (hr != kERROR_FILE_NOT_FOUND && result == kERROR_FILE_NOT_FOUND)
            result = hr;
    }
    return result;
}

std::unique_ptr<DeviceSubscription> StillImageSet::SubscribeDeviceEvents(DeviceEventCallback callback)
{
    auto set = std::make_unique<SubscriptionSet>();
    for (const auto& layer : m_layers)
        if (auto part = layer->SubscribeDeviceEvents(callback))
            set->parts.push_back(std::move(part));
    return set;
}

bool UseAttachedDevices(const std::string& directory, std::string* error)
{
    std::string message;
    if (!SocketProtocol::CheckPrivateDirectory(directory, message)) {
        LogPrintf("%s\n", message.c_str());
        if (error)
            *error = message;
        return false;
    }
    std::shared_ptr<UsbHost> usb = SystemUsbHost();
    SetStillImageProvider([directory, usb](std::unique_ptr<IStillImage>& instance) {
        std::vector<std::unique_ptr<IStillImage>> layers;
        // The socket layer comes first, so it wins a name that both layers list.
        layers.push_back(std::make_unique<SocketStillImage>(directory));
        layers.push_back(std::make_unique<UsbStillImage>(usb));
        instance = std::make_unique<StillImageSet>(std::move(layers));
        return kS_OK;
    });
    return true;
}
