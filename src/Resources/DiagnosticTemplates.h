/*
 * Gives the service dialogs and their templates one shared set of numbers, so that a template row
 * and the code behind it mean the same control. Control ids are unique only within one dialog:
 * 1124, for example, is the Back LED in Dcon Check and the list in Check Device. Each id is a
 * plain int, so the compiler does not notice a constant of the wrong dialog or kind.
 */
#pragma once

// Templates, control ids and bitmaps of the service dialogs: Dcon Check (153), Hardware
// (145), Memory Dump (143), Restore (157), Test (150), Temp Descriptor ID (162), the
// registration data dialog (205), Check Device (151), Check Imprinter (152) and
// Imprinter Regist (154).

#include "Platform/Ui/DialogTemplate.h"

// Dialogs and bitmaps are numbered separately: 143 is this dialog and also IDB_FEED_ON.
inline constexpr int IDD_MEMORY_DUMP = 143;
inline constexpr int IDD_HARDWARE = 145;
inline constexpr int IDD_TEST = 150;
inline constexpr int IDD_CHECK_DEVICE = 151;
inline constexpr int IDD_CHECK_IMPRINTER = 152;
inline constexpr int IDD_DCON_CHECK = 153;
inline constexpr int IDD_IMPRINTER_REGIST = 154;
inline constexpr int IDD_RESTORE = 157;
inline constexpr int IDD_TEMP_DESCRIPTOR = 162;
inline constexpr int IDD_REGIST_DATA = 205;

// ---- Dcon Check ----
inline constexpr int IDC_DCON_CLOSE = 8;
inline constexpr int IDC_SENSOR_DOOR = 1023;
inline constexpr int IDC_SENSOR_REGIST = 1024;
inline constexpr int IDC_SENSOR_FEED = 1025;
inline constexpr int IDC_SENSOR_LOOP = 1192;
inline constexpr int IDC_SENSOR_COVER = 1193;
// The label has its own id instead of IDC_STATIC because it starts hidden and has to be shown
// together with the light controls.
inline constexpr int IDC_DFD_LABEL = 1270;
inline constexpr int IDC_DFD_LIGHT = 1294;
inline constexpr int IDC_DFD_LIGHT_SPIN = 1293;
inline constexpr int IDC_DFD_SET = 1295;
inline constexpr int IDC_PAPER_ADJUST = 4000;
inline constexpr int IDC_DFD_SETTING = 1900;
inline constexpr int IDC_MAIN_MOTOR = 1020;
inline constexpr int IDC_MAIN_SPEED = 1188;
inline constexpr int IDC_MAIN_COLOUR = 1190;
inline constexpr int IDC_MAIN_DIRECTION = 1191;
// A pick motor id cannot be computed from its main motor counterpart, as the distance varies: 1020
// to 1030 for the button, 1188 to 1189 for speed, 1190 to 1194 for colour.
inline constexpr int IDC_PICK_MOTOR = 1030;
inline constexpr int IDC_PICK_SPEED = 1189;
inline constexpr int IDC_PICK_COLOUR = 1194;
inline constexpr int IDC_PICK_DIRECTION = 1195;
inline constexpr int IDC_LED_RED = 1120;
inline constexpr int IDC_LED_GREEN = 1121;
inline constexpr int IDC_LED_BLUE = 1122;
inline constexpr int IDC_LED_FRONT = 1123;
inline constexpr int IDC_LED_BACK = 1124;

// Sensor bitmaps (set / clear) and the imprinter's status dots.
inline constexpr int IDB_REGIST_OFF = 139;
inline constexpr int IDB_FEED_OFF = 140;
inline constexpr int IDB_DOOR_CLOSED = 141;
inline constexpr int IDB_DOOR_OPEN = 142;
inline constexpr int IDB_FEED_ON = 143;
inline constexpr int IDB_REGIST_ON = 144;
// The two pictures of a pair have no fixed distance or order: regist goes from off 139 to on 144,
// but loop from on 172 to off 173. Pick them by name, not by arithmetic.
inline constexpr int IDB_LOOP_ON = 172;
inline constexpr int IDB_LOOP_OFF = 173;
inline constexpr int IDB_COVER_OPEN = 177;
inline constexpr int IDB_COVER_CLOSED = 178;
inline constexpr int IDB_STATUS_OFF = 186;
inline constexpr int IDB_STATUS_ON = 187;

// ---- Hardware ----
inline constexpr int IDC_HW_MEMORY = 1089;
// address edit, R, W, value edit of each row: BYTE, WORD 1..4, DWORD 1..4
inline constexpr int IDC_HW_BYTE_ADDRESS = 1026;
// A row owns four ids counted from its address edit: here 1030 address, 1031 R, 1032 W, 1033
// value. The next id, 1034, starts DWORD1 and not WORD2, so rows cannot be reached by stepping
// from WORD1, and a new id must stay out of 1026 to 1061.
inline constexpr int IDC_HW_WORD1_ADDRESS = 1030;
inline constexpr int IDC_HW_WORD2_ADDRESS = 1050;
inline constexpr int IDC_HW_WORD3_ADDRESS = 1054;
inline constexpr int IDC_HW_WORD4_ADDRESS = 1058;
inline constexpr int IDC_HW_DWORD1_ADDRESS = 1034;
inline constexpr int IDC_HW_DWORD2_ADDRESS = 1038;
inline constexpr int IDC_HW_DWORD3_ADDRESS = 1042;
inline constexpr int IDC_HW_DWORD4_ADDRESS = 1046;

