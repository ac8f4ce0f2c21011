/*
 * Shares the demo dialog's ids and template objects between the source that defines them and the
 * code that shows or inspects the dialog.
 */
#pragma once

#include "Platform/Ui/DialogTemplate.h"

// A dialog with one control of every kind, and a child panel template.
inline constexpr int kDemoTemplateId = 9001;
inline constexpr int kDemoChildTemplateId = 9002;

// Keep the values distinct, or a lookup by id becomes ambiguous. The style flag of the same name
// as kGroup is CtlStyle::kGroup.
enum DemoIds {
    kButton = 1001,
    kCheck = 1002,
    kPushLike = 1003,
    kRadioA = 1004,
    kRadioB = 1005,
    kRadioC = 1006,
    kRadioX = 1007, // second group
    kRadioY = 1008,
    kEditPlain = 1010,
    kEditReadOnly = 1011,
    kEditPassword = 1012,
    kEditNumber = 1013,
    kEditMulti = 1014,
    kEditRight = 1015,
    kEditCenter = 1016,
    kLabelLeft = 1020,
    kLabelCenter = 1021,
    kLabelRight = 1022,
    kLabelSunken = 1023,
    kGroup = 1024,
    kCombo = 1030,
    kComboSorted = 1031,
    kList = 1032,
    kProgress = 1033,
    kUpDownEdit = 1034,
    kUpDown = 1035,
    kSlider = 1036,
    kPicture = 1037,
    kPanelFrame = 1038,
    kCustom = 1039,
    kIcon = 1040,
    kHidden = 1041,
    kChildEdit = 1100,
    kChildButton = 1101,
};

// Without extern here, the const definitions would be local to their source file.
extern const DialogTemplate kDemoTemplate;
extern const DialogTemplate kDemoChildTemplate;
