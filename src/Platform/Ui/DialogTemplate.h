#pragma once

// Dialog templates as constant tables. A template names its id, title, size in
// dialog units, window style and its controls in tab order. Positions and sizes are in
// dialog units; they become pixels from the dialog font when the dialog is created
// (DialogUnitBase in DialogFont.h). The font a template names is always replaced by the dialog
// font of the language file, so templates carry none.
//
// A template file in src/Resources/ defines its table and registers it:
//
//     const DialogTemplate kAboutTemplate = {
//         100, "TovikTool", 235, 55, DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame,
//         {
//             {1, ControlKind::DefPushButton, "OK", 178, 7, 50, 14},
//             {-1, ControlKind::Icon, "", 11, 17, 20, 20, 0, true, true, {}, 128},
//             {1111, ControlKind::Static, "Service Tool for KV-30/70", 40, 10, 119, 8, CtlStyle::kNoPrefix},
//         }};
//     TOVIK_REGISTER_DIALOG_TEMPLATE(kAboutTemplate);
//
// Registration runs from the file's static initialiser. The template files are sources
// of the object library tovik_resources, which is linked whole into every program that
// links tovik_ui, so a template is found by id even when no code names it.

#include <cstdint>
#include <string>
#include <vector>

// Result and command ids with their Windows values.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
// id of a control that is never addressed (labels, lines, frames)
inline constexpr int IDC_STATIC = -1;
// The system command of the close box; Dialog::OnSysCommand passes it to OnClose.
inline constexpr int SC_CLOSE = 0xF060;

enum class ControlKind {
    PushButton,
    DefPushButton, // the button Enter presses
    CheckBox,
    PushLikeCheckBox, // a check box drawn as a toggle button
    RadioButton,      // CtlStyle::kGroup starts a new group
    Edit,             // kReadOnly, kPassword, kNumber, kMultiLine, kVScroll, kFixedFont, kRight, kCenter
    Static,           // label: kLeft (default), kCenter, kRight, kSunken
    GroupBox,
    HorizontalLine, // etched separator
    DropDownList,   // kSort keeps the items sorted
    ListView,       // report style, columns from ControlTemplate::columns
    ProgressBar,
    UpDown,     // buddy = the control right before it in the table; range minimum..maximum
    Slider,     // horizontal scroll bar used as a slider; range minimum..maximum
    Picture,    // bitmap: resourceId (RegisterImageResource) or the path in text
    ChildPanel, // a frame over which a child dialog is placed (Dialog::EmbedChild)
    Custom,     // a widget made by the factory registered under customClass
    Icon,       // icon: resourceId (RegisterImageResource); a generic icon when it has none
};

// Window style of a dialog.
namespace DlgStyle {
inline constexpr uint32_t kCaption = 1u << 0;    // title bar; without it the dialog has no caption bar
inline constexpr uint32_t kSysMenu = 1u << 1;    // close box and the (emulated) system menu
inline constexpr uint32_t kModalFrame = 1u << 2; // fixed dialog frame
inline constexpr uint32_t kResizable = 1u << 3;  // the user can resize; anchored controls follow
inline constexpr uint32_t kMinimizeBox = 1u << 4;
inline constexpr uint32_t kMaximizeBox = 1u << 5;
inline constexpr uint32_t kChild = 1u << 6;  // a child panel, placed inside another dialog
inline constexpr uint32_t kCenter = 1u << 7; // centred on the screen instead of over the owner
inline constexpr uint32_t kBorder = 1u << 8; // thin border (child panels)
} // namespace DlgStyle

