#include "Resources/CalibrationTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The adjustment run window: one line of progress and, while the scanner restarts, a busy
// bar in its place (a bar without a range moves by itself). No buttons and no close box:
// Escape asks the run to stop at its next safe point.
const DialogTemplate kAdjustmentTemplate = {
    IDD_ADJUSTMENT,
    "Adjustment",
    230,
    42,
    DlgStyle::kCaption | DlgStyle::kModalFrame,
    {
        {IDC_ADJUST_PROGRESS, ControlKind::Static, "", 10, 16, 210, 10,
         CtlStyle::kCenter | CtlStyle::kNoPrefix},
        {IDC_ADJUST_BUSY, ControlKind::ProgressBar, "", 40, 15, 150, 12, 0, false, true, {}, 0, 0, 0},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kAdjustmentTemplate);
