/*
 * Lays out a dialog with nine rows for reading and writing device memory: one byte row, four word
 * rows and four double-word rows. One macro builds each row from the id of its address edit and a
 * top position, so the rows share the same columns and differ only in these two values. The
 * finished table is then handed to the registration macro under its own name. Code that handles a
 * row can reach its controls by counting up from the address id.
 */
#include "Resources/DiagnosticTemplates.h"

// Template rows name only the fields they need; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
using K = ControlKind;
// Shared by the address and the value edit of each row; it leaves out kNumber because hexadecimal
// input also needs the letters A to F. A row takes four consecutive ids, first to first + 3, so
// the address ids of two rows must lie at least four apart. With y = 45 the edits and buttons
// start at 45 and the "h" labels at 47; the next row at 59 leaves two units below the 12-unit
// controls.
constexpr uint32_t kHardwareHexEdit = CtlStyle::kBorder;

// One row: address edit, "h", R, W, value edit, "h"; the ids follow the address edit's.
#define TOVIK_HARDWARE_ROW(first, y)                                                                         \
    {(first), K::Edit, "", 14, (y), 44, 12, kHardwareHexEdit},                                               \
        {IDC_STATIC, K::Static, "h", 60, (y) + 2, 6, 8}, {(first) + 1, K::PushButton, "R", 70, (y), 16, 12}, \
        {(first) + 2, K::PushButton, "W", 88, (y), 16, 12},                                                  \
        {(first) + 3, K::Edit, "", 108, (y), 44, 12, kHardwareHexEdit},                                      \
    {                                                                                                        \
        IDC_STATIC, K::Static, "h", 154, (y) + 2, 6, 8                                                       \
    }
} // namespace

// The Hardware dialog: reads and writes a byte, four 16-bit and four 32-bit words at
// hexadecimal addresses.
const DialogTemplate kHardwareTemplate = {IDD_HARDWARE,
                                          "Hardware",
                                          231,
                                          178,
                                          DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
                                          {
                                              {IDC_STATIC, K::GroupBox, "&BYTE", 7, 4, 160, 26},
                                              TOVIK_HARDWARE_ROW(IDC_HW_BYTE_ADDRESS, 15),
                                              {IDC_STATIC, K::GroupBox, "&WORD", 7, 34, 160, 68},
                                              TOVIK_HARDWARE_ROW(IDC_HW_WORD1_ADDRESS, 45),
                                              TOVIK_HARDWARE_ROW(IDC_HW_WORD2_ADDRESS, 59),
                                              TOVIK_HARDWARE_ROW(IDC_HW_WORD3_ADDRESS, 73),
                                              TOVIK_HARDWARE_ROW(IDC_HW_WORD4_ADDRESS, 87),
                                              {IDC_STATIC, K::GroupBox, "&DWORD", 7, 106, 160, 68},
                                              TOVIK_HARDWARE_ROW(IDC_HW_DWORD1_ADDRESS, 117),
                                              TOVIK_HARDWARE_ROW(IDC_HW_DWORD2_ADDRESS, 131),
                                              TOVIK_HARDWARE_ROW(IDC_HW_DWORD3_ADDRESS, 145),
                                              TOVIK_HARDWARE_ROW(IDC_HW_DWORD4_ADDRESS, 159),
                                              {IDOK, K::DefPushButton, "OK", 174, 7, 50, 14},
                                              {IDCANCEL, K::PushButton, "&Close", 174, 25, 50, 14},
                                              {IDC_HW_MEMORY, K::PushButton, "&Memory...", 174, 52, 50, 14},
                                          }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kHardwareTemplate);
