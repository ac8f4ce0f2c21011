#include "Resources/DiagnosticTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
constexpr uint32_t kCheckImprinterShown = CtlStyle::kBorder | CtlStyle::kReadOnly;
} // namespace

// The Check Imprinter dialog: the imprinter's head and 16 V supply, each as a text and
// a status dot, and its discharge. The version row starts hidden.
const DialogTemplate kCheckImprinterTemplate = {
    IDD_CHECK_IMPRINTER,
    "Check Imprinter",
    210,
    62,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_IMPRINTER_VERSION_LABEL, K::Static, "Version :", 7, 9, 52, 8, 0, false, true},
        {IDC_IMPRINTER_VERSION, K::Edit, "", 62, 7, 62, 12, kCheckImprinterShown},
        {IDC_STATIC, K::Static, "Detect Head :", 7, 27, 52, 8},
        {IDC_IMPRINTER_HEAD, K::Edit, "", 62, 25, 62, 12, kCheckImprinterShown},
        {IDC_IMPRINTER_HEAD_DOT, K::Picture, "", 128, 25, 11, 10, 0, true, true, {}, IDB_STATUS_ON},
        {IDC_STATIC, K::Static, "16V :", 7, 45, 52, 8},
        {IDC_IMPRINTER_16V, K::Edit, "", 62, 43, 62, 12, kCheckImprinterShown},
        {IDC_IMPRINTER_16V_DOT, K::Picture, "", 128, 43, 11, 10, 0, true, true, {}, IDB_STATUS_ON},
        {IDC_IMPRINTER_DISCHARGE, K::PushButton, "&Discharge", 150, 7, 53, 14},
        {IDC_IMPRINTER_CLOSE, K::DefPushButton, "&Close", 150, 25, 53, 14},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kCheckImprinterTemplate);
