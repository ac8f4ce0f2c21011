#include "Platform/Ui/DialogRegistry.h"

#include <algorithm>
#include <map>

namespace {

std::vector<Dialog*>& OpenDialogList()
{
    static std::vector<Dialog*> dialogs;
    return dialogs;
}

std::map<std::string, CustomControlFactory>& CustomFactories()
{
    static std::map<std::string, CustomControlFactory> factories;
    return factories;
}

DialogShownHook& ShownHook()
{
    static DialogShownHook hook;
    return hook;
}

} // namespace

void RegisterCustomControl(const std::string& className, CustomControlFactory factory)
{
    CustomFactories()[className] = std::move(factory);
}

CustomControlFactory FindCustomControl(const std::string& className)
{
    auto it = CustomFactories().find(className);
    return it != CustomFactories().end() ? it->second : CustomControlFactory();
}

std::vector<Dialog*> OpenDialogs()
{
    return OpenDialogList();
}

void AddOpenDialog(Dialog* dialog)
{
    OpenDialogList().push_back(dialog);
}

void RemoveOpenDialog(Dialog* dialog)
{
    auto& open = OpenDialogList();
    open.erase(std::remove(open.begin(), open.end(), dialog), open.end());
}

void SetDialogShownHook(DialogShownHook hook)
{
    ShownHook() = std::move(hook);
}

DialogShownHook CurrentDialogShownHook()
{
    return ShownHook();
}

ScopedDialogShownHook::ScopedDialogShownHook(DialogShownHook hook)
{
    SetDialogShownHook(std::move(hook));
}

ScopedDialogShownHook::~ScopedDialogShownHook()
{
    SetDialogShownHook(nullptr);
}
