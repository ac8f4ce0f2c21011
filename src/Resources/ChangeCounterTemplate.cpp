/*
 * Lays out the Change Counter dialog as one constant table and registers it. Each counter takes
 * four consecutive rows (label, edit, up-down, Set button), 18 units below the previous counter.
 * The labels share IDC_STATIC, so code cannot single one out by its id. The replacement counters
 * follow the same pattern but are marked neither visible nor enabled; the last edit ends at 115 +
 * 14 = 129, so showing them all also takes a dialog taller than 84. The mnemonic letters are
 * unique over all rows, the hidden ones included.
 */
#include "Resources/CounterTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
// Digits only, as the counters are unsigned: a minus sign cannot be typed. The style filters
// characters and not size, since 4294967296 also consists of digits although it is one more than a
// counter can hold.
constexpr uint32_t kChangeCounterEdit = CtlStyle::kBorder | CtlStyle::kNumber;
// kSetBuddyInt makes the up-down write its position into the paired edit. kNoThousands keeps that
// text free of group separators: a count appears as 1234567 and not as 1,234,567, which suits an
// edit that takes digits only.
constexpr uint32_t kChangeCounterSpin = CtlStyle::kSetBuddyInt | CtlStyle::kNoThousands;
// The upper bound of each up-down, whose lower bound is 0. It stays 64-bit because 4294967295 is
// above the largest signed 32-bit value, 2147483647; narrowed to an int it would become -1 and put
// the upper bound below the lower one.
constexpr int64_t kChangeCounterMaxCount = kMaxCounterValue;
} // namespace

// The Change Counter dialog: one row per counter of parameter page 0. The three
// replacement rows are kept in the template but hidden; they lie below the visible
// rows, outside the client area.
const DialogTemplate kChangeCounterTemplate = {
    IDD_CHANGE_COUNTER,
    "Change Counter",
    252,
    84,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_STATIC, ControlKind::Static, "&Total Count :", 7, 10, 78, 8, 0, true, true},
        {IDC_EDIT_TOTAL, ControlKind::Edit, "", 88, 7, 60, 14, kChangeCounterEdit, true, true},
        {IDC_SPIN_TOTAL, ControlKind::UpDown, "", 148, 7, 10, 14, kChangeCounterSpin, true, true, {}, 0, 0, kChangeCounterMaxCount},
        {IDC_SET_TOTAL, ControlKind::PushButton, "Set(&R)", 162, 7, 34, 14, 0, true, true},
        {IDC_SET_ALL, ControlKind::DefPushButton, "&Set", 205, 7, 40, 14},
        {IDCANCEL, ControlKind::PushButton, "&Close", 205, 25, 40, 14},
        {IDC_STATIC, ControlKind::Static, "P0&1 Jam Count :", 7, 28, 78, 8, 0, true, true},
        {IDC_EDIT_P01, ControlKind::Edit, "", 88, 25, 60, 14, kChangeCounterEdit, true, true},
        {IDC_SPIN_P01, ControlKind::UpDown, "", 148, 25, 10, 14, kChangeCounterSpin, true, true, {}, 0, 0, kChangeCounterMaxCount},
        {IDC_SET_P01, ControlKind::PushButton, "Set(&U)", 162, 25, 34, 14, 0, true, true},
        {IDC_STATIC, ControlKind::Static, "P0&2 Jam Count :", 7, 46, 78, 8, 0, true, true},
        {IDC_EDIT_P02, ControlKind::Edit, "", 88, 43, 60, 14, kChangeCounterEdit, true, true},
        {IDC_SPIN_P02, ControlKind::UpDown, "", 148, 43, 10, 14, kChangeCounterSpin, true, true, {}, 0, 0, kChangeCounterMaxCount},
        {IDC_SET_P02, ControlKind::PushButton, "Set(&V)", 162, 43, 34, 14, 0, true, true},
        {IDC_STATIC, ControlKind::Static, "P0&3 Jam Count :", 7, 64, 78, 8, 0, true, true},
        {IDC_EDIT_P03, ControlKind::Edit, "", 88, 61, 60, 14, kChangeCounterEdit, true, true},
        {IDC_SPIN_P03, ControlKind::UpDown, "", 148, 61, 10, 14, kChangeCounterSpin, true, true, {}, 0, 0, kChangeCounterMaxCount},
        {IDC_SET_P03, ControlKind::PushButton, "Set(&W)", 162, 61, 34, 14, 0, true, true},
        {IDC_STATIC, ControlKind::Static, "Rep&lacement1 Count :", 7, 82, 78, 8, 0, false, false},
        {IDC_EDIT_REPLACEMENT1, ControlKind::Edit, "", 88, 79, 60, 14, kChangeCounterEdit, false, false},
        {IDC_SPIN_REPLACEMENT1,
         ControlKind::UpDown,
         "",
         148,
         79,
         10,
         14,
         kChangeCounterSpin,
         false,
         false,
         {},
         0,
         0,
         kChangeCounterMaxCount},
        {IDC_SET_REPLACEMENT1, ControlKind::PushButton, "Set(&X)", 162, 79, 34, 14, 0, false, false},
        {IDC_STATIC, ControlKind::Static, "Replacement2 C&ount :", 7, 100, 78, 8, 0, false, false},
        {IDC_EDIT_REPLACEMENT2, ControlKind::Edit, "", 88, 97, 60, 14, kChangeCounterEdit, false, false},
        {IDC_SPIN_REPLACEMENT2,
         ControlKind::UpDown,
         "",
         148,
         97,
         10,
         14,
         kChangeCounterSpin,
         false,
         false,
         {},
         0,
         0,
         kChangeCounterMaxCount},
        {IDC_SET_REPLACEMENT2, ControlKind::PushButton, "Set(&Y)", 162, 97, 34, 14, 0, false, false},
        {IDC_STATIC, ControlKind::Static, "Re&placement3 Count :", 7, 118, 78, 8, 0, false, false},
        {IDC_EDIT_REPLACEMENT3, ControlKind::Edit, "", 88, 115, 60, 14, kChangeCounterEdit, false, false},
        {IDC_SPIN_REPLACEMENT3,
         ControlKind::UpDown,
         "",
         148,
         115,
         10,
         14,
         kChangeCounterSpin,
         false,
         false,
         {},
         0,
         0,
         kChangeCounterMaxCount},
        {IDC_SET_REPLACEMENT3, ControlKind::PushButton, "Set(&Z)", 162, 115, 34, 14, 0, false, false},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kChangeCounterTemplate);
