/*
 * Gathers the devices of several sources into one list and narrows what the connection can see to
 * a chosen one. The still-image source asks the layer for its devices and marks those whose
 * friendly name fits a candidate; the catalog joins the lists or picks from them. A choice by name
 * goes back to the sources as Restrict, which for still images replaces the process's provider
 * with one that wraps the former layer in a filter. A restriction therefore outlives the catalog
 * call and holds for the layers created after it.
 */
#include "cli/DeviceCatalog.h"

#include "cli/CliSupport.h"
#include "cli/Output.h"

#include "DeviceLink/StillImage/StillImage.h"

#include <cstring>

namespace cli {

namespace {

constexpr const char kStiPrefix[] = "STI\\";

// Compares only the start of the friendly name: the candidate "STI\ABC" has 7 characters, 4 of
// them prefix, so the first 3 of the friendly name must be "ABC", and "ABC scanner" matches too.
// Candidates without the prefix belong to other transports and are passed over; testing the prefix
// first also keeps the size subtraction from wrapping.
bool MatchesCandidate(const std::string& friendlyName, const std::vector<std::string>& candidates)
{
    const size_t prefix = std::strlen(kStiPrefix);
    for (const std::string& candidate : candidates)
        if (candidate.compare(0, prefix, kStiPrefix) == 0 &&
            friendlyName.compare(0, candidate.size() - prefix, candidate, prefix) == 0)
            return true;
    return false;
}

// A still-image layer that shows only one device of the layer under it.
class OneDeviceStillImage : public IStillImage {
public:
    OneDeviceStillImage(std::shared_ptr<IStillImage> base, std::string name)
        : m_base(std::move(base)), m_name(std::move(name))
    {
    }

    HRESULT GetDeviceList(std::vector<StiDeviceInfo>& devices) override
    {
        std::vector<StiDeviceInfo> all;
        const HRESULT hr = m_base->GetDeviceList(all);
        // The result replaces what the caller's vector held. With an empty wanted name no named
        // device passes, which is how a source is made to show none.
        devices.clear();
        for (StiDeviceInfo& info : all)
            if (info.internalName == m_name)
                devices.push_back(std::move(info));
        return hr;
    }
    HRESULT CreateDevice(const std::string& internalName, std::unique_ptr<IStiDevice>& device) override
    {
        // Filtering the list alone would still let a caller open another device by a name it
        // already knows.
        if (internalName != m_name)
            return kERROR_FILE_NOT_FOUND;
        return m_base->CreateDevice(internalName, device);
    }
    std::unique_ptr<DeviceSubscription> SubscribeDeviceEvents(DeviceEventCallback callback) override
    {
        // The lambda holds copies of the name and the callback, so it does not refer back to this
        // object, which may be gone while the subscription lives.
        return m_base->SubscribeDeviceEvents([name = m_name, callback](const DeviceEvent& event) {
            if (event.internalName == name)
                callback(event);
        });
    }

private:
    // Shared, because each layer that the restricted provider hands out wraps the same base.
    std::shared_ptr<IStillImage> m_base;
    std::string m_name;
};

class StillImageDeviceSource : public DeviceSource {
public:
    bool List(const std::vector<std::string>& candidates, std::vector<DeviceEntry>& devices,
              std::string& error) override
    {
        std::unique_ptr<IStillImage> layer;
        HRESULT hr = StiCreateInstance(layer);
        std::vector<StiDeviceInfo> infos;
        if (!Failed(hr) && layer)
            hr = layer->GetDeviceList(infos);
        // Tested before the general failure, which would otherwise report a busy device as a bare
        // hexadecimal code.
        if (hr == kERROR_BUSY) {
            error = kDeviceBusyMessage;
            return false;
        }
        // Also catches a creation that reports success but leaves no layer.
        if (Failed(hr) || !layer) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", uint32_t(hr));
            error = std::string("the still-image devices cannot be listed (") + code + ")";
            return false;
        }
        for (const StiDeviceInfo& info : infos) {
            std::string description = info.friendlyName;
            if (!info.location.empty())
                description +=
                    " (" + info.location + (info.problem.empty() ? "" : "; this user may not open it") + ")";
            // Appended, not assigned: the caller may pass a vector that already holds the devices
            // of earlier sources.
            devices.push_back({info.bus.empty() ? "STI" : info.bus, info.internalName, description,
                               MatchesCandidate(info.friendlyName, candidates), info.problem});
        }
        return true;
    }

