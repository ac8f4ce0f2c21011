#include "Resources/ShellTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The Config dialog of the start-up: shown while no scanner is found.
const DialogTemplate kConfigTemplate = {
    IDD_CONFIG,
    "Config",
    160,
    46,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_STATIC, ControlKind::Static, "No Devices Found.", 10, 10, 140, 8},
        {IDC_RESCAN, ControlKind::DefPushButton, "&Rescan", 103, 25, 50, 14},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kConfigTemplate);
