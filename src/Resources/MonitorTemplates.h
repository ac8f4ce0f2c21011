/*
 * Gives the dialogs of the monitors and the test scan their numbers: an IDD value identifies a
 * template, an IDC value a control inside one template. A control id has a meaning only together
 * with its dialog, because numbers come back from dialog to dialog: 1165 is used in the detection
 * settings, in the test-scan settings and in the Scanning dialog. Within one dialog an id must
 * stay unique. The template objects declared at the end are filled in by source files that include
 * this header and use these ids in their rows.
 */
#pragma once

// Templates and control ids of the monitors and the test scan: the sensor line monitor
// (129), the AD converter monitor (156), the double feed detection settings (199), the
// scanner configuration (192) with its value page (191), the test-scan settings (155),
// the Scanning dialog (196) and the enlarged line graph (163).

#include "Platform/Ui/DialogTemplate.h"

// These numbers differ from each other and from the shell's dialog ids (100, 102, 103 and 140). A
// child panel row also names its page by such a number, as the scanner configuration does with
// IDD_CONFIG_VALUE.
inline constexpr int IDD_CMOS_MONITOR = 129;
inline constexpr int IDD_TEST_SCAN = 155;
inline constexpr int IDD_AD_CONVERTER = 156;
inline constexpr int IDD_LINE_GRAPH_POPUP = 163;
inline constexpr int IDD_CONFIG_VALUE = 191;
inline constexpr int IDD_SCANNER_CONFIG = 192;
inline constexpr int IDD_SCANNING = 196;
inline constexpr int IDD_DFD_SETTINGS = 199;

// ---- the enlarged line graph ----
inline constexpr int IDC_POPUP_GRAPH = 1001;

