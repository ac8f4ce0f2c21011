/*
 * Defines two dialog templates as plain data and registers them: a demo dialog that gathers the
 * control kinds and style flags in one place, and the small panel it embeds. The main template
 * refers to the panel by id through kPanelFrame, not by object, so the panel can be defined after
 * it. Controls that need no lookup share IDC_STATIC; the others take their ids from DemoIds.
 */
#include "DemoTemplate.h"

using K = ControlKind;
namespace S = CtlStyle;

// Item fields are positional: id, kind, text, x, y, width, height, style, two flags, list columns,
// child template id, two numbers, class name. An item that needs a late field must fill those
// before it, as kSlider does with {} and 0 ahead of 0 and 255. S::kGroup starts a radio group, so
// A to C exclude one another and X and Y form a second set; reordering items can change that.
// "Left && &label" shows one literal ampersand and makes the l the mnemonic.
const DialogTemplate kDemoTemplate = {
    kDemoTemplateId,
    "Control Demo",
    330,
    250,
    DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
    {
        {IDC_STATIC, K::GroupBox, "Buttons", 7, 4, 100, 118},
        {kButton, K::PushButton, "&Push", 14, 16, 50, 14},
        {kCheck, K::CheckBox, "&Check box", 14, 34, 80, 10},
        {kPushLike, K::PushLikeCheckBox, "Toggle", 14, 48, 50, 14},
        {kRadioA, K::RadioButton, "Radio &A", 14, 66, 40, 10, S::kGroup},
        {kRadioB, K::RadioButton, "Radio &B", 14, 78, 40, 10},
        {kRadioC, K::RadioButton, "Radio &C", 14, 90, 40, 10},
        {kRadioX, K::RadioButton, "X", 60, 66, 30, 10, S::kGroup},
        {kRadioY, K::RadioButton, "Y", 60, 78, 30, 10},
        {kHidden, K::PushButton, "Hidden", 60, 100, 40, 14, 0, false, false},

        {IDC_STATIC, K::Static, "Plain:", 114, 7, 40, 8},
        {kEditPlain, K::Edit, "text", 160, 5, 60, 12, S::kBorder},
        {IDC_STATIC, K::Static, "Read-only:", 114, 21, 40, 8},
        {kEditReadOnly, K::Edit, "fixed", 160, 19, 60, 12, S::kBorder | S::kReadOnly},
        {IDC_STATIC, K::Static, "Password:", 114, 35, 40, 8},
        {kEditPassword, K::Edit, "secret", 160, 33, 60, 12, S::kBorder | S::kPassword},
        {IDC_STATIC, K::Static, "Number:", 114, 49, 40, 8},
        {kEditNumber, K::Edit, "42", 160, 47, 60, 12, S::kBorder | S::kNumber},
        {kEditRight, K::Edit, "right", 114, 62, 52, 12, S::kBorder | S::kRight},
        {kEditCenter, K::Edit, "centre", 168, 62, 52, 12, S::kBorder | S::kCenter},
        {kEditMulti, K::Edit, "line 1\r\nline 2\r\nline 3", 114, 77, 106, 45,
         S::kBorder | S::kMultiLine | S::kVScroll | S::kFixedFont | S::kReadOnly},

        {kLabelLeft, K::Static, "Left && &label", 227, 7, 96, 8},
        {kLabelCenter, K::Static, "Centred", 227, 18, 96, 8, S::kCenter},
        {kLabelRight, K::Static, "Right", 227, 29, 96, 8, S::kRight},
        {kLabelSunken, K::Static, "Sunken", 227, 40, 96, 10, S::kSunken | S::kCenter},
        {kCombo, K::DropDownList, "", 227, 54, 96, 60},
        {kComboSorted, K::DropDownList, "", 227, 70, 96, 60, S::kSort},
        {kUpDownEdit, K::Edit, "", 227, 86, 50, 12, S::kBorder | S::kNumber},
        {kUpDown, K::UpDown, "", 0, 0, 10, 12, S::kRight | S::kNoThousands | S::kSetBuddyInt, true, true, {}, 0, 0, 255},
        {kProgress, K::ProgressBar, "", 227, 102, 96, 10},
        {kSlider, K::Slider, "", 227, 116, 96, 10, 0, true, true, {}, 0, 0, 255},

        {IDC_STATIC, K::HorizontalLine, "", 7, 127, 316, 2},
        {kList, K::ListView, "", 7, 133, 160, 60, S::kSingleSelect | S::kFullRowSelect, true, true,
         {{"Device", 70}, {"Version", 0}}},
        {kPanelFrame, K::ChildPanel, "", 173, 133, 150, 40, 0, true, true, {}, kDemoChildTemplateId},
        {kCustom, K::Custom, "", 173, 177, 104, 30, 0, true, true, {}, 0, 0, 100, "DemoSwatch"},
        {kIcon, K::Icon, "", 287, 177, 20, 20, 0, true, true, {}, 0},
        {kPicture, K::Picture, "", 7, 198, 24, 24},
        {IDC_STATIC, K::Static, "Total Count :", 40, 214, 58, 12},
        {IDOK, K::DefPushButton, "OK", 206, 229, 55, 14},
        {IDCANCEL, K::PushButton, "Cancel", 268, 229, 55, 14},
    }};
// Objects in one source file are initialised in order of definition, so the registration stays
// below the template it names.
TOVIK_REGISTER_DIALOG_TEMPLATE(kDemoTemplate);

// The size of 150 x 40 equals that of kPanelFrame, so the panel fills its frame exactly; change
// both together.
const DialogTemplate kDemoChildTemplate = {
    kDemoChildTemplateId,
    "",
    150,
    40,
    DlgStyle::kChild | DlgStyle::kBorder,
    {
        {IDC_STATIC, K::Static, "Child panel", 5, 5, 60, 8},
        {kChildEdit, K::Edit, "child", 5, 18, 70, 12, S::kBorder},
        {kChildButton, K::PushButton, "&Apply", 90, 17, 50, 14},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kDemoChildTemplate);
