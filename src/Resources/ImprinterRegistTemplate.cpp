#include "Resources/DiagnosticTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
} // namespace

// The Imprinter Regist dialog: where the imprinter prints, in millimetres from the
// leading and from the trailing edge of the document.
const DialogTemplate kImprinterRegistTemplate = {
    IDD_IMPRINTER_REGIST,
    "Imprinter Regist",
    204,
    46,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_STATIC, K::Static, "From &Leading Edge :", 7, 9, 72, 8},
        {IDC_IMPRINTER_LEADING, K::Edit, "", 82, 7, 40, 12, CtlStyle::kBorder | CtlStyle::kRight},
        {IDC_STATIC, K::Static, "mm", 125, 9, 12, 8},
        {IDC_STATIC, K::Static, "From &Trail Edge :", 7, 27, 72, 8},
        {IDC_IMPRINTER_TRAILING, K::Edit, "", 82, 25, 40, 12, CtlStyle::kBorder | CtlStyle::kRight},
        {IDC_STATIC, K::Static, "mm", 125, 27, 12, 8},
        {IDC_IMPRINTER_SET, K::DefPushButton, "&Set", 147, 6, 50, 14},
        {IDC_IMPRINTER_REGIST_CLOSE, K::PushButton, "&Close", 147, 25, 50, 14},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kImprinterRegistTemplate);
