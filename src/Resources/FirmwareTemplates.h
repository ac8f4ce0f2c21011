/*
 * Shares the Firm Load dialog's ids between its template and the code that updates its two
 * progress displays.
 */
#pragma once

// Template and control ids of the Firm Load dialog (146).

#include "Platform/Ui/DialogTemplate.h"

inline constexpr int IDD_FIRM_LOAD = 146;

inline constexpr int IDC_FIRM_AUTO_RESET = 1002;
inline constexpr int IDC_FIRM_WRITE_BAR = 1041;
inline constexpr int IDC_FIRM_WRITE_COUNT = 1042;
inline constexpr int IDC_FIRM_WRITE_STATUS = 1043;
// The compare ids run status, count, bar; the write ids run the other way.
inline constexpr int IDC_FIRM_COMPARE_STATUS = 1044;
inline constexpr int IDC_FIRM_COMPARE_COUNT = 1045;
inline constexpr int IDC_FIRM_COMPARE_BAR = 1046;

extern const DialogTemplate kFirmLoadTemplate;