    void Restrict(const std::string& name) override
    {
        std::unique_ptr<IStillImage> layer;
        // The layer is fetched before the provider is replaced, so that the filter rests on the
        // devices seen until now. When it cannot be had, the provider stays as it was.
        if (Failed(StiCreateInstance(layer)) || !layer)
            return;
        std::shared_ptr<IStillImage> base(std::move(layer));
        SetStillImageProvider([base, name](std::unique_ptr<IStillImage>& instance) {
            instance = std::make_unique<OneDeviceStillImage>(base, name);
            return kS_OK;
        });
    }
};

} // namespace

std::unique_ptr<DeviceSource> MakeStillImageDeviceSource()
{
    return std::make_unique<StillImageDeviceSource>();
}

// One source that fails ends the whole listing; devices already gathered from the others are
// dropped with the exception.
std::vector<DeviceEntry> DeviceCatalog::List(const std::vector<std::string>& candidates)
{
    std::vector<DeviceEntry> devices;
    for (const auto& source : m_sources) {
        std::string error;
        if (!source->List(candidates, devices, error))
            throw CliFailure(kExitNoScanner, error);
    }
    return devices;
}

void DeviceCatalog::Choose(const std::string& wanted, const std::vector<std::string>& candidates)
{
    std::vector<DeviceEntry> all;
    std::vector<std::vector<DeviceEntry>> perSource;
    for (const auto& source : m_sources) {
        std::vector<DeviceEntry> devices;
        std::string error;
        if (!source->List(candidates, devices, error))
            throw CliFailure(kExitNoScanner, error);
        all.insert(all.end(), devices.begin(), devices.end());
        // Filled in the order of m_sources, so that index s below means the same source in both
        // vectors.
        perSource.push_back(std::move(devices));
    }
    if (!wanted.empty()) {
        for (size_t s = 0; s < m_sources.size(); ++s)
            for (const DeviceEntry& device : perSource[s])
                if (device.name == wanted) {
                    // With two sources and the device found in the second, the first gets an empty
                    // name and shows nothing, the second shows only this device. The first source
                    // that has the name wins. A device chosen by name need not match a candidate.
                    for (size_t t = 0; t < m_sources.size(); ++t)
                        m_sources[t]->Restrict(t == s ? wanted : std::string());
                    return;
                }
        // When the list is empty, "in the list" replaces "no device is attached" if a source left
        // something out, since a device may then be there unlisted.
        const std::string leftOut = LeftOut(candidates);
        throw CliFailure(kExitNoScanner,
                         "no device " + Quoted(wanted) +
                             (all.empty()
                                  ? std::string(leftOut.empty() ? ": no device is attached" : " in the list")
                                  : "; the devices are:\n" + DeviceListText(all)) +
                             (leftOut.empty() ? std::string() : "\n" + leftOut));
    }
    // Without a name only the matching devices count. One match or none returns without any call
    // to Restrict.
    std::vector<DeviceEntry> matching;
    for (const DeviceEntry& device : all)
        if (device.matches)
            matching.push_back(device);
    if (matching.size() > 1)
        throw UsageError("several scanners are attached; choose one with --device NAME:\n" +
                         DeviceListText(matching));
}

std::string DeviceCatalog::LeftOut(const std::vector<std::string>& candidates)
{
    std::string text;
    for (const auto& source : m_sources) {
        const std::string line = source->LeftOut(candidates);
        if (!line.empty())
            text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

std::string DeviceCatalog::Problems(const std::vector<std::string>& candidates)
{
    std::string text;
    for (const auto& source : m_sources) {
        std::vector<DeviceEntry> devices;
        std::string error;
        // A failing source is skipped here, unlike in List and Choose, so the problems of the
        // other sources still come out.
        if (!source->List(candidates, devices, error))
            continue;
        for (const DeviceEntry& device : devices)
            if (device.matches && !device.problem.empty())
                text += (text.empty() ? "" : "\n") + device.problem;
    }
    return text;
}

std::string DeviceListText(const std::vector<DeviceEntry>& devices)
{
    std::string text;
    for (const DeviceEntry& device : devices) {
        // The line break goes between entries, not after the last, so callers add their own when
        // text follows.
        if (!text.empty())
            text += '\n';
        text +=
            "  " + OneLine(device.name) + "  (" + device.transport + ": " + OneLine(device.description) + ")";
    }
    return text;
}

} // namespace cli