// ---- sensor line monitor ----
inline constexpr int IDC_CMOS_GRAPH = 1001;
inline constexpr int IDC_CMOS_FRONT_STATS = 1016;
inline constexpr int IDC_CMOS_BACK_STATS = 1017;
inline constexpr int IDC_CMOS_MONITOR_ON = 1009;
inline constexpr int IDC_CMOS_SHADING = 1010;
inline constexpr int IDC_CMOS_BLACK = 1179;
inline constexpr int IDC_CMOS_RESOLUTION = 1231;
inline constexpr int IDC_CMOS_COLOUR = 1232;
inline constexpr int IDC_CMOS_FEED = 1011;
inline constexpr int IDC_CMOS_PAPER_OUT = 1012;
inline constexpr int IDC_CMOS_SAVE_FLASH = 1036;
inline constexpr int IDC_CMOS_SAVE_FILE = 1114;
inline constexpr int IDC_CMOS_SET_LED = 1028;
inline constexpr int IDC_CMOS_GET_LED = 1030;
inline constexpr int IDC_CMOS_SAVE_LED = 1038;
inline constexpr int IDC_CMOS_READ_LED = 1039;
inline constexpr int IDC_CMOS_LED_QUALITY = 1029;
// Close is 2 here and in the double feed detection settings, but in the scanner configuration 2 is
// Set and Close is 8. A handler that goes by the bare number cannot be shared between them.
inline constexpr int IDC_CMOS_CLOSE = 2;
// slider captions
inline constexpr int IDC_CMOS_CAPTION_GAIN1 = 1173;
inline constexpr int IDC_CMOS_CAPTION_OFFSET1 = 1174;
// The captions do not run in numeric order of their pairs: pair 3 has 1175 and 1176, pair 2 has
// 1177 and 1178. Computing a caption as 1173 + 2 * (n - 1) would swap pairs 2 and 3.
inline constexpr int IDC_CMOS_CAPTION_GAIN3 = 1175;
inline constexpr int IDC_CMOS_CAPTION_OFFSET3 = 1176;
inline constexpr int IDC_CMOS_CAPTION_GAIN2 = 1177;
inline constexpr int IDC_CMOS_CAPTION_OFFSET2 = 1178;
// sliders and their labels
inline constexpr int IDC_CMOS_GAIN1 = 1008, IDC_CMOS_GAIN1_LABEL = 1018;
// The distance from a slider to its label varies: 10 for 1008, 6 for 1013 to 1015, 1 for 1033 and
// 2 for 1035. Take the label by its name, not by adding an offset.
inline constexpr int IDC_CMOS_OFFSET1 = 1013, IDC_CMOS_OFFSET1_LABEL = 1019;
inline constexpr int IDC_CMOS_GAIN2 = 1014, IDC_CMOS_GAIN2_LABEL = 1020;
inline constexpr int IDC_CMOS_OFFSET2 = 1015, IDC_CMOS_OFFSET2_LABEL = 1021;
inline constexpr int IDC_CMOS_GAIN3 = 1033, IDC_CMOS_GAIN3_LABEL = 1034;
inline constexpr int IDC_CMOS_OFFSET3 = 1035, IDC_CMOS_OFFSET3_LABEL = 1037;
inline constexpr int IDC_CMOS_FRONT_RED = 1002, IDC_CMOS_FRONT_RED_LABEL = 1022;
inline constexpr int IDC_CMOS_FRONT_GREEN = 1003, IDC_CMOS_FRONT_GREEN_LABEL = 1023;
inline constexpr int IDC_CMOS_FRONT_BLUE = 1004, IDC_CMOS_FRONT_BLUE_LABEL = 1024;
inline constexpr int IDC_CMOS_BACK_RED = 1005, IDC_CMOS_BACK_RED_LABEL = 1025;
inline constexpr int IDC_CMOS_BACK_GREEN = 1006, IDC_CMOS_BACK_GREEN_LABEL = 1026;
inline constexpr int IDC_CMOS_BACK_BLUE = 1007, IDC_CMOS_BACK_BLUE_LABEL = 1027;
// From here the label follows its slider directly, so the sliders are two apart, from 1054 to
// 1064. Stepping by 1, which works for 1002 to 1007, would land on labels here.
inline constexpr int IDC_CMOS_FRONT_OPP_RED = 1054, IDC_CMOS_FRONT_OPP_RED_LABEL = 1055;
inline constexpr int IDC_CMOS_FRONT_OPP_GREEN = 1056, IDC_CMOS_FRONT_OPP_GREEN_LABEL = 1057;
inline constexpr int IDC_CMOS_FRONT_OPP_BLUE = 1058, IDC_CMOS_FRONT_OPP_BLUE_LABEL = 1059;
inline constexpr int IDC_CMOS_BACK_OPP_RED = 1060, IDC_CMOS_BACK_OPP_RED_LABEL = 1061;
inline constexpr int IDC_CMOS_BACK_OPP_GREEN = 1062, IDC_CMOS_BACK_OPP_GREEN_LABEL = 1063;
inline constexpr int IDC_CMOS_BACK_OPP_BLUE = 1064, IDC_CMOS_BACK_OPP_BLUE_LABEL = 1065;

// ---- AD converter monitor ----
inline constexpr int IDC_AD_FIRST_VALUE = 1090; // channel k in 1090 + k
inline constexpr int IDC_AD_AVERAGE = 1037;
inline constexpr int IDC_AD_AVERAGE_SPIN = 1039;
// The upper limit for the channel fields: k can run from 0 to 27, since 1090 + 28 is already this
// id.
inline constexpr int IDC_AD_DFD_ADJ = 1118;
inline constexpr int IDC_AD_CLOSE = 8;

