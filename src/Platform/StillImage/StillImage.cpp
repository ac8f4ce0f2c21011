/*
 * Hands out still-image objects through a replaceable provider function, guarded by a mutex.
 */
#include "Platform/StillImage/StillImage.h"

#include <mutex>

namespace {

std::mutex g_providerMutex;
StillImageProvider g_provider;

} // namespace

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
    // The provider is copied under the lock and called outside it, so it may itself call
    // SetStillImageProvider() without a deadlock.
    StillImageProvider provider;
    {
        std::lock_guard lock(g_providerMutex);
        provider = g_provider;
    }
    instance.reset();
    if (!provider)
        return kTYPE_E_CANTLOADLIBRARY;
    return provider(instance);
}
