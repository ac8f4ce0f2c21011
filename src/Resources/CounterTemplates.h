#pragma once

// Templates and control ids of the Change Counter dialog (198) and the Serial Number
// dialog (206).

#include "Platform/Ui/DialogTemplate.h"

inline constexpr int IDD_CHANGE_COUNTER = 198;
inline constexpr int IDD_SERIAL_NUMBER = 206;

// The counters are unsigned 32-bit: the up-downs reach every value they can hold.
inline constexpr int64_t kMaxCounterValue = 0xFFFFFFFF;

// Change Counter: edit, up-down and "Set" button of each row; "&Set" sets every row.
inline constexpr int IDC_EDIT_TOTAL = 1253;
inline constexpr int IDC_EDIT_P01 = 1140;
inline constexpr int IDC_EDIT_P02 = 1141;
inline constexpr int IDC_EDIT_P03 = 1142;
inline constexpr int IDC_EDIT_REPLACEMENT1 = 1144;
inline constexpr int IDC_EDIT_REPLACEMENT2 = 1145;
inline constexpr int IDC_EDIT_REPLACEMENT3 = 1146;
inline constexpr int IDC_SPIN_TOTAL = 1048;
inline constexpr int IDC_SPIN_P01 = 1049;
inline constexpr int IDC_SPIN_P02 = 1050;
inline constexpr int IDC_SPIN_P03 = 1051;
inline constexpr int IDC_SPIN_REPLACEMENT1 = 1055;
inline constexpr int IDC_SPIN_REPLACEMENT2 = 1056;
inline constexpr int IDC_SPIN_REPLACEMENT3 = 1057;
inline constexpr int IDC_SET_TOTAL = 1052;
inline constexpr int IDC_SET_P01 = 3;
inline constexpr int IDC_SET_P02 = 4;
inline constexpr int IDC_SET_P03 = 5;
inline constexpr int IDC_SET_ALL = 6;
inline constexpr int IDC_SET_REPLACEMENT1 = 7;
inline constexpr int IDC_SET_REPLACEMENT2 = 8;
inline constexpr int IDC_SET_REPLACEMENT3 = 9;

// Serial Number
inline constexpr int IDC_SERIAL_EDIT = 1280;
inline constexpr int IDC_SERIAL_SET = 3;

extern const DialogTemplate kChangeCounterTemplate;
extern const DialogTemplate kSerialNumberTemplate;