// ---- double feed detection settings ----
inline constexpr int IDC_DFD_THICKNESS = 1269;
inline constexpr int IDC_DFD_COEFFICIENT = 1167;
inline constexpr int IDC_DFD_DA_INIT = 1271;
inline constexpr int IDC_DFD_LIGHT_VALUE = 1274;
// The numbers fall as the channel rises: CH2 is 1273 and CH3 is 1272.
inline constexpr int IDC_DFD_CH2 = 1273;
inline constexpr int IDC_DFD_CH3 = 1272;
// Dec comes before Hex here, whereas the value page of the scanner configuration has Hex (1085)
// before Dec (1086). Code serving both must be given both ids.
inline constexpr int IDC_DFD_DEC = 1267;
inline constexpr int IDC_DFD_HEX = 1268;
inline constexpr int IDC_DFD_SET_PARAMETERS = 3;
inline constexpr int IDC_DFD_CAL_A = 1277;
inline constexpr int IDC_DFD_CAL_B = 1168;
inline constexpr int IDC_DFD_CAL_C = 1169;
inline constexpr int IDC_DFD_CAL_RESULT = 1276;
inline constexpr int IDC_DFD_CAL = 1165;
inline constexpr int IDC_DFD_TYPICAL = 1287;
inline constexpr int IDC_DFD_MAX = 1288;
inline constexpr int IDC_DFD_MIN = 1289;
inline constexpr int IDC_DFD_AD = 1290;
inline constexpr int IDC_DFD_SCAN = 1166;
inline constexpr int IDC_DFD_MOTOR = 1179;
inline constexpr int IDC_DFD_CLOSE = 2;

// ---- scanner configuration and its value page ----
inline constexpr int IDC_CONFIG_NAMES = 1234;
inline constexpr int IDC_CONFIG_FRAME = 1243;
inline constexpr int IDC_CONFIG_GET = 3;
inline constexpr int IDC_CONFIG_SET = 2;
inline constexpr int IDC_CONFIG_STATUS = 1020;
inline constexpr int IDC_CONFIG_CLOSE = 8;
// The value page sits inside the configuration dialog, so its three ids are kept apart from those
// of the outer dialog.
inline constexpr int IDC_VALUE_EDIT = 4000;
inline constexpr int IDC_VALUE_HEX = 1085;
inline constexpr int IDC_VALUE_DEC = 1086;

// ---- test-scan settings ----
inline constexpr int IDC_SOREL_ANAPRO = 1165;
inline constexpr int IDC_SOREL_COLOR = 1167;
inline constexpr int IDC_SOREL_GRAY = 1168;
inline constexpr int IDC_SOREL_RESOLUTION = 1172;
inline constexpr int IDC_SOREL_SIDE = 1173;
inline constexpr int IDC_SOREL_ALL_ADJUST = 1019;
inline constexpr int IDC_SOREL_LIGHT_ADJUST = 1030;
inline constexpr int IDC_SOREL_ANAPRO_ADJUST = 1029;
inline constexpr int IDC_SOREL_SHADING_ADJUST = 1023;
inline constexpr int IDC_SOREL_CONNECT_CHECK = 1024;
inline constexpr int IDC_SOREL_TEST_SCAN = 1020;
inline constexpr int IDC_SOREL_TEST_SCAN2 = 1262;

// ---- Scanning ----
inline constexpr int IDC_SCANNING_CLOSE = 1165;
inline constexpr int IDC_SCANNING_MESSAGE = 1264;
inline constexpr int IDC_SCANNING_RESOLUTION = 1265;
inline constexpr int IDC_SCANNING_SIDE = 1266;
inline constexpr int IDC_SCANNING_COLOUR = 1267;

// A const object at namespace scope has internal linkage unless it was declared extern before. The
// source file that defines a template must therefore include this header, or other files could not
// link to it.
extern const DialogTemplate kCmosMonitorTemplate;
extern const DialogTemplate kAdConverterTemplate;
extern const DialogTemplate kDfdSettingsTemplate;
extern const DialogTemplate kScannerConfigTemplate;
extern const DialogTemplate kConfigValueTemplate;
extern const DialogTemplate kTestScanTemplate;
extern const DialogTemplate kScanningTemplate;
extern const DialogTemplate kLineGraphPopupTemplate;
