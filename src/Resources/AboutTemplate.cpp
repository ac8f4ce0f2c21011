#include "Resources/ShellTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The About box: the program icon, the product line (the version is added when it
// opens) and the maker.
const DialogTemplate kAboutTemplate = {
    IDD_ABOUTBOX,
    "TovikTool",
    235,
    55,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_STATIC, ControlKind::Icon, "", 11, 17, 20, 20, 0, true, true, {}, IDR_MAINFRAME},
        {IDC_ABOUT_VERSION, ControlKind::Static, "Service Tool for KV-30/70", 40, 10, 130, 8,
         CtlStyle::kNoPrefix},
        {IDC_STATIC, ControlKind::Static, "Copyright (C) Norvale", 40, 25, 130, 8},
        {IDOK, ControlKind::DefPushButton, "OK", 178, 7, 50, 14, CtlStyle::kGroup},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kAboutTemplate);
