#include "Resources/DiagnosticTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
} // namespace

// The Memory Dump dialog: a block of scanner memory as a hexadecimal listing. The user
// can resize it; the listing follows.
const DialogTemplate kMemoryDumpTemplate = {
    IDD_MEMORY_DUMP,
    "Memory Dump",
    380,
    200,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kResizable,
    {
        {IDC_DUMP_ADDRESS, K::Edit, "", 7, 7, 60, 12, CtlStyle::kBorder},
        {IDC_STATIC, K::Static, "h", 69, 9, 6, 8},
        {IDC_DUMP_LOAD, K::DefPushButton, "&Load", 80, 6, 44, 14},
        {IDC_DUMP_SAVE, K::PushButton, "&Save", 128, 6, 44, 14},
        {IDC_DUMP_CLOSE, K::PushButton, "&Close", 329, 6, 44, 14},
        {IDC_DUMP_LISTING, K::Edit, "", 7, 25, 366, 168,
         CtlStyle::kBorder | CtlStyle::kMultiLine | CtlStyle::kReadOnly | CtlStyle::kVScroll |
             CtlStyle::kFixedFont},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kMemoryDumpTemplate);
