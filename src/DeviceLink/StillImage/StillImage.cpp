/*
 * Keeps the process-wide provider behind a mutex and creates still-image instances through it, and
 * gives devices a default command escape that runs Escape on one joined buffer.
 */
#include "DeviceLink/StillImage/StillImage.h"

#include "DeviceLink/StillImage/StiEscape.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex g_providerMutex;
StillImageProvider g_provider;

} // namespace

HRESULT IStiDevice::EscapeCommand(const uint8_t* inData, uint32_t inSize, uint8_t* status, uint8_t* data,
                                  uint32_t dataSize, uint32_t* outActual)
{
    using StiEscape::kStatusBlockSize;
    if (outActual)
        *outActual = 0;
    // The last test keeps the joined size within 32 bits, so the cast passed to Escape cannot
    // truncate it.
    if (!status || (dataSize > 0 && !data) || dataSize > UINT32_MAX - kStatusBlockSize)
        return kE_INVALIDARG;
    std::vector<uint8_t> out(size_t(kStatusBlockSize) + dataSize);
    std::memcpy(out.data(), status, kStatusBlockSize);
    StiEscape::PresetDataArea(out.data() + kStatusBlockSize, 0, dataSize);
    const HRESULT hr =
        Escape(StiEscape::kCommand, inData, inSize, out.data(), uint32_t(out.size()), outActual);
    // Copied back even when hr is a failure, so the caller's data area then holds preset bytes
    // wherever Escape wrote nothing.
    std::memcpy(status, out.data(), kStatusBlockSize);
    if (dataSize > 0)
        std::memcpy(data, out.data() + kStatusBlockSize, dataSize);
    return hr;
}

void SetStillImageProvider(StillImageProvider provider)
{
    std::lock_guard lock(g_providerMutex);
    g_provider = std::move(provider);
}

bool StillImageProviderSet()
{
    std::lock_guard lock(g_providerMutex);
    return static_cast<bool>(g_provider);
}

HRESULT StiCreateInstance(std::unique_ptr<IStillImage>& instance)
{
    StillImageProvider provider;
    {
        // Only the copy is made under the lock; a provider that calls SetStillImageProvider itself
        // would otherwise deadlock.
        std::lock_guard lock(g_providerMutex);
        provider = g_provider;
    }
    instance.reset();
    if (!provider)
        return kTYPE_E_CANTLOADLIBRARY;
    return provider(instance);
}
