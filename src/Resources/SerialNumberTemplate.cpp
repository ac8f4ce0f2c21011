#include "Resources/CounterTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The Serial Number dialog.
const DialogTemplate kSerialNumberTemplate = {
    IDD_SERIAL_NUMBER,
    "Serial Number",
    204,
    66,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_STATIC, ControlKind::Static,
         "Two alphabets and six digits will be registered by our factory like below.  DM000001", 7, 7, 190,
         16},
        {IDC_SERIAL_EDIT, ControlKind::Edit, "", 7, 28, 90, 14, CtlStyle::kBorder},
        {IDC_SERIAL_SET, ControlKind::DefPushButton, "&Set", 93, 46, 50, 14},
        {IDCANCEL, ControlKind::PushButton, "&Close", 147, 46, 50, 14},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kSerialNumberTemplate);
