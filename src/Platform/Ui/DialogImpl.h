#pragma once

// The state behind a Dialog, private to the dialog layer: the window, the controls made
// from the template with their widgets, and what belongs to the window (timers, the
// system menu) or to the object (accelerators, embedded children).

#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/DialogFont.h"
#include "Platform/Ui/DialogWindow.h"

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QButtonGroup;
class QTimer;
class UpDownWidget;

inline QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

inline std::string S(const QString& text)
{
    return text.toStdString();
}

// A 64-bit range value or position saturated to what Qt's int controls take.
inline int IntRange(int64_t value)
{
    return int(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The kinds that are QAbstractButtons.
inline bool IsButtonKind(ControlKind kind)
{
    return kind == ControlKind::PushButton || kind == ControlKind::DefPushButton ||
           kind == ControlKind::CheckBox || kind == ControlKind::PushLikeCheckBox ||
           kind == ControlKind::RadioButton;
}

struct ControlState {
    ControlTemplate tmpl;      // the template entry (text and rect follow the dialog's changes)
    QWidget* widget = nullptr; // the control's widget
    QString text;              // raw text of buttons, statics and group boxes ('&' kept)
    ItemRect rect;             // dialog units
    QRect basePixels;          // geometry when the dialog had its base size (anchoring)
    uint32_t anchors = Anchor::kLeft | Anchor::kTop;
    QButtonGroup* radioGroup = nullptr;
    int pageStep = 0;
};

struct Dialog::Impl {
    const DialogTemplate* tmpl = nullptr;
    int templateId = 0;
    QPointer<DialogWindow> window;
    QObject* guard = nullptr;         // context of every connection to the window; gone with the window
    std::unique_ptr<QObject> context; // receiver of posted calls; lives with the object
    std::unique_ptr<DialogWindowOwner> windowLink; // what the window asks of the dialog
    std::vector<ControlState> controls;
    std::map<int, size_t> byId;
    DialogUnitBase units;
    QSize baseSize;
    std::map<int, QTimer*> timers;
    std::vector<std::pair<int, std::string>> sysMenu; // id 0: separator
    std::vector<std::pair<QKeySequence, int>> accelerators;
    std::vector<Dialog*> children; // embedded child dialogs
    Dialog* embeddedIn = nullptr;
    int defaultId = IDOK;
    int result = 0;
    bool running = false;
    bool ended = false;
    bool settingValue = false; // suppresses user notifications while the program sets a value

    ControlState* Find(int id)
    {
        if (id == IDC_STATIC) {
            return nullptr;
        }
        auto it = byId.find(id);
        return it == byId.end() ? nullptr : &controls[it->second];
    }
};

// The up-down widget of the control, or nullptr when it is no up-down.
UpDownWidget* UpDownOf(ControlState* control);
