#include "Resources/DiagnosticTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
} // namespace

// The Check Device dialog: the scanner's units with their versions. The dialog makes
// the list's two columns.
const DialogTemplate kCheckDeviceTemplate = {
    IDD_CHECK_DEVICE,
    "Check Device",
    262,
    116,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_DEVICE_LIST, K::ListView, "", 7, 7, 182, 102,
         CtlStyle::kBorder | CtlStyle::kSingleSelect | CtlStyle::kFullRowSelect},
        {IDC_IMPRINTER_CHECK, K::PushButton, "&Imprinter Check", 196, 7, 60, 14},
        {IDC_DEVICE_CLOSE, K::DefPushButton, "&Close", 196, 25, 60, 14},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kCheckDeviceTemplate);