// Style of a control. Which flags mean something depends on the kind.
namespace CtlStyle {
inline constexpr uint32_t kGroup = 1u << 0;     // radio button: first of a group
inline constexpr uint32_t kBorder = 1u << 1;    // edit, static: framed
inline constexpr uint32_t kReadOnly = 1u << 2;  // edit
inline constexpr uint32_t kPassword = 1u << 3;  // edit
inline constexpr uint32_t kNumber = 1u << 4;    // edit: digits only
inline constexpr uint32_t kMultiLine = 1u << 5; // edit
inline constexpr uint32_t kVScroll = 1u << 6;   // multi-line edit, list: vertical scroll bar
inline constexpr uint32_t kFixedFont = 1u << 7; // edit, list view: fixed-pitch font
inline constexpr uint32_t kLeft = 0;            // edit, static: the default
inline constexpr uint32_t kCenter = 1u << 8;    // edit, static
inline constexpr uint32_t kRight = 1u << 9;     // edit, static; up-down: sits in the right end of its buddy
inline constexpr uint32_t kSunken = 1u << 10;   // static: sunken frame
inline constexpr uint32_t kSort = 1u << 11;     // drop-down list
inline constexpr uint32_t kNoThousands = 1u << 12;   // up-down: no thousands separators in the buddy
inline constexpr uint32_t kSetBuddyInt = 1u << 13;   // up-down: writes its position into the buddy
inline constexpr uint32_t kNoPrefix = 1u << 14;      // static: '&' is shown, not a mnemonic
inline constexpr uint32_t kAutoHScroll = 1u << 15;   // edit: the text scrolls (always so in Qt)
inline constexpr uint32_t kSingleSelect = 1u << 16;  // list view: one row at a time
inline constexpr uint32_t kGridLines = 1u << 17;     // list view
inline constexpr uint32_t kFullRowSelect = 1u << 18; // list view
} // namespace CtlStyle

// A report-style list column: title and width in dialog units (0: the rest of the width).
struct ListColumn {
    std::string title = {};
    int width = 0;
};

struct ControlTemplate {
    int id = IDC_STATIC;
    ControlKind kind = ControlKind::Static;
    std::string text = {};
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    uint32_t style = 0;
    bool visible = true;
    bool enabled = true;
    std::vector<ListColumn> columns = {}; // ListView
    int resourceId = 0;                   // Picture, Icon; ChildPanel: the child's template id (informative)
    int64_t minimum = 0;                  // UpDown, Slider, ProgressBar (the last two within int)
    int64_t maximum = 100;
    std::string customClass = {}; // Custom: the factory's name (RegisterCustomControl)
};

struct DialogTemplate {
    int id = 0;
    std::string title = {};
    int cx = 0; // size of the client area in dialog units
    int cy = 0;
    uint32_t style = DlgStyle::kCaption | DlgStyle::kSysMenu | DlgStyle::kModalFrame;
    std::vector<ControlTemplate> controls = {};

    // The control with this id, or nullptr.
    const ControlTemplate* FindControl(int controlId) const;
};

// The registry of templates by id. A template registered twice under one id: the
// later registration wins. The template must outlive the registry (a global constant).
void RegisterDialogTemplate(const DialogTemplate& dialogTemplate);
const DialogTemplate* FindDialogTemplate(int templateId);

struct DialogTemplateRegistrar {
    explicit DialogTemplateRegistrar(const DialogTemplate& dialogTemplate)
    {
        RegisterDialogTemplate(dialogTemplate);
    }
};

#define TOVIK_REGISTER_DIALOG_TEMPLATE_CAT2(a, b) a##b
#define TOVIK_REGISTER_DIALOG_TEMPLATE_CAT(a, b) TOVIK_REGISTER_DIALOG_TEMPLATE_CAT2(a, b)
#define TOVIK_REGISTER_DIALOG_TEMPLATE(templateObject)                                                       \
    static const DialogTemplateRegistrar TOVIK_REGISTER_DIALOG_TEMPLATE_CAT(s_registrar_,                    \
                                                                            __COUNTER__)(templateObject)

// Images for pictures and icons, by resource id: a file path or a Qt resource path.
void RegisterImageResource(int resourceId, const std::string& path);
std::string FindImageResource(int resourceId);
