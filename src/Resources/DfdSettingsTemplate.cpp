/*
 * Lays out the double feed detection dialog as one constant table and registers it. The fixed
 * labels and group boxes share IDC_STATIC, while the calculator's result is a static with its own
 * id, so that code can set its text. kGroup on Dec starts the radio group that HEX joins; a second
 * kGroup on HEX would let both be chosen at once. No row is a default button.
 */
#include "Resources/MonitorTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
// Has no kNumber, unlike the Change Counter edits: the dialog offers hexadecimal, and a
// digits-only edit would refuse the letters, as in FF for 255. The style thus puts neither a
// character filter nor a range on the fields. The 2ch and 3ch fields use it too, but their rows
// disable them, so they show values without taking input.
constexpr uint32_t kDfdSettingsEdit = CtlStyle::kBorder;
// For the scan's levels, which the user reads but does not enter. kReadOnly blocks typing while
// the field stays enabled, so its text can still be selected and copied, which a disabled field
// such as 2ch does not allow.
constexpr uint32_t kDfdSettingsShown = CtlStyle::kBorder | CtlStyle::kReadOnly;
} // namespace

// The double feed detection settings: the parameter block and the light, the scan's
// levels, the two live sensor channels, the number base and the thickness calculator.
const DialogTemplate kDfdSettingsTemplate = {
    IDD_DFD_SETTINGS,
    "Double Feed Detection",
    300,
    216,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_STATIC, K::GroupBox, "Parameter", 7, 4, 144, 96},
        {IDC_STATIC, K::Static, "DA Init Convertor", 14, 18, 88, 8},
        {IDC_DFD_DA_INIT, K::Edit, "", 104, 16, 40, 12, kDfdSettingsEdit},
        {IDC_STATIC, K::Static, "Document Coefficient", 14, 34, 88, 8},
        {IDC_DFD_COEFFICIENT, K::Edit, "", 104, 32, 40, 12, kDfdSettingsEdit},
        {IDC_STATIC, K::Static, "Document Thickness (um)", 14, 50, 88, 8},
        {IDC_DFD_THICKNESS, K::Edit, "", 104, 48, 40, 12, kDfdSettingsEdit},
        {IDC_STATIC, K::Static, "Light ", 14, 66, 88, 8},
        {IDC_DFD_LIGHT_VALUE, K::Edit, "", 104, 64, 40, 12, kDfdSettingsEdit},
        {IDC_DFD_SET_PARAMETERS, K::PushButton, "&Set", 104, 81, 40, 14},
        {IDC_STATIC, K::GroupBox, "Scan", 157, 4, 136, 96},
        {IDC_STATIC, K::Static, "Typical", 164, 18, 40, 8},
        {IDC_DFD_TYPICAL, K::Edit, "", 206, 16, 80, 12, kDfdSettingsShown},
        {IDC_STATIC, K::Static, "Max", 164, 34, 40, 8},
        {IDC_DFD_MAX, K::Edit, "", 206, 32, 80, 12, kDfdSettingsShown},
        {IDC_STATIC, K::Static, "Min", 164, 50, 40, 8},
        {IDC_DFD_MIN, K::Edit, "", 206, 48, 80, 12, kDfdSettingsShown},
        {IDC_STATIC, K::Static, "AD", 164, 66, 40, 8},
        {IDC_DFD_AD, K::Edit, "", 206, 64, 80, 12, kDfdSettingsShown},
        {IDC_DFD_SCAN, K::PushButton, "Sc&an", 164, 81, 58, 14},
        {IDC_DFD_MOTOR, K::PushLikeCheckBox, "&Motor", 228, 81, 58, 14},
        {IDC_STATIC, K::GroupBox, "Sensor", 7, 104, 144, 34},
        {IDC_STATIC, K::Static, "2ch", 14, 120, 16, 8},
        {IDC_DFD_CH2, K::Edit, "", 32, 118, 40, 12, kDfdSettingsEdit, true, false},
        {IDC_STATIC, K::Static, "3ch", 82, 120, 16, 8},
        {IDC_DFD_CH3, K::Edit, "", 100, 118, 40, 12, kDfdSettingsEdit, true, false},
        {IDC_STATIC, K::GroupBox, "Number", 157, 104, 136, 34},
        {IDC_DFD_DEC, K::RadioButton, "Dec", 164, 119, 40, 10, CtlStyle::kGroup},
        {IDC_DFD_HEX, K::RadioButton, "HEX", 214, 119, 40, 10},
        {IDC_STATIC, K::GroupBox, "Calculator", 7, 142, 286, 50},
        {IDC_STATIC, K::Static, "Kamisama", 14, 156, 40, 8},
        {IDC_DFD_CAL_A, K::Edit, "", 56, 154, 50, 12, kDfdSettingsEdit},
        {IDC_STATIC, K::Static, "Kamisama no AD value", 114, 156, 84, 8},
        {IDC_DFD_CAL_B, K::Edit, "", 200, 154, 50, 12, kDfdSettingsEdit},
        {IDC_DFD_CAL_C, K::Edit, "", 56, 172, 50, 12, kDfdSettingsEdit},
        {IDC_DFD_CAL, K::PushButton, "Cal", 114, 171, 40, 14},
        {IDC_DFD_CAL_RESULT, K::Static, "", 160, 174, 128, 8, CtlStyle::kNoPrefix},
        {IDC_DFD_CLOSE, K::PushButton, "&Close", 243, 197, 50, 14},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kDfdSettingsTemplate);