// ---- Memory Dump ----
inline constexpr int IDC_DUMP_ADDRESS = 1067;
inline constexpr int IDC_DUMP_LOAD = 1064;
inline constexpr int IDC_DUMP_SAVE = 1065;
inline constexpr int IDC_DUMP_CLOSE = 1052;
inline constexpr int IDC_DUMP_LISTING = 1066;

// ---- Restore ----
inline constexpr int IDC_RESTORE_START = 1129;
inline constexpr int IDC_RESTORE_END = 1131;
inline constexpr int IDC_RESTORE_SAVE = 1130;

// ---- Test ----
inline constexpr int IDC_TEST_CLOSE = 8;
inline constexpr int IDC_TEST_RECONNECT = 1020;
inline constexpr int IDC_TEST_RESELECT4 = 1021;
inline constexpr int IDC_TEST_BOOT4 = 1022;
inline constexpr int IDC_TEST_RESELECT = 1023;
inline constexpr int IDC_TEST_BOOT = 1024;
inline constexpr int IDC_TEST_UNIT_READY = 9;
inline constexpr int IDC_TEST_INQUIRY = 10;
inline constexpr int IDC_TEST_READ_BUFFER = 11;
inline constexpr int IDC_TEST_TEMP_DESCRIPTOR = 12;
inline constexpr int IDC_TEST_REGIST_DATA = 13;
inline constexpr int IDC_TEST_BLINK = 1165;
inline constexpr int IDC_TEST_DFD_WAVE = 1281;
inline constexpr int IDC_TEST_TUR_RESULT = 1088;
inline constexpr int IDC_TEST_INQUIRY_RESULT = 1089;
inline constexpr int IDC_TEST_COUNTDOWN = 1138;
inline constexpr int IDC_TEST_BYTES = 1161;
inline constexpr int IDC_TEST_BYTES_SPIN = 1162;
inline constexpr int IDC_TEST_COUNT = 1163;
inline constexpr int IDC_TEST_COUNT_SPIN = 1164;

// ---- Temp Descriptor ID ----
inline constexpr int IDC_TEMP_DESCRIPTOR = 1166;

// ---- registration data ----
inline constexpr int IDC_REGIST_FIRST = 1275;
inline constexpr int IDC_REGIST_SECOND = 1167;
inline constexpr int IDC_REGIST_SET = 1274;

// ---- Check Device ----
inline constexpr int IDC_DEVICE_LIST = 1124;
inline constexpr int IDC_IMPRINTER_CHECK = 1115;
// In Win32 numbering 8 is IDCLOSE, while Escape and the close box send IDCANCEL, which is 2; this
// button is a separate command.
inline constexpr int IDC_DEVICE_CLOSE = 8;

// ---- Check Imprinter ----
inline constexpr int IDC_IMPRINTER_VERSION = 1116;
inline constexpr int IDC_IMPRINTER_VERSION_LABEL = 1125; // its label, hidden in the template
inline constexpr int IDC_IMPRINTER_HEAD = 1118;
inline constexpr int IDC_IMPRINTER_HEAD_DOT = 1282;
inline constexpr int IDC_IMPRINTER_16V = 1119;
inline constexpr int IDC_IMPRINTER_16V_DOT = 1283;
inline constexpr int IDC_IMPRINTER_DISCHARGE = 1117;
inline constexpr int IDC_IMPRINTER_CLOSE = 8;

// ---- Imprinter Regist ----
inline constexpr int IDC_IMPRINTER_LEADING = 1126;
inline constexpr int IDC_IMPRINTER_TRAILING = 1127;
inline constexpr int IDC_IMPRINTER_SET = 1132;
inline constexpr int IDC_IMPRINTER_REGIST_CLOSE = 8;

// A const object at namespace scope has internal linkage by default. The defining source file has
// to include this extern declaration first, or its template stays private to it and other users
// fail to link.
extern const DialogTemplate kDconCheckTemplate;
extern const DialogTemplate kHardwareTemplate;
extern const DialogTemplate kMemoryDumpTemplate;
extern const DialogTemplate kRestoreTemplate;
extern const DialogTemplate kTestTemplate;
extern const DialogTemplate kTempDescriptorTemplate;
extern const DialogTemplate kRegistDataTemplate;
extern const DialogTemplate kCheckDeviceTemplate;
extern const DialogTemplate kCheckImprinterTemplate;
extern const DialogTemplate kImprinterRegistTemplate;
