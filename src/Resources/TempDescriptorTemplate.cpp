#include "Resources/DiagnosticTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
} // namespace

// The Temp Descriptor ID dialog. What the user types is not used: the dialog sends nothing.
const DialogTemplate kTempDescriptorTemplate = {
    IDD_TEMP_DESCRIPTOR,
    "Temp Descriptor ID",
    186,
    46,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_STATIC, K::Static, "Temp Descriptor ID :", 7, 9, 72, 8},
        {IDC_TEMP_DESCRIPTOR, K::Edit, "", 82, 7, 44, 12, CtlStyle::kBorder},
        {IDOK, K::DefPushButton, "OK", 74, 26, 50, 14},
        {IDCANCEL, K::PushButton, "Cancel", 129, 26, 50, 14},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kTempDescriptorTemplate);
