#include "Resources/DiagnosticTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
} // namespace

// The save dialog of the memory dump: an address range copied into a file.
const DialogTemplate kRestoreTemplate = {
    IDD_RESTORE,
    "Restore",
    142,
    46,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_RESTORE_START, K::Edit, "", 7, 7, 50, 12, CtlStyle::kBorder},
        {IDC_STATIC, K::Static, "h -", 60, 9, 12, 8},
        {IDC_RESTORE_END, K::Edit, "", 75, 7, 50, 12, CtlStyle::kBorder},
        {IDC_STATIC, K::Static, "h", 128, 9, 6, 8},
        {IDC_RESTORE_SAVE, K::DefPushButton, "&Save", 7, 26, 50, 14},
        {IDCANCEL, K::PushButton, "Cancel", 75, 26, 50, 14},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kRestoreTemplate);
