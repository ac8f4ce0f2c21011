#include "Resources/MonitorTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
} // namespace

// The Scanning dialog of the 8-bit test scan: what it scans and how far it is.
const DialogTemplate kScanningTemplate = {
    IDD_SCANNING,
    "Scanning...",
    187,
    107,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_SCANNING_MESSAGE, K::Edit, "", 7, 7, 173, 40,
         CtlStyle::kBorder | CtlStyle::kReadOnly | CtlStyle::kMultiLine | CtlStyle::kVScroll},
        {IDC_STATIC, K::Static, "Resolution", 7, 58, 40, 8},
        {IDC_SCANNING_RESOLUTION, K::Edit, "", 50, 56, 36, 12, CtlStyle::kBorder | CtlStyle::kReadOnly},
        {IDC_SCANNING_SIDE, K::Static, "", 100, 58, 80, 8},
        {IDC_SCANNING_COLOUR, K::Static, "", 100, 72, 80, 8},
        {IDC_SCANNING_CLOSE, K::DefPushButton, "&Close", 130, 86, 50, 14},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kScanningTemplate);
