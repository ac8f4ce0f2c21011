#include "Resources/MonitorTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
} // namespace

// The test-scan settings: colour, resolution and side on the left, the single
// adjustments on the right, the two test scans below.
const DialogTemplate kTestScanTemplate = {
    IDD_TEST_SCAN,
    "Sorel Setting",
    298,
    267,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        // The group's letter is not the C of "&Connect Check", which Alt+C must reach.
        {IDC_STATIC, K::GroupBox, "Co&lor", 7, 7, 136, 36},
        {IDC_SOREL_COLOR, K::RadioButton, "C&olor", 16, 22, 50, 10, CtlStyle::kGroup},
        {IDC_SOREL_GRAY, K::RadioButton, "Gra&y", 76, 22, 50, 10},
        {IDC_STATIC, K::GroupBox, "Resolution", 7, 50, 136, 36},
        {IDC_SOREL_RESOLUTION, K::DropDownList, "", 16, 64, 64, 80},
        {IDC_STATIC, K::GroupBox, "Scanning Side", 7, 93, 136, 36},
        {IDC_SOREL_SIDE, K::DropDownList, "", 16, 107, 64, 60, CtlStyle::kSort},
        {IDC_SOREL_ALL_ADJUST, K::PushButton, "&All Adjust...", 155, 11, 136, 18},
        {IDC_SOREL_LIGHT_ADJUST, K::PushButton, "Light Adj&ustment...", 155, 35, 136, 18},
        {IDC_SOREL_ANAPRO_ADJUST, K::PushButton, "Anapro Adjustment", 155, 59, 136, 18},
        {IDC_SOREL_SHADING_ADJUST, K::PushButton, "&Shading Adjust...", 155, 83, 136, 18},
        {IDC_SOREL_CONNECT_CHECK, K::PushButton, "&Connect Check", 155, 107, 136, 18},
        {IDC_STATIC, K::HorizontalLine, "", 7, 140, 284, 2},
        {IDC_SOREL_TEST_SCAN, K::PushButton, "&Test Scan", 16, 154, 90, 20},
        {IDC_SOREL_TEST_SCAN2, K::PushButton, "TestScan2", 16, 182, 90, 20},
        {IDC_STATIC, K::Static, "Scan by 8bits", 114, 188, 80, 8},
        {IDC_SOREL_ANAPRO, K::PushButton, "&Anapro", 7, 246, 60, 14, 0, true, false},
        {IDOK, K::DefPushButton, "OK", 183, 246, 50, 14},
        {IDCANCEL, K::PushButton, "Cancel", 241, 246, 50, 14},
    }};
// In the rows above, kGroup on Color opens the radio group that Gray joins, so Gray has to stay
// behind it. The trailing 0, true, false of IDC_SOREL_ANAPRO means no style, visible, disabled.
TOVIK_REGISTER_DIALOG_TEMPLATE(kTestScanTemplate);
