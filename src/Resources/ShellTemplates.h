#pragma once

// Templates and control ids of the shell's dialogs: the main dialog (102), the About
// box (100), the Password dialog (140) and the Config dialog (103).

#include "Platform/Ui/DialogTemplate.h"

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_MAIN = 102;
inline constexpr int IDD_CONFIG = 103;
inline constexpr int IDD_PASSWORD = 140;

inline constexpr int IDR_MAINFRAME = 128; // the program icon
inline constexpr int IDS_ABOUTBOX = 101;  // "&About Service Tool..."
inline constexpr int IDM_ABOUTBOX = 16;   // system-menu command of the About item

// main dialog
inline constexpr int IDC_STATUS_LINE = 1119;
inline constexpr int IDC_TOTAL_COUNT = 1139;
inline constexpr int IDC_ALL_ADJUSTMENT = 1029;
inline constexpr int IDC_ANAPRO_ADJUSTMENT = 1165;
inline constexpr int IDC_REGISTRATION_ADJUSTMENT = 1028;
inline constexpr int IDC_DFD_ADJUSTMENT = 2500;
inline constexpr int IDC_FIRM_LOAD = 1025;
inline constexpr int IDC_CLOSE = 8;
inline constexpr int IDC_ABOUT = 1143;
inline constexpr int IDC_DCON_CHECK = 1003;
inline constexpr int IDC_CHECK_DEVICE = 1031;
inline constexpr int IDC_IMPRINT_REGISTRATION = 1032;
inline constexpr int IDC_SERIAL_NO = 1250;
inline constexpr int IDC_INITIALIZE = 9;
inline constexpr int IDC_CMOS_MONITOR = 1002;
inline constexpr int IDC_ADCON = 1026;
inline constexpr int IDC_HARDWARE = 1024;
inline constexpr int IDC_INFRARED_LIGHT = 1249;
inline constexpr int IDC_TEST = 1020;
inline constexpr int IDC_TEST_SCAN = 1127;
inline constexpr int IDC_CLEAR = 1137;
inline constexpr int IDC_CHANGE = 1138;

// About box
inline constexpr int IDC_ABOUT_VERSION = 1111;

// Password dialog
inline constexpr int IDC_PASSWORD = 1019;

// Config dialog
inline constexpr int IDC_RESCAN = 1000;

extern const DialogTemplate kMainDialogTemplate;
extern const DialogTemplate kAboutTemplate;
extern const DialogTemplate kPasswordTemplate;
extern const DialogTemplate kConfigTemplate;

// The string table of the shell: the text of a string id, or nothing.
const char* LoadShellString(int stringId);
