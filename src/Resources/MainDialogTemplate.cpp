#include "Resources/ShellTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The main dialog. Buttons that only some user levels get start hidden and disabled;
// the dialog shows them by level.
const DialogTemplate kMainDialogTemplate = {
    IDD_MAIN,
    "TovikTool",
    239,
    262,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_STATUS_LINE, ControlKind::Edit, "", 7, 7, 225, 12, CtlStyle::kReadOnly | CtlStyle::kBorder},
        {IDC_REGISTRATION_ADJUSTMENT, ControlKind::PushButton, "&Registration Adjustment", 7, 87, 99, 23},
        {IDC_FIRM_LOAD, ControlKind::PushButton, "&Firm Load...", 7, 145, 99, 23},
        {IDC_CLOSE, ControlKind::PushButton, "&Close", 157, 29, 75, 14},
        {IDC_DCON_CHECK, ControlKind::PushButton, "&Dcon Check...", 157, 61, 75, 14},
        {IDC_CHECK_DEVICE, ControlKind::PushButton, "Check De&vice...", 157, 77, 75, 14},
        {IDC_CMOS_MONITOR, ControlKind::PushButton, "CM&OS Monitor...", 157, 157, 75, 14, 0, false, false},
        {IDC_ADCON, ControlKind::PushButton, "ADCo&n...", 157, 173, 75, 14, 0, false, false},
        {IDC_HARDWARE, ControlKind::PushButton, "&Hardware...", 157, 189, 75, 14, 0, false, false},
        {IDC_TEST, ControlKind::PushButton, "Test(&y)", 113, 28, 38, 29, 0, false, false},
        {IDC_TEST_SCAN, ControlKind::PushButton, "&Test Scan ", 113, 64, 39, 33, 0, false, false},
        {IDC_STATIC, ControlKind::HorizontalLine, "", 7, 226, 225, 2},
        {IDC_STATIC, ControlKind::Static, "Total Count :", 7, 242, 58, 12},
        // Wide enough for the ten digits of the largest unsigned 32-bit count, up to "C&lear".
        {IDC_TOTAL_COUNT, ControlKind::Edit, "", 72, 242, 43, 12, CtlStyle::kReadOnly | CtlStyle::kRight},
        {IDC_CLEAR, ControlKind::PushButton, "C&lear", 117, 235, 43, 19, 0, false, false},
        {IDC_CHANGE, ControlKind::PushButton, "Chan&ge", 189, 235, 43, 19},
        {IDC_ABOUT, ControlKind::PushButton, "A&bout...", 157, 45, 75, 14},
        {IDC_IMPRINT_REGISTRATION, ControlKind::PushButton, "Imprint R&egistration", 157, 93, 75, 14},
        {IDC_ANAPRO_ADJUSTMENT, ControlKind::PushButton, "Anapro Adjustment(&J) ...", 7, 58, 99, 23},
        {IDC_INFRARED_LIGHT, ControlKind::PushButton, "INFRARED LIGHT(&P) ...", 157, 205, 75, 14, 0, false,
         false},
        {IDC_DFD_ADJUSTMENT, ControlKind::PushButton, "DFD Adj&ustment", 7, 116, 99, 23},
        {IDC_ALL_ADJUSTMENT, ControlKind::PushButton, "&All Adjustment", 7, 29, 99, 23},
        {IDC_INITIALIZE, ControlKind::PushButton, "&Initialize", 157, 141, 75, 14, 0, false, false},
        {IDC_SERIAL_NO, ControlKind::PushButton, "Serial No (&X)", 157, 125, 75, 14, 0, false, false},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kMainDialogTemplate);

const char* LoadShellString(int stringId)
{
    switch (stringId) {
    case IDS_ABOUTBOX:
        return "&About Service Tool...";
    default:
        return nullptr;
    }
}

// The program icon, built into the library as a Qt resource.
static const bool s_programIconRegistered =
    (RegisterImageResource(IDR_MAINFRAME, ":/tovik/toviktool.xpm"), true);
