#pragma once

// What the dialog layer keeps for the whole process: the dialogs that are open, the
// factories of custom controls, and the hook that tests answer modal dialogs through.
// All of it belongs to the thread of the user interface.

#include "Platform/Ui/DialogTemplate.h"

#include <functional>
#include <string>
#include <vector>

class Dialog;
class QWidget;

// The factory of a custom control kind (ControlKind::Custom): makes the widget as a
// child of parent; the layer places and sizes it. Register before the dialog is created.
using CustomControlFactory = std::function<QWidget*(QWidget* parent, const ControlTemplate& control)>;
void RegisterCustomControl(const std::string& className, CustomControlFactory factory);
// The factory registered for className, or an empty function.
CustomControlFactory FindCustomControl(const std::string& className);

// Dialogs that are open (created and not yet destroyed), in creation order; the
// device-change source (DeviceChangeSource.h) delivers to each of them.
std::vector<Dialog*> OpenDialogs();
// Kept by Dialog as its window is made and destroyed.
void AddOpenDialog(Dialog* dialog);
void RemoveOpenDialog(Dialog* dialog);

// Tests answer modal dialogs through this hook: it is called on the dialog's thread
// once the modal loop of a dialog runs (after OnInitDialog, the window shown). The hook
// acts as the user (Dialog::SimulateClick, SimulateTyping, SimulateKey...) or ends the
// dialog; when it does neither, the dialog runs on. nullptr removes the hook.
using DialogShownHook = std::function<void(Dialog& dialog)>;
void SetDialogShownHook(DialogShownHook hook);
// The hook in place (an empty function when none is).
DialogShownHook CurrentDialogShownHook();

class ScopedDialogShownHook {
public:
    explicit ScopedDialogShownHook(DialogShownHook hook);
    ~ScopedDialogShownHook();
    ScopedDialogShownHook(const ScopedDialogShownHook&) = delete;
    ScopedDialogShownHook& operator=(const ScopedDialogShownHook&) = delete;
};
