#pragma once

// Makes the controls of a template in a dialog's window: each control's widget (made by
// the builder of its kind, ControlBuilders.h), placed from dialog units to pixels,
// shown and enabled as the template says, kept by id; then the mnemonics of labels are
// given to the controls after them. Private to the dialog layer.

#include "Platform/Ui/DialogImpl.h"

class QWidget;

class DialogBuilder {
public:
    DialogBuilder(Dialog& dialog, QWidget* window);

    void Build(const DialogTemplate& tmpl);

    // The control's widget placed at its rectangle in dialog units.
    static void Place(ControlState& state, const DialogUnitBase& units);

private:
    // An up-down with CtlStyle::kRight sits at the right edge of its buddy, inside it.
    void AttachUpDown(ControlState& state);
    // The mnemonic of a static label moves the focus to the next control in template
    // order that takes the focus, as Alt plus the letter does in any dialog.
    void SetLabelBuddies();

    Dialog& m_dialog;
    Dialog::Impl& m_impl;
    QWidget* m_window;
};
