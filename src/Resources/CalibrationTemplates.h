#pragma once

// Template and control ids of the adjustment run window (148).

#include "Platform/Ui/DialogTemplate.h"

inline constexpr int IDD_ADJUSTMENT = 148;

inline constexpr int IDC_ADJUST_PROGRESS = 1110; // the progress line
inline constexpr int IDC_ADJUST_BUSY = 2600;     // the busy animation, while the scanner restarts

extern const DialogTemplate kAdjustmentTemplate;
