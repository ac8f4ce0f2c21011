#include "Resources/DiagnosticTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
} // namespace

// The registration data dialog: the scanner's registration pair, shown as read.
const DialogTemplate kRegistDataTemplate = {
    IDD_REGIST_DATA,
    "TovikTool",
    146,
    46,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_REGIST_FIRST, K::Edit, "", 7, 7, 40, 12, CtlStyle::kBorder},
        {IDC_REGIST_SECOND, K::Edit, "", 52, 7, 40, 12, CtlStyle::kBorder},
        {IDC_REGIST_SET, K::PushButton, "&Set", 97, 6, 42, 14, 0, true, false},
        {IDCANCEL, K::DefPushButton, "&Close", 97, 26, 42, 14},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kRegistDataTemplate);
