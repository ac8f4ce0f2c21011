/*
 * Two maps keyed by id, one of templates and one of image paths, share a single mutex that the
 * register and find functions hold while they use either. Templates are kept by address, image
 * paths by copy.
 */
#include "Platform/Ui/DialogTemplate.h"

#include <map>
#include <mutex>

namespace {

// Function-local statics: templates register from static initialisers of other files.
std::mutex& RegistryLock()
{
    static std::mutex lock;
    return lock;
}

std::map<int, const DialogTemplate*>& Templates()
{
    static std::map<int, const DialogTemplate*> templates;
    return templates;
}

std::map<int, std::string>& Images()
{
    static std::map<int, std::string> images;
    return images;
}

} // namespace

const ControlTemplate* DialogTemplate::FindControl(int controlId) const
{
    // Labels, lines and frames can share this id, so a search for it would give whichever stands
    // first in the table.
    if (controlId == IDC_STATIC) {
        return nullptr;
    }
    for (const ControlTemplate& control : controls) {
        if (control.id == controlId) {
            return &control;
        }
    }
    return nullptr;
}

void RegisterDialogTemplate(const DialogTemplate& dialogTemplate)
{
    std::lock_guard<std::mutex> guard(RegistryLock());
    Templates()[dialogTemplate.id] = &dialogTemplate;
}

const DialogTemplate* FindDialogTemplate(int templateId)
{
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto it = Templates().find(templateId);
    // The pointer stays usable after the lock is released, because it leads to the registered
    // object and not into the map.
    return it == Templates().end() ? nullptr : it->second;
}

void RegisterImageResource(int resourceId, const std::string& path)
{
    std::lock_guard<std::mutex> guard(RegistryLock());
    Images()[resourceId] = path;
}

std::string FindImageResource(int resourceId)
{
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto it = Images().find(resourceId);
    // The string is copied while the lock is still held, so a later registration cannot change it
    // under the caller.
    return it == Images().end() ? std::string() : it->second;
}
