#include "Resources/DiagnosticTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
constexpr uint32_t kDconCheckSpin = CtlStyle::kSetBuddyInt | CtlStyle::kNoThousands;
} // namespace

// The Dcon Check dialog: the main and pick motor with their speed, colour mode and
// direction, the LED switches, five sensor pictures and the double-feed light value.
// The double-feed controls start hidden and are shown at initialisation; the paper
// adjustment and the double feed detection settings are shown by user level.
const DialogTemplate kDconCheckTemplate = {
    IDD_DCON_CHECK,
    "Dcon Check",
    286,
    196,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_STATIC, K::GroupBox, "Main Motor", 7, 4, 206, 32},
        {IDC_MAIN_MOTOR, K::PushButton, "&Start", 14, 16, 42, 14},
        {IDC_MAIN_SPEED, K::DropDownList, "", 62, 16, 40, 80},
        {IDC_MAIN_COLOUR, K::DropDownList, "", 108, 16, 44, 60},
        {IDC_MAIN_DIRECTION, K::DropDownList, "", 158, 16, 48, 60},
        {IDC_STATIC, K::GroupBox, "Pick Motor", 7, 40, 206, 32},
        {IDC_PICK_MOTOR, K::PushButton, "S&tart", 14, 52, 42, 14},
        {IDC_PICK_SPEED, K::DropDownList, "", 62, 52, 40, 80},
        {IDC_PICK_COLOUR, K::DropDownList, "", 108, 52, 44, 60},
        {IDC_PICK_DIRECTION, K::DropDownList, "", 158, 52, 48, 60},
        {IDC_STATIC, K::GroupBox, "LED", 7, 76, 206, 32},
        {IDC_LED_RED, K::PushLikeCheckBox, "&R", 14, 88, 24, 14},
        {IDC_LED_GREEN, K::PushLikeCheckBox, "&G", 40, 88, 24, 14},
        {IDC_LED_BLUE, K::PushLikeCheckBox, "&B", 66, 88, 24, 14},
        {IDC_LED_FRONT, K::PushLikeCheckBox, "Fr&ont", 118, 88, 42, 14},
        {IDC_LED_BACK, K::PushLikeCheckBox, "Bac&k", 164, 88, 42, 14},
        {IDC_STATIC, K::GroupBox, "Sensor", 7, 112, 206, 52},
        {IDC_SENSOR_DOOR, K::Picture, "", 14, 124, 32, 30, 0, true, true, {}, IDB_DOOR_CLOSED},
        {IDC_SENSOR_REGIST, K::Picture, "", 54, 124, 32, 30, 0, true, true, {}, IDB_REGIST_OFF},
        {IDC_SENSOR_FEED, K::Picture, "", 94, 124, 32, 30, 0, true, true, {}, IDB_FEED_OFF},
        {IDC_SENSOR_LOOP, K::Picture, "", 134, 124, 32, 30, 0, true, true, {}, IDB_LOOP_OFF},
        {IDC_SENSOR_COVER, K::Picture, "", 174, 124, 32, 30, 0, true, true, {}, IDB_COVER_CLOSED},
        {IDC_DFD_LABEL, K::Static, "Double Feed Detection", 7, 175, 82, 8, 0, false, true},
        {IDC_DFD_LIGHT, K::Edit, "", 92, 172, 36, 14, CtlStyle::kBorder | CtlStyle::kNumber, false, true},
        {IDC_DFD_LIGHT_SPIN, K::UpDown, "", 128, 172, 10, 14, kDconCheckSpin, false, true, {}, 0, 0, 255},
        {IDC_DFD_SET, K::PushButton, "S&et", 144, 172, 40, 14, 0, false, true},
        {IDC_DCON_CLOSE, K::PushButton, "&Close", 222, 8, 58, 14},
        {IDC_PAPER_ADJUST, K::PushButton, "&Paper Adjust", 222, 26, 58, 14, 0, false, false},
        {IDC_DFD_SETTING, K::PushButton, "&DFD Setting", 222, 44, 58, 14, 0, false, false},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kDconCheckTemplate);
