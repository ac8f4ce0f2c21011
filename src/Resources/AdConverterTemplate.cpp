/*
 * Lays out the AD converter monitor as a constant table and registers it. A channel consists of a
 * label and a sunken value field whose id is IDC_AD_FIRST_VALUE plus the channel number, so the
 * sixteen ids from there on must stay consecutive and unused by other controls. Rows are 13 units
 * apart and the second column lies 90 units to the right of the first. Channel 10 is thus row 2 of
 * the second column, with its field at x = 58 + 90 = 148 and y = 9 + 2 * 13 = 35.
 */
#include "Resources/MonitorTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
// Styles of the spin control beside the average field. As with the Windows up-down styles of these
// names, the control writes its position as a number into its partner edit, without digit
// grouping, which suits an edit limited to digits. The spin has to touch that edit: the edit
// starts at x 48 and is 30 wide, so the spin stands at 78.
constexpr uint32_t kAdConverterSpin = CtlStyle::kSetBuddyInt | CtlStyle::kNoThousands | CtlStyle::kRight;
} // namespace

// The AD converter monitor: the sixteen channels in two columns, the number of readings
// averaged and the double-feed adjust mode switch.
const DialogTemplate kAdConverterTemplate = {
    IDD_AD_CONVERTER,
    "AD Converter Moniter",
    186,
    142,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_STATIC, K::Static, "Channel0 :", 10, 10, 44, 8},
        {IDC_AD_FIRST_VALUE + 0, K::Static, "", 58, 9, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel1 :", 10, 23, 44, 8},
        {IDC_AD_FIRST_VALUE + 1, K::Static, "", 58, 22, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel2 :", 10, 36, 44, 8},
        {IDC_AD_FIRST_VALUE + 2, K::Static, "", 58, 35, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel3 :", 10, 49, 44, 8},
        {IDC_AD_FIRST_VALUE + 3, K::Static, "", 58, 48, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel4 :", 10, 62, 44, 8},
        {IDC_AD_FIRST_VALUE + 4, K::Static, "", 58, 61, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel5 :", 10, 75, 44, 8},
        {IDC_AD_FIRST_VALUE + 5, K::Static, "", 58, 74, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel6 :", 10, 88, 44, 8},
        {IDC_AD_FIRST_VALUE + 6, K::Static, "", 58, 87, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel7 :", 10, 101, 44, 8},
        {IDC_AD_FIRST_VALUE + 7, K::Static, "", 58, 100, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel8 :", 100, 10, 44, 8},
        {IDC_AD_FIRST_VALUE + 8, K::Static, "", 148, 9, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel9 :", 100, 23, 44, 8},
        {IDC_AD_FIRST_VALUE + 9, K::Static, "", 148, 22, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel10 :", 100, 36, 44, 8},
        {IDC_AD_FIRST_VALUE + 10, K::Static, "", 148, 35, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel11 :", 100, 49, 44, 8},
        {IDC_AD_FIRST_VALUE + 11, K::Static, "", 148, 48, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel12 :", 100, 62, 44, 8},
        {IDC_AD_FIRST_VALUE + 12, K::Static, "", 148, 61, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel13 :", 100, 75, 44, 8},
        {IDC_AD_FIRST_VALUE + 13, K::Static, "", 148, 74, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel14 :", 100, 88, 44, 8},
        {IDC_AD_FIRST_VALUE + 14, K::Static, "", 148, 87, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::Static, "Channel15 :", 100, 101, 44, 8},
        {IDC_AD_FIRST_VALUE + 15, K::Static, "", 148, 100, 28, 10, CtlStyle::kSunken | CtlStyle::kCenter},
        {IDC_STATIC, K::HorizontalLine, "", 7, 116, 172, 2},
        {IDC_STATIC, K::Static, "&Average :", 10, 125, 36, 8},
        {IDC_AD_AVERAGE, K::Edit, "", 48, 122, 30, 14, CtlStyle::kBorder | CtlStyle::kNumber},
        {IDC_AD_AVERAGE_SPIN, K::UpDown, "", 78, 122, 10, 14, kAdConverterSpin, true, true, {}, 0, 1, 30},
        {IDC_AD_DFD_ADJ, K::PushLikeCheckBox, "DFD Adj", 92, 122, 40, 14},
        {IDC_AD_CLOSE, K::PushButton, "&Close", 136, 122, 43, 14},
    }};
// Makes the table known under IDD_AD_CONVERTER. ShowModalTranslated looks for a template by id and
// returns -1 for an unknown one, so the table alone would not be enough to start the dialog that
// way.
TOVIK_REGISTER_DIALOG_TEMPLATE(kAdConverterTemplate);
