#include "Platform/Ui/Dialog.h"

#include "Platform/Ui/ControlWidgets.h"
#include "Platform/Ui/DialogImpl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTreeWidget>
#include <QValidator>

// What the user does, from the window system or simulated, and where it goes: the
// commands, the scrolls and the notifications of the controls, and the refusal of it
// all while a modal dialog covers this one.

void Dialog::SimulateClick(int id)
{
    ControlState* control = m_impl->Find(id);
    if (!control || IsBlockedByModalDialog() || control->widget->isHidden() ||
        !control->widget->isEnabledTo(m_impl->window)) {
        return;
    }
    if (IsButtonKind(control->tmpl.kind)) {
        static_cast<QAbstractButton*>(control->widget)->click(); // toggles and sends the command
    } else if (control->tmpl.kind == ControlKind::UpDown) {
        static_cast<UpDownWidget*>(control->widget)->Step(1);
    }
}

void Dialog::SimulateSelect(int id, int index)
{
    ControlState* control = m_impl->Find(id);
    if (!control || IsBlockedByModalDialog() || !control->widget->isEnabledTo(m_impl->window)) {
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(control->widget)) {
        if (index >= 0 && index < combo->count()) {
            combo->setCurrentIndex(index);
            SendCommand(id, Notify::kSelChange);
        }
    } else if (qobject_cast<QTreeWidget*>(control->widget)) {
        ListSetSelection(id, index);
    }
}

void Dialog::SimulateTyping(int id, const std::string& text)
{
    ControlState* control = m_impl->Find(id);
    if (!control || IsBlockedByModalDialog() || !control->widget->isEnabledTo(m_impl->window)) {
        return;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control->widget)) {
        QString typed = Q(text);
        int cursor = 0;
        if (edit->validator() && edit->validator()->validate(typed, cursor) == QValidator::Invalid) {
            return; // a number edit takes no other characters from the keyboard
        }
        if (!edit->isReadOnly()) {
            // As the keyboard would: no more than the edit's limit, and the text marked
            // as changed by the user.
            edit->setText(typed.left(edit->maxLength()));
            edit->setModified(true);
            SendCommand(id, Notify::kEditChange);
        }
    } else if (auto* multi = qobject_cast<QPlainTextEdit*>(control->widget)) {
        if (!multi->isReadOnly()) {
            multi->setPlainText(Q(text)); // textChanged sends the command
        }
    }
}

void Dialog::SimulateScroll(int id, int64_t position)
{
    ControlState* control = m_impl->Find(id);
    if (!control || IsBlockedByModalDialog() || !control->widget->isEnabledTo(m_impl->window)) {
        return;
    }
    if (auto* bar = qobject_cast<QScrollBar*>(control->widget)) {
        bar->setValue(IntRange(position)); // valueChanged sends OnScroll
    } else if (UpDownWidget* upDown = UpDownOf(control)) {
        upDown->SetPosition(position);
        SendScrollFromUser(id, upDown->Position());
    }
}

void Dialog::SimulateKey(const std::string& key)
{
    if (IsBlockedByModalDialog()) {
        return;
    }
    if (key == "Return" || key == "Enter") {
        ControlState* control = m_impl->Find(m_impl->defaultId);
        if (control && (control->widget->isHidden() || !control->widget->isEnabledTo(m_impl->window))) {
            QApplication::beep();
            return;
        }
        SendCommand(m_impl->defaultId);
        return;
    }
    if (key == "Escape" || key == "Esc") {
        SendCommand(IDCANCEL);
        return;
    }
    const QKeySequence sequence(Q(key), QKeySequence::PortableText);
    for (const auto& [accelerator, commandId] : m_impl->accelerators) {
        if (accelerator.matches(sequence) == QKeySequence::ExactMatch) {
            SendCommand(commandId, Notify::kAccelerator);
            return;
        }
    }
}

void Dialog::SimulateClose()
{
    if (!IsBlockedByModalDialog()) {
        OnClose();
    }
}

void Dialog::SendCommand(int id, int code)
{
    if (OnCommand(id, code)) {
        return;
    }
    if (id == IDOK && (code == Notify::kClicked || code == Notify::kAccelerator)) {
        OnOK();
    } else if (id == IDCANCEL && (code == Notify::kClicked || code == Notify::kAccelerator)) {
        OnCancel();
    }
}

void Dialog::SendScrollFromUser(int id, int64_t position)
{
    if (m_impl->window && !IsBlockedByModalDialog()) {
        OnScroll(id, IntRange(position));
    }
}

void Dialog::NotifyFromControl(int id, int code)
{
    // An edit of a dialog that a modal one covers loses the focus to it: that news is
    // still delivered, as the owner of the edit may act on it.
    if (m_impl->window && (code == Notify::kKillFocus || !IsBlockedByModalDialog())) {
        SendCommand(id, code);
    }
}

// Qt keeps most input from windows that a modal dialog blocks, but not all of it on
// every window system: a blocked window that the window manager activates still gets
// its mnemonics and shortcuts. The layer therefore refuses every user action itself.
bool Dialog::IsBlockedByModalDialog() const
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !m_impl->window) {
        return false;
    }
    for (QWidget* w = m_impl->window; w; w = w->parentWidget()) {
        if (w == modal) {
            return false; // the modal dialog itself, a control in it, or a window it owns
        }
    }
    return true;
}
