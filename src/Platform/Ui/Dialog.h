#pragma once

// The base of every dialog. A dialog class derives from Dialog, names its template and
// overrides the handlers it needs; it reaches its controls only by id. The Qt widgets
// stay inside the layer: a dialog needs Qt only for custom drawing (ItemWidget,
// SetItemImage).
//
// Ending a dialog follows the usual rules: Enter presses the default push button (the
// DefPushButton of the template, IDOK when there is none), Escape sends IDCANCEL, the
// close box calls OnClose, which sends IDCANCEL. Commands IDOK and IDCANCEL that
// OnCommand does not handle go to OnOK and OnCancel, which end the dialog with that id.
//
// A dialog larger than the available area of its screen (a large scale factor on a small
// screen) opens at the size of the area: a fixed-size one scrolls its face, laid out as
// ever, to the control that takes the focus; a resizable one is smaller, its anchors apply.
//
// Threads: every member is called on the thread that runs the dialog, except
// PostToDialog, which any thread may call. Workers never touch a control.
//
// The class is written in files by what they hold: DialogLifetime.cpp (the window made
// and destroyed, the modal run, embedded children), DialogTexts.cpp, DialogItems.cpp,
// DialogLists.cpp and DialogRanges.cpp (the controls by kind), DialogInput.cpp (what the
// user does), DialogEvents.cpp (timers, posted work, system menu, accelerators). Its
// private state is DialogImpl.h; DialogBuilder and ControlBuilders make the controls of a
// template, DialogWindow is the Qt window.

#include "Platform/Ui/DialogRegistry.h"
#include "Platform/Ui/DialogTemplate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class QImage;
class QKeySequence;
class QSize;
class DialogWindow;

// Notification codes of OnCommand, with their Windows values.
namespace Notify {
inline constexpr int kClicked = 0;            // button, check box, radio button; Enter and Escape
inline constexpr int kAccelerator = 1;        // a key of the accelerator table
inline constexpr int kSelChange = 1;          // drop-down list: the user chose another item
inline constexpr int kEditChange = 0x300;     // edit: the user changed the text
inline constexpr int kKillFocus = 0x200;      // edit: the edit lost the focus
inline constexpr int kListItemChanged = -101; // list view: the selected row changed
inline constexpr int kDoubleClick = -3;       // list view: a row was double-clicked
} // namespace Notify

// Device-change event types, with their Windows values.
inline constexpr uint32_t DBT_DEVNODES_CHANGED = 7;
inline constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

struct DeviceChange {
    uint32_t eventType = DBT_DEVNODES_CHANGED;
    std::string internalName; // empty for DBT_DEVNODES_CHANGED
    std::string friendlyName;
};

