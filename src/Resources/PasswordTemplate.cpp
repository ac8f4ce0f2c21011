#include "Resources/ShellTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The Password dialog: one password edit for the access code, OK and Cancel.
const DialogTemplate kPasswordTemplate = {
    IDD_PASSWORD,
    "Password",
    186,
    46,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_PASSWORD, ControlKind::Edit, "", 7, 7, 172, 14, CtlStyle::kPassword | CtlStyle::kBorder},
        {IDOK, ControlKind::DefPushButton, "OK", 75, 25, 50, 14},
        {IDCANCEL, ControlKind::PushButton, "Cancel", 129, 25, 50, 14},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kPasswordTemplate);
