#pragma once

// The window of a dialog: a QDialog that hands the keys, the close box, the context menu
// (the system menu's items) and resizing to the dialog it belongs to, through the small
// interface below. Private to the dialog layer.

#include <QDialog>

#include <string>
#include <utility>
#include <vector>

// What the window asks of its dialog.
class DialogWindowOwner {
public:
    virtual ~DialogWindowOwner() = default;
    // A modal dialog or message box that is not the dialog's covers it: the window then
    // hands on nothing that the user does.
    virtual bool IsBlocked() const = 0;
    // Enter and Escape as the dialog takes them ("Return", "Escape"), and the commands of
    // QDialog's accept (IDOK) and reject (IDCANCEL).
    virtual void Key(const char* key) = 0;
    virtual void Command(int id) = 0;
    // The close box.
    virtual void Close() = 0;
    // The system menu: whether the window has one, its items (id 0: a separator), and
    // the command of a chosen item.
    virtual bool HasSystemMenu() const = 0;
    virtual std::vector<std::pair<int, std::string>> SystemMenuItems() const = 0;
    virtual void SystemCommand(int id) = 0;
    // The window (a top-level one, or a child inside another dialog) has a new size.
    virtual void Resized(const QSize& size, bool topLevel) = 0;
};

class DialogWindow : public QDialog {
public:
    DialogWindow(DialogWindowOwner& owner, QWidget* parent) : QDialog(parent), m_owner(&owner) {}

    // The window outlives its dialog for a moment (deleteLater): it then forwards nothing.
    void Detach() { m_owner = nullptr; }

    void accept() override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    DialogWindowOwner* m_owner;
};

// The window's place, decided when it is made rather than when it is shown: over the
// middle of its owner's window (on the screen when it has none, or when centred on the
// screen by its style), kept on the screen as far as it fits.
void PlaceWindow(QWidget* window, QWidget* owner, bool onScreen);

// The size a window of the given client size gets on the screen PlaceWindow puts it on:
// the size itself where it fits the screen's available area with its frame, which is the
// rule. A window that does not fit (a large scale factor on a small screen) is given the
// area instead: a resizable one is smaller, its anchors do the rest; a fixed one keeps its
// controls where they are in a scrolled face of the full size, which shows the control
// that takes the focus.
QSize FitWindowToScreen(QWidget* window, QWidget* owner, bool onScreen, const QSize& size, bool resizable);