// A rectangle in dialog units (or pixels where a function says so).
struct ItemRect {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

// Anchors of a control in a resizable dialog: the edges that keep their distance to
// the same edge of the dialog. Left|Top (the default) keeps the control where it is;
// Left|Right grows it with the width, Top|Bottom with the height.
namespace Anchor {
inline constexpr uint32_t kLeft = 1;
inline constexpr uint32_t kTop = 2;
inline constexpr uint32_t kRight = 4;
inline constexpr uint32_t kBottom = 8;
} // namespace Anchor

class Dialog {
public:
    explicit Dialog(int templateId, Dialog* parent = nullptr);
    explicit Dialog(const DialogTemplate& dialogTemplate, Dialog* parent = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Creates the window from the template with the dialog font of the language file
    // (DialogFont.h), calls OnInitDialog and runs it modally over the parent.
    // Returns the EndDialog result, or -1 when the template cannot be found.
    int DoModal();
    // Chooses another template before DoModal (ShowModalTranslated uses it).
    void SetTemplateId(int templateId);
    void EndDialog(int result);
    // In its modal loop and not yet asked to end (EndDialog).
    bool IsModalRunning() const;
    int Result() const;
    // A modal dialog or message box that is not this one (nor one it owns) is open: the
    // user can reach nothing of this dialog. Clicks, keys, accelerators, the close box
    // and the system menu, from the window system or Simulate..., then do nothing.
    bool IsBlockedByModalDialog() const;

    // Creates the window without running it (OnInitDialog is called). A dialog with
    // the DlgStyle::kChild style is then placed by its parent's EmbedChild.
    bool Create();
    // Creates the child dialog (if not yet created) inside this one, over the control
    // frameId (usually a ChildPanel frame), sized to the frame. The child keeps its own
    // handlers; it is destroyed with this dialog's window or by DestroyWindow.
    bool EmbedChild(Dialog& child, int frameId);
    // Closes and destroys the window (OnDestroy runs); the object stays.
    void DestroyWindow();
    bool IsCreated() const;

    int TemplateId() const;
    const DialogTemplate* Template() const;
    Dialog* Parent() const { return m_parent; }
    QWidget* Widget() const; // the dialog's window; nullptr before creation
    QWidget* ItemWidget(int id) const;

    // The dialog's title.
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    // Title and the text of every control, through Translate (Base/Language.h).
    void TranslateWindow();

    // Controls by id. An id that the dialog does not have is ignored (getters give
    // empty, 0, false or -1).
    bool HasItem(int id) const;
    void SetItemText(int id, const std::string& text);
    std::string GetItemText(int id) const;
    void SetItemInt(int id, int64_t value);
    // The control's text as a decimal number; ok (when given) tells whether it was one.
    int64_t GetItemInt(int id, bool* ok = nullptr) const;
    void ShowItem(int id, bool show);
    void EnableItem(int id, bool enable);
    bool IsItemVisible(int id) const; // as the dialog set it, whether or not the window is shown
    bool IsItemEnabled(int id) const;
    void SetFocusItem(int id);
    // Position and size in dialog units of this dialog's font.
    void MoveItem(int id, const ItemRect& rect);
    ItemRect GetItemRect(int id) const;
    ItemRect GetItemRectPixels(int id) const;
    // A fixed-pitch font for the control (listings); face "" picks the system's fixed font.
    void SetItemFixedFont(int id, const std::string& face = {}, int pointSize = 0);
    // Anchors for resizable dialogs (Anchor::...).
    void AnchorItem(int id, uint32_t anchors);
    // Single-line edits: the most characters the user can type (0: no limit), and the
    // flag that the user changed the text. SetItemText clears the flag; typing sets it.
    void LimitItemText(int id, int maxCharacters);
    bool GetItemModify(int id) const;
    void SetItemModify(int id, bool modified);

    // Check boxes and radio buttons.
    void CheckItem(int id, bool checked);
    bool IsItemChecked(int id) const;
    // Checks checkId and clears the other radio buttons with ids firstId..lastId.
    void CheckRadioButton(int firstId, int lastId, int checkId);
    // The checked radio button with an id in firstId..lastId, or 0.
    int GetCheckedRadioButton(int firstId, int lastId) const;

    // Drop-down lists. Indexes start at 0; -1 is "no selection".
    int ComboAddString(int id, const std::string& text); // index of the new item
    void ComboClear(int id);
    int ComboCount(int id) const;
    void ComboSetCurSel(int id, int index);
    int ComboGetCurSel(int id) const;
    std::string ComboGetText(int id, int index) const;
    int ComboFindString(int id, const std::string& text) const; // exact match, or -1
    void ComboSetItemData(int id, int index, int64_t data);
    int64_t ComboGetItemData(int id, int index) const;

    // Report-style list views. Widths in pixels; ListClientWidth gives the width to share.
    void ListInsertColumn(int id, int column, const std::string& title, int widthPixels);
    int ListColumnCount(int id) const;
    int ListClientWidth(int id) const;
    int ListInsertRow(int id, int row, const std::string& text); // row -1 or past the end: append
    void ListSetCell(int id, int row, int column, const std::string& text);
    std::string ListGetCell(int id, int row, int column) const;
    int ListRowCount(int id) const;
    void ListDeleteAllRows(int id);
    void ListSetSelection(int id, int row);
    int ListGetSelection(int id) const; // -1 when none
    void ListSetRowData(int id, int row, int64_t data);
    int64_t ListGetRowData(int id, int row) const;

    // Progress bars.
    void SetProgressRange(int id, int minimum, int maximum);
    void SetProgressPos(int id, int position);
    int GetProgressPos(int id) const;

    // Sliders (horizontal scroll bars). A line moves 1, a page a tenth of the range (at
    // least 1) unless pageStep is given. Moves by the user call OnScroll.
    void SetSliderRange(int id, int minimum, int maximum, int pageStep = 0);
    void SetSliderPos(int id, int position);
    int GetSliderPos(int id) const;

    // Up-down controls. The position is shown in the buddy edit (CtlStyle::kSetBuddyInt,
    // always so here) and read back from it, clamped to the range; the range may hold
    // every unsigned 32-bit count. Moves by the user call OnScroll with the up-down's id
    // and the position, saturated to int; GetUpDownPos has it whole.
    void SetUpDownRange(int id, int64_t minimum, int64_t maximum);
    void SetUpDownPos(int id, int64_t position);
    int64_t GetUpDownPos(int id) const;

    // Pictures and icons.
    void SetItemImage(int id, const QImage& image);
    void SetItemImageResource(int id, int resourceId);
    void SetIcon(int resourceId); // the window icon (large and small)

    // Timers: OnTimer(id) every periodMs until KillTimer. Setting an id again restarts it.
    void SetTimer(int timerId, int periodMs);
    void KillTimer(int timerId);

    // Any thread: run fn on the dialog's thread (queued). Dropped when the dialog object
    // is gone by then. The message form calls OnUserMessage(message, wParam, lParam).
    void PostToDialog(std::function<void()> fn);
    void PostToDialog(int message, int64_t wParam = 0, int64_t lParam = 0);

    // System menu. Qt has no system menu: the items appear in the context menu of the
    // dialog's background (right click), followed by "Close", and call OnSysCommand(id).
    // The items belong to the window: append them in OnInitDialog.
    void AppendSysMenuSeparator();
    void AppendSysMenuItem(int commandId, const std::string& text);
    std::vector<std::pair<int, std::string>> SysMenuItems() const;

    // Accelerators: a key sequence in Qt's portable text form ("F1", "Ctrl+S") that
    // sends OnCommand(commandId, Notify::kAccelerator). The table belongs to the object
    // and may be filled before the window is created; a key added again changes its command.
    void AddAccelerator(const std::string& keySequence, int commandId);

    // Message boxes owned by this dialog (UiServices.h, which defines it).
    int MessageBox(const std::string& text, const std::string& caption = {}, uint32_t type = 0);

    // What the user does, for tests and for the hook of DialogRegistry.h. They act as the
    // user would: SimulateClick on a check box toggles it, on a radio button checks it,
    // then the command goes out; on a disabled or hidden control, or while the dialog is
    // blocked by a modal one (IsBlockedByModalDialog), nothing happens.
    void SimulateClick(int id);
    void SimulateSelect(int id, int index); // drop-down list or list view row
    void SimulateTyping(int id, const std::string& text);
    void SimulateScroll(int id, int64_t position); // slider or up-down
    // "Return", "Escape", or a key sequence of the accelerator table.
    void SimulateKey(const std::string& key);
    void SimulateClose(); // the close box
    // Sends a command as WM_COMMAND would: OnCommand, then OnOK / OnCancel for IDOK / IDCANCEL.
    void SendCommand(int id, int code = Notify::kClicked);
    void SendSysCommand(int commandId) { OnSysCommand(commandId); }
    void SendDeviceChange(const DeviceChange& change) { OnDeviceChange(change); }
    void SendTimer(int timerId) { OnTimer(timerId); }

protected:
    // After the controls are made, before the window is shown.
    virtual bool OnInitDialog() { return true; }
    // Return true when handled; IDOK and IDCANCEL not handled go to OnOK and OnCancel.
    virtual bool OnCommand(int id, int code);
    virtual void OnTimer(int timerId);
    virtual void OnDeviceChange(const DeviceChange& change);
    // Before the window goes away (the end of DoModal, DestroyWindow). A dialog object
    // destroyed with its window still open runs only this base version, since its own
    // part is gone by then: a dialog that must clean up calls DestroyWindow in its
    // destructor.
    virtual void OnDestroy() {}
    virtual void OnSysCommand(int commandId);
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual void OnClose() { SendCommand(IDCANCEL); }
    virtual void OnScroll(int id, int position);
    virtual void OnUserMessage(int message, int64_t wParam, int64_t lParam);
    // The dialog window was resized (resizable dialogs); size in pixels.
    virtual void OnSize(int width, int height);

private:
    friend class DialogWindowLink;
    friend class DialogBuilder;
    struct Impl;

    bool CreateWindowFor(QWidget* parentWidget);
    // Resizable dialogs: the anchored controls follow the window's new size (pixels).
    void ApplyAnchors(const QSize& size);
    void SendScrollFromUser(int id, int64_t position);
    void NotifyFromControl(int id, int code = Notify::kClicked);
    void InstallAccelerator(const QKeySequence& sequence);

    Dialog* m_parent = nullptr;
    std::unique_ptr<Impl> m_impl;
};

// Runs the dialog modally from the template templateId with the dialog font of the
// language file and returns its result (-1 when the template is unknown). Each dialog
// translates its own texts in OnInitDialog (Dialog::TranslateWindow).
int ShowModalTranslated(Dialog& dialog, int templateId);
// Dialog::TranslateWindow as a free function.
void TranslateWindow(Dialog& dialog);
