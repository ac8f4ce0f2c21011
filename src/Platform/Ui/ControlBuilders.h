#pragma once

// The widget of each control kind of a template, made with its look and its signals
// connected to the dialog. Private to the dialog layer: DialogBuilder places the widgets
// and keeps them.

#include "Platform/Ui/DialogImpl.h"

#include <functional>

class QButtonGroup;
class QWidget;

// What a control's widget needs of the dialog it is made for.
struct ControlContext {
    QWidget* window = nullptr; // the parent of the widget
    QObject* guard = nullptr;  // the context of every connection; gone with the window
    DialogUnitBase units;
    // Notifications by the user (OnCommand), and moves of sliders and up-downs (OnScroll).
    std::function<void(int id, int code)> notify;
    std::function<void(int id, int64_t position)> scroll;
    // Set while the program itself sets a value: changes then notify nobody.
    const bool* settingValue = nullptr;
    // Radio buttons: the group of the radio button before, and whether the next one
    // starts a group of its own.
    QButtonGroup* radioGroup = nullptr;
    bool newRadioGroup = true;
};

// The widget of the control as a child of context.window, not yet placed.
QWidget* MakeControl(ControlState& state, ControlContext& context);
