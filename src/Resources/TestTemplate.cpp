/*
 * Describes the Test dialog as constant data, one row per control. Most command buttons stand
 * alone; those with an outcome to show have a sunken field to their right, and ReadBuffer has two
 * number fields with spin controls for the byte count and the repeat count.
 */
#include "Resources/DiagnosticTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
// The spin control writes its position into the edit beside it. Without kNoThousands the upper end
// could appear as 2,097,152, with separators that the digits-only edit does not let a user type.
constexpr uint32_t kTestSpin = CtlStyle::kSetBuddyInt | CtlStyle::kNoThousands;
// kNoPrefix shows an ampersand in a result as it is; otherwise it would vanish and underline the
// next character.
constexpr uint32_t kTestResult = CtlStyle::kSunken | CtlStyle::kNoPrefix;
} // namespace

// The Test dialog: single commands and their outcome, restarts with reconnection,
// timed memory reads, the power LED blink, the registration data and the double-feed
// wave record.
const DialogTemplate kTestTemplate = {
    IDD_TEST,
    "Test",
    236,
    166,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_TEST_RECONNECT, K::PushButton, "&Test", 7, 7, 64, 14},
        {IDC_TEST_COUNTDOWN, K::Static, "", 76, 8, 24, 12, kTestResult},
        {IDC_TEST_RESELECT4, K::PushButton, "&Reselect 4[sec]", 7, 25, 64, 14},
        {IDC_TEST_BOOT4, K::PushButton, "&Boot 4[sec]", 76, 25, 64, 14},
        {IDC_TEST_RESELECT, K::PushButton, "R&eselect", 7, 43, 64, 14},
        {IDC_TEST_BOOT, K::PushButton, "B&oot", 76, 43, 64, 14},
        {IDC_TEST_UNIT_READY, K::PushButton, "TestUnitReady", 7, 65, 64, 14},
        {IDC_TEST_TUR_RESULT, K::Static, "", 76, 66, 40, 12, kTestResult},
        {IDC_TEST_INQUIRY, K::PushButton, "Inquiry", 7, 83, 64, 14},
        {IDC_TEST_INQUIRY_RESULT, K::Static, "", 76, 84, 153, 12, kTestResult},
        {IDC_TEST_READ_BUFFER, K::PushButton, "ReadBuffer", 7, 105, 64, 14},
        {IDC_TEST_BYTES, K::Edit, "", 76, 106, 46, 12, CtlStyle::kBorder | CtlStyle::kNumber},
        {IDC_TEST_BYTES_SPIN, K::UpDown, "", 122, 106, 10, 12, kTestSpin, true, true, {}, 0, 0, 2097152},
        {IDC_STATIC, K::Static, "Bytes", 135, 108, 22, 8},
        {IDC_TEST_COUNT, K::Edit, "", 160, 106, 36, 12, CtlStyle::kBorder | CtlStyle::kNumber},
        {IDC_TEST_COUNT_SPIN, K::UpDown, "", 196, 106, 10, 12, kTestSpin, true, true, {}, 0, 0, 10000},
        {IDC_TEST_TEMP_DESCRIPTOR, K::PushButton, "TempDescirptorID", 7, 127, 64, 14},
        {IDC_TEST_BLINK, K::PushButton, "Blink Power LED", 76, 127, 64, 14},
        {IDC_TEST_REGIST_DATA, K::PushButton, "Regist Data", 7, 145, 64, 14},
        {IDC_TEST_DFD_WAVE, K::PushButton, "DFD &Wave", 76, 145, 64, 14},
        {IDC_TEST_CLOSE, K::DefPushButton, "Close", 179, 7, 50, 14},
    }};
// The last two numbers of a spin row are its range: 0 to 2097152 (2 * 1024 * 1024) bytes and 0 to
// 10000 repeats. They bound the arrows; kNumber on the edits filters characters, not values.
TOVIK_REGISTER_DIALOG_TEMPLATE(kTestTemplate);
