#include "Resources/MonitorTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
} // namespace

// The scanner configuration: a sorted list of the named sensor parameters, the value
// page over the hidden frame, and the status line with the raw bytes.
const DialogTemplate kScannerConfigTemplate = {
    IDD_SCANNER_CONFIG,
    "Scanner Configration",
    200,
    88,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_CONFIG_NAMES, K::DropDownList, "", 7, 7, 124, 100, CtlStyle::kSort},
        {IDC_CONFIG_FRAME, K::ChildPanel, "", 7, 25, 124, 36, 0, false, true, {}, IDD_CONFIG_VALUE},
        {IDC_CONFIG_GET, K::PushButton, "&Get", 143, 7, 50, 14},
        {IDC_CONFIG_SET, K::PushButton, "&Set", 143, 25, 50, 14},
        {IDC_CONFIG_CLOSE, K::PushButton, "&Close", 143, 43, 50, 14},
        {IDC_CONFIG_STATUS, K::Static, "", 7, 68, 186, 12, CtlStyle::kSunken | CtlStyle::kNoPrefix},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kScannerConfigTemplate);

// The value page: one value, shown and typed in hexadecimal or decimal.
const DialogTemplate kConfigValueTemplate = {
    IDD_CONFIG_VALUE,
    "",
    124,
    36,
    DlgStyle::kChild,
    {
        {IDC_VALUE_EDIT, K::Edit, "", 0, 2, 124, 14, CtlStyle::kBorder},
        {IDC_VALUE_HEX, K::RadioButton, "Hex", 2, 22, 40, 10, CtlStyle::kGroup},
        {IDC_VALUE_DEC, K::RadioButton, "Dec", 50, 22, 40, 10},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kConfigValueTemplate);
