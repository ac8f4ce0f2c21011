#include "Resources/FirmwareTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The Firm Load dialog: no buttons and no close box, so that nothing ends a load.
const DialogTemplate kFirmLoadTemplate = {
    IDD_FIRM_LOAD,
    "Firm Load",
    260,
    84,
    DlgStyle::kCaption | DlgStyle::kModalFrame,
    {
        {IDC_FIRM_WRITE_STATUS, ControlKind::Static, "Loading Status", 7, 7, 170, 8, CtlStyle::kNoPrefix},
        {IDC_FIRM_WRITE_COUNT, ControlKind::Static, "0 / 0", 180, 7, 73, 8,
         CtlStyle::kRight | CtlStyle::kNoPrefix},
        {IDC_FIRM_WRITE_BAR, ControlKind::ProgressBar, "", 7, 18, 246, 11},
        {IDC_FIRM_COMPARE_STATUS, ControlKind::Static, "Compare Status", 7, 36, 170, 8, CtlStyle::kNoPrefix},
        {IDC_FIRM_COMPARE_COUNT, ControlKind::Static, "0 / 0", 180, 36, 73, 8,
         CtlStyle::kRight | CtlStyle::kNoPrefix},
        {IDC_FIRM_COMPARE_BAR, ControlKind::ProgressBar, "", 7, 47, 246, 11},
        {IDC_FIRM_AUTO_RESET, ControlKind::CheckBox, "&Auto Reset", 7, 66, 90, 10},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kFirmLoadTemplate);
