/*
 * Builds dialogs from templates on Qt widgets and passes what the user does on to the handlers of
 * the Dialog. CreateWindowFor makes the window, the guard object and the dialog units, in that
 * order, and DialogBuilder then makes one widget for each template entry and records it in the
 * Impl. The item methods look a control up by id in that record, cast its widget to the expected
 * Qt class, and do nothing or return a default when the id or the class does not fit. User input
 * runs from widget signals through NotifyFromControl or SendScrollFromUser, which drop it while
 * another modal dialog covers this one, to SendCommand and the On... handlers. DestroyWindow
 * undoes the window but leaves the Dialog object usable, so the same object can create its window
 * again.
 */
#include "Platform/Ui/Dialog.h"

#include "Platform/Ui/ControlWidgets.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/UiServices.h"
#include "Base/Language.h"
#include "Base/Log.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>

// ---------------------------------------------------------------------------------------
// Process-wide lists: the open dialogs, the custom control factories, the shown hook.

namespace {

// Made at the first call, so it can be used during static initialisation as well. The pointers are
// not owned: CreateWindowFor adds a dialog and DestroyWindow takes it out. There is no lock, so
// the list belongs to the dialog thread.
std::vector<Dialog*>& OpenDialogList()
{
    static std::vector<Dialog*> dialogs;
    return dialogs;
}

// Keyed by the class name that a template's custom control carries. Being built at the first call,
// it accepts registrations made by static objects of other source files, whatever their order of
// construction.
std::map<std::string, CustomControlFactory>& CustomFactories()
{
    static std::map<std::string, CustomControlFactory> factories;
    return factories;
}

// An empty function means that no hook is set; DoModal tests for that before it calls.
DialogShownHook& ShownHook()
{
    static DialogShownHook hook;
    return hook;
}

// Texts are UTF-8 in std::string outside this layer and UTF-16 in QString within it; Q and S are
// the two directions.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}
std::string S(const QString& text)
{
    return text.toStdString();
}

// A 64-bit range value or position saturated to what Qt's int controls take.
int IntRange(int64_t value)
{
    // The 64-bit clamp has to come before the cast: 4294967295 becomes 2147483647 here, while a
    // bare cast would give -1.
    return int(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A static shows '&' as the mnemonic marker and "&&" as one '&'. QLabel without a buddy
// would show them as they are, so they are taken out for display.
QString StripMnemonics(const QString& text);

// Whether the text has a mnemonic: a '&' before another character than '&'.
bool HasMnemonic(const QString& text)
{
    // The bound leaves out the last character, so a '&' at the very end is no mnemonic. "Save &&
    // Close" has none either.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (text[i + 1] != QLatin1Char('&')) {
                return true;
            }
            // Steps over the second half of a "&&" pair. In "&&&x" the pair is skipped and the
            // third '&', which stands before 'x', is found.
            ++i;
        }
    }
    return false;
}

// The text a static label shows: with a buddy, QLabel draws the mnemonic itself.
QString StaticDisplayText(const QLabel* label, const QString& raw, uint32_t style)
{
    // Used whenever a label's text changes later on, so that a label that was given a buddy keeps
    // its underlined letter and one without shows no stray '&'.
    if ((style & CtlStyle::kNoPrefix) || label->buddy()) {
        return raw;
    }
    return StripMnemonics(raw);
}

// "Save && &Close" becomes "Save & Close": the pair gives one '&' and the single marker vanishes.
// A lone '&' at the end is dropped too.
QString StripMnemonics(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

// The system's fixed-pitch font at the given size (the dialog font's size).
// The system's fixed font, or, where the font it names does not come out fixed-pitch
// (some monospace faces do not say so), the first face that does.
QFont FixedFont(int pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // QFontInfo describes the font that is really used after matching, whereas QFont only repeats
    // what was asked for.
    if (!QFontInfo(font).fixedPitch()) {
        QStringList families = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                QStringLiteral("Noto Mono"), QStringLiteral("Courier New"),
                                QStringLiteral("Nimbus Mono PS"), QStringLiteral("FreeMono")};
        // The installed families come after the preferred names, so they are tried only when none
        // of those fits. If no family passes, the system's font stays in use.
        families += QFontDatabase::families();
        for (const QString& family : families) {
            QFont candidate(family);
            const QFontInfo info(candidate);
            // Qt quietly puts another font in place of a family that is not installed. Comparing
            // the names keeps such a substitute from passing under the name of the candidate.
            if (info.fixedPitch() && info.family() == family) {
                font = candidate;
                break;
            }
        }
    }
    // Zero or less leaves the size as it is. That covers fonts sized in pixels, whose pointSize()
    // is -1, and SetItemFixedFont, which passes 0 and sets the size itself.
    if (pointSize > 0) {
        font.setPointSize(pointSize);
    }
    return font;
}

// Draws the grid of a list view with grid lines: a line below and right of every cell.
class GridLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The cell is painted first and the lines go over it, since the background of a selected row
    // would otherwise cover them.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        // The painter is shared with the cells drawn after this one, so the changed pen must not
        // stay behind.
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        // The bottom and right of a QRect are its last pixels inside, so the lines stay within the
        // cell and neighbours do not draw theirs twice.
        const QRect r = option.rect;
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }
};

// Tells when its widget loses the keyboard focus.
class FocusOutFilter : public QObject {
public:
    // The parent only decides how long the filter lives; whoever makes it must also install it on
    // the widget to be watched.
    FocusOutFilter(QObject* parent, std::function<void()> onFocusOut)
        : QObject(parent), m_onFocusOut(std::move(onFocusOut))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut && m_onFocusOut) {
            m_onFocusOut();
        }
        // The base class answers false, so the event still reaches the widget: the filter listens
        // and holds nothing back.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onFocusOut;
};

// The kinds for which MakeWidget makes a QAbstractButton. SimulateClick casts without a further
// check on the strength of this list, so a kind added here must be built as a button.
bool IsButtonKind(ControlKind kind)
{
    return kind == ControlKind::PushButton || kind == ControlKind::DefPushButton ||
           kind == ControlKind::CheckBox || kind == ControlKind::PushLikeCheckBox ||
           kind == ControlKind::RadioButton;
}

} // namespace

// A second registration under the same name replaces the first. The factory is looked up while a
// window is being built, so it has to be registered before a dialog that uses the class is
// created.
void RegisterCustomControl(const std::string& className, CustomControlFactory factory)
{
    CustomFactories()[className] = std::move(factory);
}

// Gives a copy, so a caller can go through it while handlers open and close dialogs. Its pointers
// may go stale meanwhile, which is why PostDeviceChange looks each one up again before using it.
std::vector<Dialog*> OpenDialogs()
{
    return OpenDialogList();
}

// There is one hook for the whole process; a null function takes it away.
void SetDialogShownHook(DialogShownHook hook)
{
    ShownHook() = std::move(hook);
}

ScopedDialogShownHook::ScopedDialogShownHook(DialogShownHook hook)
{
    SetDialogShownHook(std::move(hook));
}
ScopedDialogShownHook::~ScopedDialogShownHook()
{
    // Clears the hook and does not bring back one that was set earlier, so these scopes are not
    // meant to be nested.
    SetDialogShownHook(nullptr);
}

// The window's place, decided when it is made rather than when it is shown: over the
// middle of its owner's window (on the screen when it has none, or when centred on the
// screen by its style). A message box that a dialog opens in OnInitDialog is then
// centred on where the dialog will appear, not on a window still at the top left.
static void PlaceWindow(QWidget* window, QWidget* owner, bool onScreen)
{
    // The owner may be a widget inside a window, so its top-level window is taken for the
    // centring. Null from here on means centring on the primary screen.
    QWidget* ownerWindow = owner && !onScreen ? owner->window() : nullptr;
    QScreen* screen = ownerWindow ? ownerWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QPoint centre = ownerWindow ? ownerWindow->frameGeometry().center() : screen->availableGeometry().center();
    QRect frame(QPoint(0, 0), window->frameGeometry().size());
    frame.moveCenter(centre);
    // Kept on the screen, as far as it fits.
    const QRect area = screen->availableGeometry();
    // The outer max lets the left edge win when the window is too wide. On an area from 0 to 1919
    // a frame of 400 may start at 1520 at most, so 1700 becomes 1520; a frame of 2000 gives a
    // limit of -80 and ends at 0. The vertical direction works alike, which keeps the title bar in
    // reach.
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
    window->move(frame.topLeft());
}

// ---------------------------------------------------------------------------------------
// The window of a dialog: forwards keys, close, context menu and resizing to the Dialog.

class DialogWindow : public QDialog {
public:
    DialogWindow(Dialog& owner, QWidget* parent) : QDialog(parent), m_owner(&owner) {}

    // The window outlives its dialog for a moment (deleteLater): it then forwards nothing.
    void Detach() { m_owner = nullptr; }

    // QDialog's own version would close the window. Here it is turned into the OK command, and the
    // dialog decides whether to end.
    void accept() override
    {
        if (m_owner && !m_owner->IsBlockedByModalDialog()) {
            m_owner->SendCommand(IDOK);
        }
    }
    // Like accept: the request becomes the Cancel command and the window stays open until
    // EndDialog is called. EndDialog uses done(), which does not come back through here.
    void reject() override
    {
        if (m_owner && !m_owner->IsBlockedByModalDialog()) {
            m_owner->SendCommand(IDCANCEL);
        }
    }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override
    {
        // The close box: the dialog decides; it ends only through EndDialog.
        event->ignore();
        if (m_owner && !m_owner->IsBlockedByModalDialog()) {
            m_owner->OnClose();
        }
    }
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Null after Detach. Events can still arrive until the window is really deleted, so the
    // handlers test this pointer before they use it.
    Dialog* m_owner;
};

// ---------------------------------------------------------------------------------------

struct ControlState {
    ControlTemplate tmpl;      // the template entry (text and rect follow the dialog's changes)
    QWidget* widget = nullptr; // the control's widget
    QString text;              // raw text of buttons, statics and group boxes ('&' kept)
    ItemRect rect;             // dialog units
    QRect basePixels;          // geometry when the dialog had its base size (anchoring)
    // The default keeps the control at its place and size when the window is resized.
    uint32_t anchors = Anchor::kLeft | Anchor::kTop;
    // Set for radio buttons and null for other kinds. It is shared by the buttons of one group and
    // belongs to the window.
    QButtonGroup* radioGroup = nullptr;
    int pageStep = 0;
};

// Holds what belongs to the Dialog object as well as what belongs to its current window.
// DestroyWindow empties the controls, ids, timers and system-menu items; the template, the
// accelerators and the embedding links stay for the next window.
struct Dialog::Impl {
    // Not owned. Either given to the constructor or looked up by Template() at its first use.
    const DialogTemplate* tmpl = nullptr;
    int templateId = 0;
    // Becomes null by itself when Qt deletes the window together with its parent, so IsCreated
    // stays right in that case too.
    QPointer<DialogWindow> window;
    QObject* guard = nullptr;         // context of every connection to the window; gone with the window
    std::unique_ptr<QObject> context; // receiver of posted calls; lives with the object
    // In template order. The entries are held by value, so a pointer from Find holds only until
    // the vector grows while building or is cleared by DestroyWindow.
    std::vector<ControlState> controls;
    // Maps an id to an index into controls, not to a pointer, because the vector moves its entries
    // as it grows.
    std::map<int, size_t> byId;
    DialogUnitBase units;
    QSize baseSize;
    // These timers have no Qt parent: KillTimer and DestroyWindow are the places that dispose of
    // them.
    std::map<int, QTimer*> timers;
    std::vector<std::pair<int, std::string>> sysMenu; // id 0: separator
    std::vector<std::pair<QKeySequence, int>> accelerators;
    std::vector<Dialog*> children; // embedded child dialogs
    Dialog* embeddedIn = nullptr;
    // The command that Enter sends: the id of the template's default push button, or IDOK when it
    // has none.
    int defaultId = IDOK;
    int result = 0;
    // True while DoModal is inside its event loop; EndDialog needs it to know whether there is a
    // loop to leave.
    bool running = false;
    // Set by EndDialog even before the modal loop has begun, so that DoModal can tell that
    // OnInitDialog already ended the dialog.
    bool ended = false;
    bool settingValue = false; // suppresses user notifications while the program sets a value

    // IDC_STATIC is shared by the controls that nobody addresses, so it finds nothing. Callers
    // must be ready for null, which also stands for an unknown id and for a dialog without a
    // window.
    ControlState* Find(int id)
    {
        if (id == IDC_STATIC) {
            return nullptr;
        }
        auto it = byId.find(id);
        return it == byId.end() ? nullptr : &controls[it->second];
    }
};

void DialogWindow::keyPressEvent(QKeyEvent* event)
{
    if (!m_owner || !isWindow()) {
        // An embedded child dialog leaves Enter and Escape to the dialog around it.
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The Enter key of the number pad carries KeypadModifier. Enter together with Ctrl, Shift
        // or Alt is left to the normal handling.
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            // A push button with the focus is the default button for the moment.
            auto* focused = qobject_cast<QPushButton*>(focusWidget());
            // Checkable buttons are left out: Enter on a push-like check box goes to the default
            // button and does not toggle the box.
            if (focused && !focused->isCheckable() && focused->isVisible() && focused->isEnabled()) {
                // The click runs through the button's signal to NotifyFromControl, where the check
                // for a covering modal dialog is made.
                focused->click();
            } else {
                // SimulateKey picks the default button and refuses when it is hidden or disabled,
                // so real and simulated keys share one path.
                m_owner->SimulateKey("Return");
            }
            return;
        }
        break;
    case Qt::Key_Escape:
        if (event->modifiers() == Qt::NoModifier) {
            m_owner->SimulateKey("Escape");
            return;
        }
        break;
    default:
        break;
    }
    // Goes to QWidget and passes over QDialog, whose own handling of Enter and Escape would press
    // buttons or reject the dialog a second way.
    QWidget::keyPressEvent(event);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event)
{
    // Qt cannot add items to the window manager's menu: the dialog's own system-menu
    // items are offered here, with Close last.
    if (!m_owner || !isWindow() || m_owner->IsBlockedByModalDialog()) {
        // An ignored event travels on to the parent widget, so a right click in an embedded child
        // can open the menu of the dialog around it.
        event->ignore();
        return;
    }
    const auto items = m_owner->SysMenuItems();
    // A dialog without a system menu in its style and without items of its own offers no menu at
    // all.
    if (!(m_owner->Template() && (m_owner->Template()->style & DlgStyle::kSysMenu)) && items.empty()) {
        return;
    }
    QMenu menu(this);
    // Remembers which action stands for which command. Separators are not entered, as they cannot
    // be chosen.
    std::vector<std::pair<QAction*, int>> actions;
    for (const auto& [id, text] : items) {
        if (id == 0) {
            menu.addSeparator();
        } else {
            actions.emplace_back(menu.addAction(StripMnemonics(Q(text))), id);
        }
    }
    if (!items.empty()) {
        menu.addSeparator();
    }
    actions.emplace_back(menu.addAction(QStringLiteral("Close")), SC_CLOSE);
    // Runs an event loop of its own until the menu closes. The result is null when the user
    // dismisses the menu, and then it equals none of the actions.
    QAction* chosen = menu.exec(event->globalPos());
    for (const auto& [action, id] : actions) {
        // The owner is tested at this point because the dialog may have gone, and detached this
        // window, while the menu was open.
        if (action == chosen && m_owner) {
            m_owner->SendSysCommand(id);
        }
    }
}

void DialogWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (!m_owner) {
        return;
    }
    Dialog::Impl& impl = *m_owner->m_impl;
    // The controls are laid out afresh only in a resizable window of its own, and only once its
    // base size is known. Embedded children keep the places from their template.
    if (impl.baseSize.isValid() && (windowFlags() & Qt::Window) && impl.tmpl &&
        (impl.tmpl->style & DlgStyle::kResizable)) {
        // Growth is measured from the base size and applied to the base geometry, not to the
        // current one, so repeated resizing adds up no errors and going back to the base size
        // restores the layout exactly.
        const int dw = width() - impl.baseSize.width();
        const int dh = height() - impl.baseSize.height();
        for (ControlState& control : impl.controls) {
            QRect r = control.basePixels;
            // With a base width of 300 and a present width of 360, dw is 60. A control at x 200
            // and 80 wide moves to x 260 when anchored right only, and grows to 140 when anchored
            // left and right.
            if (control.anchors & Anchor::kRight) {
                if (control.anchors & Anchor::kLeft) {
                    r.setWidth(r.width() + dw);
                } else {
                    r.translate(dw, 0);
                }
            }
            if (control.anchors & Anchor::kBottom) {
                if (control.anchors & Anchor::kTop) {
                    r.setHeight(r.height() + dh);
                } else {
                    r.translate(0, dh);
                }
            }
            control.widget->setGeometry(r);
        }
    }
    // Told in pixels and after the controls have moved, so a handler that places items itself has
    // the last word. It is called for fixed and embedded dialogs too.
    m_owner->OnSize(width(), height());
}

// ---------------------------------------------------------------------------------------
// Building the controls of a template.

class DialogBuilder {
public:
    // Copies the guard pointer, so the guard must exist before the builder does; connections made
    // to a null context would not be cut with the window.
    DialogBuilder(Dialog& dialog, QWidget* window)
        : m_dialog(dialog), m_impl(*dialog.m_impl), m_window(window), m_guard(dialog.m_impl->guard)
    {
    }

    // Goes through the entries strictly in template order, which carries meaning: it decides which
    // radio buttons belong together, which edit an up-down serves, which control a label points to
    // and how Tab moves.
    void Build(const DialogTemplate& tmpl)
    {
        ControlKind previousKind = ControlKind::Static;
        bool first = true;
        for (const ControlTemplate& control : tmpl.controls) {
            ControlState state;
            state.tmpl = control;
            state.text = Q(control.text);
            state.rect = {control.x, control.y, control.cx, control.cy};
            // A run of radio buttons ends at any other kind of control or at the group style.
            // Radio, radio, static, radio therefore gives two groups.
            const bool newGroup =
                (control.style & CtlStyle::kGroup) || first || previousKind != ControlKind::RadioButton;
            // Must come before Place, as an up-down attached to an edit changes its own rectangle
            // while it is made.
            state.widget = MakeWidget(state, newGroup);
            previousKind = control.kind;
            first = false;
            Place(state);
            // Taken after placing, so it holds the adjusted pixel geometry that anchoring starts
            // from.
            state.basePixels = state.widget->geometry();
            state.widget->setVisible(control.visible);
            state.widget->setEnabled(control.enabled);
            // When several entries are default push buttons, the last one with a real id gets the
            // Enter key.
            if (control.kind == ControlKind::DefPushButton && control.id != IDC_STATIC) {
                m_impl.defaultId = control.id;
            }
            m_impl.controls.push_back(std::move(state));
            // With a repeated id the first control keeps it. Later ones are still shown, laid out
            // and translated, but the item methods do not reach them.
            if (control.id != IDC_STATIC && !m_impl.byId.count(control.id)) {
                m_impl.byId[control.id] = m_impl.controls.size() - 1;
            }
        }
        // Waits until all widgets exist, because a label usually comes before the control it
        // names.
        SetLabelBuddies();
    }

    // The mnemonic of a static label moves the focus to the next control in template
    // order that takes the focus, as Alt plus the letter does in any dialog.
    void SetLabelBuddies()
    {
        auto& controls = m_impl.controls;
        for (size_t i = 0; i < controls.size(); ++i) {
            ControlState& label = controls[i];
            if (label.tmpl.kind != ControlKind::Static || (label.tmpl.style & CtlStyle::kNoPrefix) ||
                !HasMnemonic(label.text)) {
                continue;
            }
            // Kinds that take no focus, such as other labels and group boxes, are passed over. If
            // nothing suitable follows, the label keeps the text without markers that MakeStatic
            // gave it.
            for (size_t j = i + 1; j < controls.size(); ++j) {
                if (TakesFocus(controls[j].tmpl.kind)) {
                    auto* widget = static_cast<QLabel*>(label.widget);
                    widget->setBuddy(controls[j].widget);
                    // MakeStatic had taken the markers out. Now that there is a buddy, QLabel
                    // reads the '&' itself, so the raw text goes back in.
                    widget->setText(label.text);
                    break;
                }
            }
        }
    }

    // Judged by kind alone: a disabled or read-only control still counts as the target of a label.
    static bool TakesFocus(ControlKind kind)
    {
        switch (kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::CheckBox:
        case ControlKind::PushLikeCheckBox:
        case ControlKind::RadioButton:
        case ControlKind::Edit:
        case ControlKind::DropDownList:
        case ControlKind::ListView:
        case ControlKind::Slider:
        case ControlKind::Custom:
            return true;
        default:
            return false;
        }
    }

    // Turns the rectangle from dialog units into pixels and corrects it for kinds whose template
    // size does not fit the widget. It runs a second time for an edit that an up-down has
    // narrowed.
    void Place(ControlState& state)
    {
        const DialogUnitBase& u = m_impl.units;
        QRect r(u.XToPixels(state.rect.x), u.YToPixels(state.rect.y), u.XToPixels(state.rect.cx),
                u.YToPixels(state.rect.cy));
        switch (state.tmpl.kind) {
        case ControlKind::DropDownList:
            // The template height includes the dropped list; the closed box is one line.
            r.setHeight(std::min(r.height(), state.widget->sizeHint().height()));
            break;
        case ControlKind::HorizontalLine:
            r.setHeight(std::max(r.height(), 2));
            // A sunken line is made of a dark and a light row, so it needs two pixels to show.
            break;
        case ControlKind::Icon:
            if (r.width() < 32 || r.height() < 32) {
                // Being too small in one direction is enough to set both, so an icon is not cut
                // off and stays square.
                r.setSize(QSize(32, 32));
            }
            break;
        default:
            break;
        }
        state.widget->setGeometry(r);
    }

private:
    QWidget* MakeWidget(ControlState& state, bool newRadioGroup);
    QWidget* MakeEdit(ControlState& state);
    QWidget* MakeStatic(ControlState& state);
    QWidget* MakeListView(ControlState& state);
    QWidget* MakeImage(ControlState& state);

    Dialog& m_dialog;
    Dialog::Impl& m_impl;
    QWidget* m_window;
    QObject* m_guard;
    QButtonGroup* m_radioGroup = nullptr;
};

// Signals get the guard as their context, so deleting it cuts them. The lambdas take the dialog
// and the id but no pointer to the state: that is a local of Build and is moved into the vector
// afterwards.
QWidget* DialogBuilder::MakeWidget(ControlState& state, bool newRadioGroup)
{
    const ControlTemplate& c = state.tmpl;
    const int id = c.id;
    Dialog* dialog = &m_dialog;
    switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* button = new QPushButton(state.text, m_window);
        // Enter is the dialog's business (DialogWindow::keyPressEvent): Qt must not pick
        // a default button of its own.
        button->setAutoDefault(false);
        // Affects the look only, since Enter is routed by defaultId.
        button->setDefault(c.kind == ControlKind::DefPushButton);
        QObject::connect(button, &QPushButton::clicked, m_guard,
                         [dialog, id] { dialog->NotifyFromControl(id); });
        return button;
    }
    case ControlKind::CheckBox: {
        auto* box = new QCheckBox(state.text, m_window);
        // clicked comes from the user or from click(), not from setChecked, so CheckItem notifies
        // nobody without needing settingValue.
        QObject::connect(box, &QCheckBox::clicked, m_guard, [dialog, id] { dialog->NotifyFromControl(id); });
        return box;
    }
    case ControlKind::PushLikeCheckBox: {
        auto* button = new QPushButton(state.text, m_window);
        button->setCheckable(true);
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, m_guard,
                         [dialog, id] { dialog->NotifyFromControl(id); });
        return button;
    }
    case ControlKind::RadioButton: {
        auto* radio = new QRadioButton(state.text, m_window);
        // Qt would otherwise treat all radio buttons with the same parent as one group, and they
        // all have the window as parent here.
        radio->setAutoExclusive(false);
        if (newRadioGroup || !m_radioGroup) {
            // A child of the window, so it goes away with it. It stays the current group for the
            // radio buttons that follow directly.
            m_radioGroup = new QButtonGroup(m_window);
            m_radioGroup->setExclusive(true);
        }
        m_radioGroup->addButton(radio);
        state.radioGroup = m_radioGroup;
        QObject::connect(radio, &QRadioButton::clicked, m_guard,
                         [dialog, id] { dialog->NotifyFromControl(id); });
        return radio;
    }
    case ControlKind::Edit:
        return MakeEdit(state);
    case ControlKind::Static:
        return MakeStatic(state);
    case ControlKind::GroupBox: {
        auto* box = new QGroupBox(state.text, m_window);
        // The box is a sibling of the controls it frames, not their parent. Without this it could
        // catch clicks meant for a control lying under it.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        return box;
    }
    case ControlKind::HorizontalLine: {
        auto* line = new QFrame(m_window);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    }
    case ControlKind::DropDownList: {
        auto* combo = new QComboBox(m_window);
        combo->setEditable(false);
        // activated is sent for a choice by the user only, so ComboSetCurSel stays silent and
        // SimulateSelect has to send the command itself.
        QObject::connect(combo, &QComboBox::activated, m_guard,
                         [dialog, id](int) { dialog->NotifyFromControl(id, Notify::kSelChange); });
        return combo;
    }
    case ControlKind::ListView:
        return MakeListView(state);
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(m_window);
        bar->setTextVisible(false);
        bar->setRange(IntRange(c.minimum), IntRange(c.maximum));
        // Qt starts a progress bar in a reset state below its minimum; this puts it on the range
        // from the beginning.
        bar->setValue(IntRange(c.minimum));
        return bar;
    }
    case ControlKind::UpDown: {
        auto* upDown = new UpDownWidget(m_window);
        upDown->SetThousands(!(c.style & CtlStyle::kNoThousands));
        upDown->SetRange(c.minimum, c.maximum);
        // The buddy is the control created right before it, when that is an edit.
        if (!m_impl.controls.empty() && m_impl.controls.back().tmpl.kind == ControlKind::Edit) {
            ControlState& buddy = m_impl.controls.back();
            // A multi-line edit is a QPlainTextEdit, for which the cast gives null.
            upDown->SetBuddy(qobject_cast<QLineEdit*>(buddy.widget));
            if (c.style & CtlStyle::kRight) {
                // Attached to the buddy's right edge, inside its rectangle.
                const int width = std::max(c.cx, 9);
                // With a buddy at x 10 and 50 wide and a template width of 0, the width becomes 9:
                // the up-down lies at x 51 and the edit shrinks to 41, so together they fill the
                // old rectangle.
                state.rect = {buddy.rect.x + buddy.rect.cx - width, buddy.rect.y, width, buddy.rect.cy};
                buddy.rect.cx -= width;
                Place(buddy);
                // The edit was placed and measured before the up-down came. Its base geometry has
                // to follow, or the first resize would widen it again under the arrows.
                buddy.basePixels = buddy.widget->geometry();
            }
        }
        upDown->onUserMove = [dialog, id](int64_t position) { dialog->SendScrollFromUser(id, position); };
        return upDown;
    }
    case ControlKind::Slider: {
        auto* bar = new SliderBar(m_window);
        bar->setRange(IntRange(c.minimum), IntRange(c.maximum));
        bar->setSingleStep(1);
        // A tenth of the range, but at least 1: a range of 0 to 255 gives 25, while 0 to 5 would
        // give 0 and is raised to 1.
        bar->setPageStep(std::max(1, (bar->maximum() - bar->minimum()) / 10));
        Dialog::Impl* impl = &m_impl;
        // Connected after the range is set, so setting up the bar sends nothing. valueChanged also
        // comes from changes by the program, which is what settingValue sorts out here.
        QObject::connect(bar, &QScrollBar::valueChanged, m_guard, [dialog, impl, id](int value) {
            if (!impl->settingValue) {
                dialog->SendScrollFromUser(id, value);
            }
        });
        return bar;
    }
    case ControlKind::Picture:
    case ControlKind::Icon:
        return MakeImage(state);
    case ControlKind::ChildPanel: {
        // Just marks a place: EmbedChild reads its position and size and lays the child dialog
        // over it.
        auto* frame = new QFrame(m_window);
        frame->setFrameShape(QFrame::NoFrame);
        return frame;
    }
    case ControlKind::Custom: {
        auto it = CustomFactories().find(c.customClass);
        if (it != CustomFactories().end() && it->second) {
            // A factory may decline by returning null; the control then gets the boxed frame
            // below, as it does when no factory is registered.
            if (QWidget* widget = it->second(m_window, c)) {
                widget->setParent(m_window);
                return widget;
            }
        }
        LogPrintf("no custom control \"%s\" for control %d\n", c.customClass.c_str(), id);
        // An empty box keeps the control's id and place in the layout, so the rest of the dialog
        // works as usual.
        auto* frame = new QFrame(m_window);
        frame->setFrameShape(QFrame::Box);
        return frame;
    }
    }
    // Reached for a kind the switch does not handle. Build uses the widget at once, so something
    // must be returned.
    return new QWidget(m_window);
}

QWidget* DialogBuilder::MakeEdit(ControlState& state)
{
    const ControlTemplate& c = state.tmpl;
    const int id = c.id;
    Dialog* dialog = &m_dialog;
    Dialog::Impl* impl = &m_impl;
    // The two forms are different Qt classes: QPlainTextEdit here, QLineEdit below. Code that
    // handles edits has to ask for both.
    if (c.style & CtlStyle::kMultiLine) {
        auto* edit = new QPlainTextEdit(m_window);
        edit->setPlainText(state.text);
        edit->setReadOnly(c.style & CtlStyle::kReadOnly);
        edit->setVerticalScrollBarPolicy((c.style & CtlStyle::kVScroll) ? Qt::ScrollBarAlwaysOn
                                                                        : Qt::ScrollBarAsNeeded);
        // The style for horizontal scrolling means that long lines run on; without it the text
        // wraps at the edge of the widget.
        edit->setLineWrapMode((c.style & CtlStyle::kAutoHScroll) ? QPlainTextEdit::NoWrap
                                                                 : QPlainTextEdit::WidgetWidth);
        // textChanged also fires for text set by the program, unlike textEdited of the single-line
        // edit, hence the test of settingValue. The starting text was set before this connection
        // and sends nothing.
        QObject::connect(edit, &QPlainTextEdit::textChanged, m_guard, [dialog, impl, id] {
            if (!impl->settingValue) {
                dialog->NotifyFromControl(id, Notify::kEditChange);
            }
        });
        if (c.style & CtlStyle::kFixedFont) {
            edit->setFont(FixedFont(m_window->font().pointSize()));
        }
        if (!(c.style & CtlStyle::kBorder)) {
            edit->setFrameShape(QFrame::NoFrame);
        }
        return edit;
    }
    auto* edit = new QLineEdit(state.text, m_window);
    edit->setReadOnly(c.style & CtlStyle::kReadOnly);
    // An edit is framed only when its template asks for a border.
    edit->setFrame(c.style & CtlStyle::kBorder);
    if (c.style & CtlStyle::kPassword) {
        edit->setEchoMode(QLineEdit::Password);
    }
    if (c.style & CtlStyle::kNumber) {
        // The pattern also matches an empty text, so the user can clear the field. No sign is
        // accepted.
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    }
    if (c.style & CtlStyle::kRight) {
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    } else if (c.style & CtlStyle::kCenter) {
        edit->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    }
    if (c.style & CtlStyle::kReadOnly) {
        // Read-only edits sit on the dialog's face colour, as the user knows them.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
    }
    if (c.style & CtlStyle::kFixedFont) {
        edit->setFont(FixedFont(m_window->font().pointSize()));
    }
    // textEdited is sent for the user's edits and not for setText, so no test of settingValue is
    // needed here.
    QObject::connect(edit, &QLineEdit::textEdited, m_guard,
                     [dialog, id](const QString&) { dialog->NotifyFromControl(id, Notify::kEditChange); });
    // The filter lives as long as the edit, which may outlive the dialog object: it
    // calls the dialog only while the dialog's guard exists.
    QPointer<QObject> guard = m_guard;
    // The edit owns the filter. NotifyFromControl lets this notification through even while a
    // modal dialog covers the window.
    edit->installEventFilter(new FocusOutFilter(edit, [dialog, id, guard] {
        if (guard)
            dialog->NotifyFromControl(id, Notify::kKillFocus);
    }));
    return edit;
}

// The label keeps its raw text in the state and shows a version without markers. At this moment it
// has no buddy; SetLabelBuddies may give it one later.
QWidget* DialogBuilder::MakeStatic(ControlState& state)
{
    const ControlTemplate& c = state.tmpl;
    auto* label = new QLabel(m_window);
    // Otherwise QLabel could take text that looks like markup for rich text and change how it
    // shows.
    label->setTextFormat(Qt::PlainText);
    label->setText((c.style & CtlStyle::kNoPrefix) ? state.text : StripMnemonics(state.text));
    label->setWordWrap(true);
    Qt::Alignment horizontal = Qt::AlignLeft;
    // Centring wins when both styles are set; in the same way a sunken frame wins over a plain
    // border below.
    if (c.style & CtlStyle::kCenter) {
        horizontal = Qt::AlignHCenter;
    } else if (c.style & CtlStyle::kRight) {
        horizontal = Qt::AlignRight;
    }
    label->setAlignment(horizontal | Qt::AlignTop);
    if (c.style & CtlStyle::kSunken) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    } else if (c.style & CtlStyle::kBorder) {
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
    }
    return label;
}

// Makes a flat table out of a tree widget: the rows are top-level items and one whole row is
// selected at a time.
QWidget* DialogBuilder::MakeListView(ControlState& state)
{
    const ControlTemplate& c = state.tmpl;
    const int id = c.id;
    Dialog* dialog = &m_dialog;
    auto* list = new QTreeWidget(m_window);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionsMovable(false);
    // A template without columns leaves the list empty for ListInsertColumn to fill.
    list->setColumnCount(0);
    if (c.style & CtlStyle::kFixedFont) {
        list->setFont(FixedFont(m_window->font().pointSize()));
    }
    if (c.style & CtlStyle::kGridLines) {
        list->setItemDelegate(new GridLineDelegate(list));
    }
    QStringList titles;
    for (const ListColumn& column : c.columns) {
        titles << Q(column.title);
    }
    if (!titles.isEmpty()) {
        list->setHeaderLabels(titles);
        // Worked out from the template's width, because the widget itself is placed only after
        // this method returns.
        const int client = m_impl.units.XToPixels(c.cx) - 2 * list->frameWidth();
        int used = 0;
        for (size_t i = 0; i < c.columns.size(); ++i) {
            // A column without a width of its own takes what the ones before it have left, but at
            // least 20 pixels. In a client width of 300, a first column of 100 leaves 200 for such
            // a second one.
            const int width = c.columns[i].width > 0 ? m_impl.units.XToPixels(c.columns[i].width)
                                                     : std::max(20, client - used);
            list->setColumnWidth(static_cast<int>(i), width);
            used += width;
        }
    }
    // Sent for selections made by the program as well, as settingValue is not consulted here.
    // SimulateSelect relies on it.
    QObject::connect(list, &QTreeWidget::itemSelectionChanged, m_guard,
                     [dialog, id] { dialog->NotifyFromControl(id, Notify::kListItemChanged); });
    QObject::connect(list, &QTreeWidget::itemDoubleClicked, m_guard, [dialog, id](QTreeWidgetItem*, int) {
        dialog->NotifyFromControl(id, Notify::kDoubleClick);
    });
    return list;
}

QWidget* DialogBuilder::MakeImage(ControlState& state)
{
    const ControlTemplate& c = state.tmpl;
    auto* label = new QLabel(m_window);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A resource id goes first; without one the entry's text is taken as the path of the image
    // file.
    std::string path = c.resourceId != 0 ? FindImageResource(c.resourceId) : c.text;
    QPixmap pixmap;
    if (!path.empty()) {
        pixmap.load(Q(path));
    }
    // An icon whose image cannot be loaded shows the style's computer symbol. A picture gets an
    // empty sunken frame, which SetItemImage removes later.
    if (pixmap.isNull() && c.kind == ControlKind::Icon) {
        pixmap = m_window->style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32);
    }
    if (!pixmap.isNull()) {
        label->setPixmap(pixmap);
    } else {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }
    // The text may have been a file path; cleared, it does not come back as a caption from
    // GetItemText.
    state.text.clear();
    return label;
}

// ---------------------------------------------------------------------------------------
// Dialog

Dialog::Dialog(int templateId, Dialog* parent) : m_parent(parent), m_impl(std::make_unique<Impl>())
{
    m_impl->templateId = templateId;
    // Belongs to the thread that constructs the dialog, and posted calls run on that thread. A
    // dialog should therefore be constructed on the dialog thread.
    m_impl->context = std::make_unique<QObject>();
}

Dialog::Dialog(const DialogTemplate& dialogTemplate, Dialog* parent) : Dialog(dialogTemplate.id, parent)
{
    // Only the address is kept, so the template has to outlive the dialog.
    m_impl->tmpl = &dialogTemplate;
}

// Cuts the links in both directions: the surrounding dialog forgets this one, and embedded
// children no longer point back to it. Calls still waiting in the queue are dropped along with the
// context object.
Dialog::~Dialog()
{
    DestroyWindow();
    if (m_impl->embeddedIn) {
        auto& siblings = m_impl->embeddedIn->m_impl->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    for (Dialog* child : m_impl->children) {
        child->m_impl->embeddedIn = nullptr;
    }
}

void Dialog::SetTemplateId(int templateId)
{
    // Naming the same id again keeps the template at hand, which may be one that was passed to the
    // constructor. A new id takes effect when the window is next created; an existing window stays
    // as it is.
    if (m_impl->templateId != templateId || !m_impl->tmpl) {
        m_impl->templateId = templateId;
        m_impl->tmpl = nullptr;
    }
}

int Dialog::TemplateId() const
{
    return m_impl->templateId;
}

// Looks the template up at first use and keeps it. A failed search is not remembered, so the next
// call tries again.
const DialogTemplate* Dialog::Template() const
{
    if (!m_impl->tmpl) {
        m_impl->tmpl = FindDialogTemplate(m_impl->templateId);
    }
    return m_impl->tmpl;
}

QWidget* Dialog::Widget() const
{
    return m_impl->window.data();
}

// Null for an unknown id, for IDC_STATIC and while there is no window. The widget belongs to the
// window, so callers should not keep the pointer beyond it.
QWidget* Dialog::ItemWidget(int id) const
{
    ControlState* control = m_impl->Find(id);
    return control ? control->widget : nullptr;
}

bool Dialog::IsCreated() const
{
    return !m_impl->window.isNull();
}
bool Dialog::IsModalRunning() const
{
    // Turns false as soon as EndDialog is called, even though exec() has not yet returned.
    return m_impl->running && !m_impl->ended;
}
int Dialog::Result() const
{
    return m_impl->result;
}

// Makes the window without showing it itself. When the parent dialog has no window yet, the new
// one gets no owner.
bool Dialog::Create()
{
    if (IsCreated()) {
        return true;
    }
    return CreateWindowFor(m_parent ? m_parent->Widget() : nullptr);
}

// Builds the window in an order that later steps depend on: the guard before any connection, the
// font before the units, the units before the controls, and everything before OnInitDialog, which
// may use every item.
bool Dialog::CreateWindowFor(QWidget* parentWidget)
{
    const DialogTemplate* tmpl = Template();
    if (!tmpl) {
        LogPrintf("dialog template %d not found\n", m_impl->templateId);
        return false;
    }
    // Qt needs its application object before the first widget is made.
    EnsureUiApplication();
    Impl& impl = *m_impl;
    // Clears what an earlier window may have left, including the result and the ended mark, so the
    // object can run again.
    impl.controls.clear();
    impl.byId.clear();
    impl.defaultId = IDOK;
    impl.ended = false;
    impl.result = 0;

    auto* window = new DialogWindow(*this, parentWidget);
    impl.window = window;
    // Usually null here. If Qt deleted the last window along with its parent, DestroyWindow had
    // nothing to do and the old guard is still there, with connections to be cut.
    delete impl.guard;
    impl.guard = new QObject();
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    const QFont font = MakeDialogFont(CurrentDialogFontSpec());
    window->setFont(font);
    // Dialog units follow from the size of the font's characters, so every pixel size below
    // depends on this line.
    impl.units = DialogUnitsOf(font);

    const bool child = tmpl->style & DlgStyle::kChild;
    if (child) {
        window->setWindowFlags(Qt::Widget);
    } else {
        // CustomizeWindowHint switches off Qt's default decorations, so the window has just those
        // that the styles add below. Without a caption the styles for the system menu and the two
        // size boxes have no effect.
        Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
        if (tmpl->style & DlgStyle::kCaption) {
            flags |= Qt::WindowTitleHint;
            if (tmpl->style & DlgStyle::kSysMenu) {
                flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            }
            if (tmpl->style & DlgStyle::kMinimizeBox) {
                flags |= Qt::WindowMinimizeButtonHint;
            }
            if (tmpl->style & DlgStyle::kMaximizeBox) {
                flags |= Qt::WindowMaximizeButtonHint;
            }
        } else {
            flags |= Qt::FramelessWindowHint;
        }
        window->setWindowFlags(flags);
    }
    window->setWindowTitle(Q(tmpl->title));

    const QSize size(impl.units.XToPixels(tmpl->cx), impl.units.YToPixels(tmpl->cy));
    if (!(tmpl->style & DlgStyle::kCaption) && !child && (tmpl->style & DlgStyle::kModalFrame)) {
        // Without a caption bar the window manager draws no frame: draw the dialog frame.
        auto* frame = new QFrame(window);
        frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        frame->setLineWidth(2);
        frame->setGeometry(0, 0, size.width(), size.height());
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else if (child && (tmpl->style & DlgStyle::kBorder)) {
        // An embedded child draws its border itself in the same way, beneath its controls.
        auto* frame = new QFrame(window);
        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        frame->setGeometry(0, 0, size.width(), size.height());
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    DialogBuilder builder(*this, window);
    builder.Build(*tmpl);

    if (tmpl->style & DlgStyle::kResizable) {
        window->resize(size);
        // The user can shrink the window to half its template size in each direction.
        window->setMinimumSize(size / 2);
        window->setSizeGripEnabled(!child);
    } else {
        // Fixes minimum and maximum alike; EmbedChild has to lift this before it can fit a child
        // into its frame.
        window->setFixedSize(size);
    }
    // The size that basePixels of the controls refers to; resizeEvent measures growth from it.
    impl.baseSize = size;
    if (!child) {
        PlaceWindow(window, parentWidget, tmpl->style & DlgStyle::kCenter);
    }
    // Accelerators added before there was a window, or left from an earlier one, get their
    // shortcuts now.
    for (const auto& [sequence, id] : impl.accelerators) {
        InstallAccelerator(sequence);
    }
    // Joins the list before OnInitDialog, so a nested event loop started there, such as that of a
    // message box, already finds this dialog among the open ones.
    OpenDialogList().push_back(this);

    OnInitDialog();
    // OnInitDialog may have destroyed the window. A mere EndDialog there leaves it standing, so
    // the answer is then still true.
    return IsCreated();
}

// Takes the window down step by step and leaves the object ready for another Create or DoModal.
// Calling it without a window does nothing.
void Dialog::DestroyWindow()
{
    Impl& impl = *m_impl;
    if (impl.window.isNull()) {
        return;
    }
    // Children first, while they can still reach their controls.
    for (Dialog* child : std::vector<Dialog*>(impl.children)) {
        // Works on a copy, because what a child does while it closes may change the list.
        child->DestroyWindow();
    }
    // Called while the controls and the window still exist, so a handler can read the last values
    // from them.
    OnDestroy();
    for (auto& [id, timer] : impl.timers) {
        timer->stop();
        // Not deleted at once, since this may be running inside the timeout of that very timer.
        timer->deleteLater();
    }
    impl.timers.clear();
    delete impl.guard; // cuts every connection from the controls, timers and shortcuts
    impl.guard = nullptr;
    auto& open = OpenDialogList();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
    QPointer<DialogWindow> window = impl.window;
    // Cleared before the window is hidden, so whatever hiding sets off already finds a dialog
    // without a window.
    impl.window = nullptr;
    impl.controls.clear();
    impl.byId.clear();
    impl.sysMenu.clear(); // the system menu belongs to the window
    impl.running = false;
    if (window) {
        window->Detach();
        window->hide();
        // Deleted later, as the call may come from a handler of this window or of one of its
        // widgets that is still on the stack. Until then the window is hidden and forwards
        // nothing.
        window->deleteLater();
    }
}

// Creates the window if needed, runs it until EndDialog and destroys it. The result is -1 when no
// window could be made, otherwise the value given to EndDialog.
int Dialog::DoModal()
{
    Impl& impl = *m_impl;
    if (!IsCreated()) {
        if (!CreateWindowFor(m_parent ? m_parent->Widget() : nullptr)) {
            return -1;
        }
    }
    // If OnInitDialog has already called EndDialog, the window is not shown and its result is
    // returned directly.
    if (!impl.ended && impl.window) {
        impl.running = true;
        QPointer<DialogWindow> window = impl.window;
        window->setModal(true);
        // The test hook runs once the modal loop is running.
        QTimer::singleShot(0, impl.guard, [this, window] {
            // The hook is copied first, so it can set or clear the hook while it runs. The guard
            // as context drops the call if the window goes away before the loop gets to it.
            DialogShownHook hook = ShownHook();
            if (hook && window && m_impl->running) {
                hook(*this);
            }
        });
        // Blocks in an event loop of its own. What exec() returns is not used: the answer is in
        // impl.result, which stays 0 if the loop ended without EndDialog.
        window->exec();
        impl.running = false;
    }
    // Read before the window is destroyed, so nothing that OnDestroy does can change the answer.
    const int result = impl.result;
    DestroyWindow();
    return result;
}

// Records the result and leaves the modal loop if there is one. It does not destroy the window:
// DoModal does that after its loop, and a dialog shown without DoModal has to be destroyed by its
// user.
void Dialog::EndDialog(int result)
{
    Impl& impl = *m_impl;
    impl.result = result;
    impl.ended = true;
    if (impl.running && impl.window) {
        impl.window->done(result);
    }
}

// Shows another dialog inside this one, at the place of a frame control. The child becomes a
// sibling of that frame, lying over it, and stays a Dialog with its own controls and handlers;
// this dialog does not own it.
bool Dialog::EmbedChild(Dialog& child, int frameId)
{
    ControlState* frame = m_impl->Find(frameId);
    if (!IsCreated() || !frame) {
        return false;
    }
    child.m_parent = this;
    // The child may have been created before. Otherwise it gets its window here, with this
    // dialog's window as parent.
    if (!child.IsCreated() && !child.CreateWindowFor(Widget())) {
        return false;
    }
    QWidget* childWindow = child.Widget();
    // Qt hides a widget that gets a new parent or new window flags, hence the show() further down.
    childWindow->setParent(Widget());
    childWindow->setWindowFlags(Qt::Widget);
    childWindow->move(frame->widget->pos());
    if (!(child.Template()->style & DlgStyle::kResizable)) {
        // A child that is not resizable was given a fixed size; without lifting it the resize
        // below would have no effect.
        childWindow->setMinimumSize(0, 0);
        childWindow->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    childWindow->resize(frame->widget->size());
    childWindow->show();
    childWindow->raise();
    // Embedding the same child again must not list it twice, as DestroyWindow goes through this
    // list.
    if (std::find(m_impl->children.begin(), m_impl->children.end(), &child) == m_impl->children.end()) {
        m_impl->children.push_back(&child);
    }
    child.m_impl->embeddedIn = this;
    return true;
}

// --- title and texts ---

void Dialog::SetWindowText(const std::string& text)
{
    if (m_impl->window) {
        m_impl->window->setWindowTitle(Q(text));
    }
}

std::string Dialog::GetWindowText() const
{
    // Without a window there is no title, not even the template's.
    return m_impl->window ? S(m_impl->window->windowTitle()) : std::string();
}

// Uses the text shown at present as the key for the translation, so it also covers texts set since
// the window was made. Texts that Translate returns unchanged are not set again.
void Dialog::TranslateWindow()
{
    if (!m_impl->window) {
        return;
    }
    const std::string title = GetWindowText();
    if (!title.empty()) {
        SetWindowText(Translate(title));
    }
    for (size_t i = 0; i < m_impl->controls.size(); ++i) {
        ControlState& control = m_impl->controls[i];
        // These kinds show data, pictures or nothing at all, and so have no caption to translate.
        switch (control.tmpl.kind) {
        case ControlKind::DropDownList:
        case ControlKind::ListView:
        case ControlKind::ProgressBar:
        case ControlKind::UpDown:
        case ControlKind::Slider:
        case ControlKind::Picture:
        case ControlKind::Icon:
        case ControlKind::ChildPanel:
        case ControlKind::Custom:
        case ControlKind::HorizontalLine:
            continue;
        default:
            break;
        }
        std::string text;
        if (control.tmpl.kind == ControlKind::Edit) {
            // An edit holds its own text, which may have changed since creation, so the widget is
            // asked and not control.text.
            text = control.tmpl.style & CtlStyle::kMultiLine
                       ? S(static_cast<QPlainTextEdit*>(control.widget)->toPlainText())
                       : S(static_cast<QLineEdit*>(control.widget)->text());
        } else {
            text = S(control.text);
        }
        if (!text.empty()) {
            const std::string translated = Translate(text);
            if (translated != text) {
                // Controls without id are set directly: SetItemText needs an id.
                if (control.tmpl.kind == ControlKind::Edit) {
                    if (control.tmpl.style & CtlStyle::kMultiLine) {
                        static_cast<QPlainTextEdit*>(control.widget)->setPlainText(Q(translated));
                    } else {
                        static_cast<QLineEdit*>(control.widget)->setText(Q(translated));
                    }
                } else {
                    // The stored text is replaced with the markers in it, and the label then shows
                    // what suits it, with or without a buddy.
                    control.text = Q(translated);
                    if (auto* label = qobject_cast<QLabel*>(control.widget)) {
                        label->setText(StaticDisplayText(label, control.text, control.tmpl.style));
                    } else if (auto* button = qobject_cast<QAbstractButton*>(control.widget)) {
                        button->setText(control.text);
                    } else if (auto* group = qobject_cast<QGroupBox*>(control.widget)) {
                        group->setTitle(control.text);
                    }
                }
            }
        }
    }
}

bool Dialog::HasItem(int id) const
{
    return m_impl->Find(id) != nullptr;
}

void Dialog::SetItemText(int id, const std::string& text)
{
    ControlState* control = m_impl->Find(id);
    if (!control) {
        return;
    }
    const QString value = Q(text);
    // Covers the multi-line edit, whose textChanged would otherwise report this change as typing.
    m_impl->settingValue = true;
    QWidget* w = control->widget;
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(value);
    } else if (auto* multi = qobject_cast<QPlainTextEdit*>(w)) {
        QString plain = value;
        // Outside, lines end in "\r\n"; the widget uses "\n". GetItemText turns them back, so
        // "a\r\nb" comes out as it went in.
        plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        multi->setPlainText(plain);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // A drop-down list selects the item of that text.
        combo->setCurrentIndex(combo->findText(value, Qt::MatchExactly));
    } else {
        control->text = value;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Pictures and icons are labels too. Setting a text would remove their image, so for
            // them the text is merely recorded.
            if (control->tmpl.kind == ControlKind::Static) {
                label->setText(StaticDisplayText(label, value, control->tmpl.style));
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            button->setText(value);
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            group->setTitle(value);
        }
    }
    m_impl->settingValue = false;
}

// Edits and combo boxes are asked for their present text. For other controls the stored raw text
// is returned, with any '&' markers still in it.
std::string Dialog::GetItemText(int id) const
{
    ControlState* control = m_impl->Find(id);
    if (!control) {
        return {};
    }
    QWidget* w = control->widget;
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        return S(edit->text());
    }
    if (auto* multi = qobject_cast<QPlainTextEdit*>(w)) {
        QString text = multi->toPlainText();
        text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        return S(text);
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        return S(combo->currentText());
    }
    return S(control->text);
}

void Dialog::SetItemInt(int id, int64_t value)
{
    // Plain digits with a sign if negative, and no thousands separators, which is the form
    // GetItemInt reads.
    SetItemText(id, std::to_string(value));
}

// Blanks around the number are allowed and anything else makes it invalid: " 12 " gives 12, while
// "12a", "1,000" and an empty text give 0 with ok false. As 0 is also a proper value, pass ok
// where the difference matters.
int64_t Dialog::GetItemInt(int id, bool* ok) const
{
    const std::string text = GetItemText(id);
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') {
        ++begin;
    }
    char* end = nullptr;
    // strtoll sets errno when the number is out of range but does not reset it on success, so an
    // old error would spoil a good number.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) {
        ++end;
    }
    const bool valid = end != begin && end && *end == '\0' && errno == 0;
    if (ok) {
        *ok = valid;
    }
    return valid ? value : 0;
}

void Dialog::ShowItem(int id, bool show)
{
    if (ControlState* control = m_impl->Find(id)) {
        control->widget->setVisible(show);
    }
}

void Dialog::EnableItem(int id, bool enable)
{
    if (ControlState* control = m_impl->Find(id)) {
        control->widget->setEnabled(enable);
    }
}

bool Dialog::IsItemVisible(int id) const
{
    ControlState* control = m_impl->Find(id);
    // Asks whether the control itself was hidden, not whether it is on the screen: in a dialog
    // that is not shown yet, its items still count as visible.
    return control && !control->widget->isHidden();
}

bool Dialog::IsItemEnabled(int id) const
{
    ControlState* control = m_impl->Find(id);
    // Looks at the control and the widgets between it and the window, but not at the window, so a
    // disabled window does not make its items look disabled.
    return control && control->widget->isEnabledTo(m_impl->window);
}

void Dialog::SetFocusItem(int id)
{
    if (ControlState* control = m_impl->Find(id)) {
        control->widget->setFocus(Qt::OtherFocusReason);
    }
}

// Places the item by plain conversion from dialog units, without the corrections that Place makes
// for some kinds.
void Dialog::MoveItem(int id, const ItemRect& rect)
{
    ControlState* control = m_impl->Find(id);
    if (!control) {
        return;
    }
    control->rect = rect;
    const DialogUnitBase& u = m_impl->units;
    control->widget->setGeometry(u.XToPixels(rect.x), u.YToPixels(rect.y), u.XToPixels(rect.cx),
                                 u.YToPixels(rect.cy));
    // Makes the new place the starting point for anchoring; otherwise the next resize would put
    // the item back.
    control->basePixels = control->widget->geometry();
}

ItemRect Dialog::GetItemRect(int id) const
{
    ControlState* control = m_impl->Find(id);
    // Dialog units, as in the template or as last set by MoveItem. Moves by anchoring do not show
    // here but in GetItemRectPixels.
    return control ? control->rect : ItemRect{};
}

ItemRect Dialog::GetItemRectPixels(int id) const
{
    ControlState* control = m_impl->Find(id);
    if (!control) {
        return {};
    }
    const QRect r = control->widget->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void Dialog::SetItemFixedFont(int id, const std::string& face, int pointSize)
{
    ControlState* control = m_impl->Find(id);
    if (!control) {
        return;
    }
    QFont font = FixedFont(0);
    if (!face.empty()) {
        QFont wanted(Q(face));
        wanted.setStyleHint(QFont::TypeWriter);
        wanted.setFixedPitch(true);
        // The wanted face is used only if what Qt finds for it is really fixed-pitch; otherwise
        // the system's fixed font stays.
        if (QFontInfo(wanted).fixedPitch()) {
            font = wanted;
        }
    }
    // Without a size the control keeps the one it has, whatever size the chosen face came with.
    font.setPointSize(pointSize > 0 ? pointSize : control->widget->font().pointSize());
    control->widget->setFont(font);
}

void Dialog::LimitItemText(int id, int maxCharacters)
{
    ControlState* control = m_impl->Find(id);
    if (auto* edit = control ? qobject_cast<QLineEdit*>(control->widget) : nullptr) {
        // Zero or less lifts the limit to 32767, which is also Qt's own default. Multi-line edits
        // are not affected.
        edit->setMaxLength(maxCharacters > 0 ? maxCharacters : 32767);
    }
}

bool Dialog::GetItemModify(int id) const
{
    ControlState* control = m_impl->Find(id);
    auto* edit = control ? qobject_cast<QLineEdit*>(control->widget) : nullptr;
    // Qt marks a line edit as modified when the user edits it and clears the mark on setText, so
    // SetItemText leaves an unmodified edit.
    return edit && edit->isModified();
}

void Dialog::SetItemModify(int id, bool modified)
{
    ControlState* control = m_impl->Find(id);
    if (auto* edit = control ? qobject_cast<QLineEdit*>(control->widget) : nullptr) {
        edit->setModified(modified);
    }
}

void Dialog::AnchorItem(int id, uint32_t anchors)
{
    if (ControlState* control = m_impl->Find(id)) {
        // Takes effect at the next resize; the item is not moved now.
        control->anchors = anchors;
    }
}

// --- check boxes and radio buttons ---

void Dialog::CheckItem(int id, bool checked)
{
    ControlState* control = m_impl->Find(id);
    if (!control) {
        return;
    }
    // A plain push button has no checked state and is left alone.
    if (auto* button = qobject_cast<QAbstractButton*>(control->widget); button && button->isCheckable()) {
        if (control->radioGroup) {
            // An exclusive group refuses to uncheck its checked button, so it is opened for the
            // moment. The other buttons are then not cleared either: use CheckRadioButton to
            // switch from one to another.
            control->radioGroup->setExclusive(false);
            button->setChecked(checked);
            control->radioGroup->setExclusive(true);
        } else {
            button->setChecked(checked);
        }
    }
}

bool Dialog::IsItemChecked(int id) const
{
    ControlState* control = m_impl->Find(id);
    if (!control) {
        return false;
    }
    auto* button = qobject_cast<QAbstractButton*>(control->widget);
    return button && button->isChecked();
}

// Clears the range first and then checks the one, since CheckItem leaves the other buttons of the
// group as they are. Ids in the range without a control are skipped.
void Dialog::CheckRadioButton(int firstId, int lastId, int checkId)
{
    for (int id = firstId; id <= lastId; ++id) {
        if (id != checkId) {
            CheckItem(id, false);
        }
    }
    CheckItem(checkId, true);
}

// The lowest checked id in the range, or 0 when none is checked.
int Dialog::GetCheckedRadioButton(int firstId, int lastId) const
{
    for (int id = firstId; id <= lastId; ++id) {
        if (IsItemChecked(id)) {
            return id;
        }
    }
    return 0;
}

// --- drop-down lists ---

int Dialog::ComboAddString(int id, const std::string& text)
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    if (!combo) {
        return -1;
    }
    int index = combo->count();
    // A sorted list takes the new text after all that are equal or smaller, without regard to
    // case: "beta" added to "alpha", "Beta" goes to index 2. Items behind it move down, so indexes
    // returned earlier may no longer hold.
    if (control->tmpl.style & CtlStyle::kSort) {
        const QString value = Q(text);
        index = 0;
        while (index < combo->count() &&
               QString::compare(combo->itemText(index), value, Qt::CaseInsensitive) <= 0) {
            ++index;
        }
    }
    m_impl->settingValue = true;
    combo->insertItem(index, Q(text));
    if (combo->count() == 1) {
        combo->setCurrentIndex(-1); // a new list has no selection
    }
    m_impl->settingValue = false;
    return index;
}

void Dialog::ComboClear(int id)
{
    ControlState* control = m_impl->Find(id);
    if (auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr) {
        combo->clear();
    }
}

int Dialog::ComboCount(int id) const
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    return combo ? combo->count() : 0;
}

void Dialog::ComboSetCurSel(int id, int index)
{
    ControlState* control = m_impl->Find(id);
    if (auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr) {
        // An index outside the list clears the selection. No command is sent.
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
}

int Dialog::ComboGetCurSel(int id) const
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    return combo ? combo->currentIndex() : -1;
}

std::string Dialog::ComboGetText(int id, int index) const
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    return combo && index >= 0 && index < combo->count() ? S(combo->itemText(index)) : std::string();
}

int Dialog::ComboFindString(int id, const std::string& text) const
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    return combo ? combo->findText(Q(text), Qt::MatchExactly) : -1;
}

void Dialog::ComboSetItemData(int id, int index, int64_t data)
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    if (combo && index >= 0 && index < combo->count()) {
        // Stored as a 64-bit value with the item itself, so it moves along when a sorted insert
        // shifts the item.
        combo->setItemData(index, QVariant::fromValue<qlonglong>(data));
    }
}

int64_t Dialog::ComboGetItemData(int id, int index) const
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    // Zero stands for a wrong index as well as for an item without data.
    return combo && index >= 0 && index < combo->count() ? combo->itemData(index).toLongLong() : 0;
}

// --- list views ---

namespace {
// Null when there is no control or it is not a list view, so each list method needs just one test.
QTreeWidget* ListOf(ControlState* control)
{
    return control ? qobject_cast<QTreeWidget*>(control->widget) : nullptr;
}
} // namespace

// Puts a column in at the given place. Titles and widths are collected first and set again as a
// whole, because the tree widget only lets its number of columns be changed at the end.
void Dialog::ListInsertColumn(int id, int column, const std::string& title, int widthPixels)
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (!list) {
        return;
    }
    // A single column without a title counts as no column yet, so the first real one replaces it.
    // ListColumnCount uses the same rule.
    const int count =
        list->columnCount() == 1 && list->headerItem()->text(0).isEmpty() ? 0 : list->columnCount();
    // Places out of range move to the nearest end, so a large number appends.
    column = std::clamp(column, 0, count);
    QStringList titles;
    std::vector<int> widths;
    for (int i = 0; i < count; ++i) {
        titles << list->headerItem()->text(i);
        widths.push_back(list->columnWidth(i));
    }
    titles.insert(column, Q(title));
    widths.insert(widths.begin() + column, widthPixels);
    list->setColumnCount(count + 1);
    list->setHeaderLabels(titles);
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        // Goes from right to left, so each text is copied before its cell is overwritten. With two
        // columns and a new one at 0, cell 1 goes to 2, then 0 to 1, and cell 0 is emptied. Row
        // data is not a text and stays with column 0.
        for (int i = count; i > column; --i) {
            item->setText(i, item->text(i - 1));
        }
        item->setText(column, QString());
    }
    for (int i = 0; i <= count; ++i) {
        list->setColumnWidth(i, widths[static_cast<size_t>(i)]);
    }
}

int Dialog::ListColumnCount(int id) const
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (!list) {
        return 0;
    }
    return list->columnCount() == 1 && list->headerItem()->text(0).isEmpty() ? 0 : list->columnCount();
}

int Dialog::ListClientWidth(int id) const
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    // The width inside the frame; a vertical scroll bar is not taken off.
    return list ? list->width() - 2 * list->frameWidth() : 0;
}

int Dialog::ListInsertRow(int id, int row, const std::string& text)
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (!list) {
        return -1;
    }
    // A row out of range appends. The returned index is the one to use for ListSetCell and
    // ListSetRowData.
    if (row < 0 || row > list->topLevelItemCount()) {
        row = list->topLevelItemCount();
    }
    auto* item = new QTreeWidgetItem();
    item->setText(0, Q(text));
    list->insertTopLevelItem(row, item);
    return row;
}

void Dialog::ListSetCell(int id, int row, int column, const std::string& text)
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (list && row >= 0 && row < list->topLevelItemCount() && column >= 0) {
        list->topLevelItem(row)->setText(column, Q(text));
    }
}

std::string Dialog::ListGetCell(int id, int row, int column) const
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (list && row >= 0 && row < list->topLevelItemCount() && column >= 0) {
        return S(list->topLevelItem(row)->text(column));
    }
    return {};
}

int Dialog::ListRowCount(int id) const
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    return list ? list->topLevelItemCount() : 0;
}

void Dialog::ListDeleteAllRows(int id)
{
    if (QTreeWidget* list = ListOf(m_impl->Find(id))) {
        list->clear();
    }
}

void Dialog::ListSetSelection(int id, int row)
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (!list) {
        return;
    }
    if (row >= 0 && row < list->topLevelItemCount()) {
        // This also sends kListItemChanged, even though it is the program that selects; a handler
        // that selects rows itself has to expect the call.
        list->setCurrentItem(list->topLevelItem(row));
    } else {
        list->clearSelection();
    }
}

int Dialog::ListGetSelection(int id) const
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (!list) {
        return -1;
    }
    const auto selected = list->selectedItems();
    // The list allows one selected row at most, so the first one is the answer.
    return selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.front());
}

void Dialog::ListSetRowData(int id, int row, int64_t data)
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (list && row >= 0 && row < list->topLevelItemCount()) {
        // Kept under its own role in the first column, beside the text, so setting cells does not
        // touch it.
        list->topLevelItem(row)->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(data));
    }
}

int64_t Dialog::ListGetRowData(int id, int row) const
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (list && row >= 0 && row < list->topLevelItemCount()) {
        return list->topLevelItem(row)->data(0, Qt::UserRole).toLongLong();
    }
    return 0;
}

// --- progress, sliders, up-downs ---

void Dialog::SetProgressRange(int id, int minimum, int maximum)
{
    ControlState* control = m_impl->Find(id);
    if (auto* bar = control ? qobject_cast<QProgressBar*>(control->widget) : nullptr) {
        bar->setRange(minimum, maximum);
    }
}

void Dialog::SetProgressPos(int id, int position)
{
    ControlState* control = m_impl->Find(id);
    if (auto* bar = control ? qobject_cast<QProgressBar*>(control->widget) : nullptr) {
        // QProgressBar ignores a value outside its range, so without the clamp the bar would stop
        // short of its end.
        bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    }
}

int Dialog::GetProgressPos(int id) const
{
    ControlState* control = m_impl->Find(id);
    auto* bar = control ? qobject_cast<QProgressBar*>(control->widget) : nullptr;
    return bar ? bar->value() : 0;
}

void Dialog::SetSliderRange(int id, int minimum, int maximum, int pageStep)
{
    ControlState* control = m_impl->Find(id);
    if (auto* bar = control ? qobject_cast<QScrollBar*>(control->widget) : nullptr) {
        // Narrowing the range can shift the value and fire valueChanged, which must not count as a
        // move by the user.
        m_impl->settingValue = true;
        bar->setRange(minimum, maximum);
        // The same rule as in MakeWidget when no step is given: 0 to 200 pages by 20.
        bar->setPageStep(pageStep > 0 ? pageStep : std::max(1, (maximum - minimum) / 10));
        m_impl->settingValue = false;
    }
}

void Dialog::SetSliderPos(int id, int position)
{
    ControlState* control = m_impl->Find(id);
    if (auto* bar = control ? qobject_cast<QScrollBar*>(control->widget) : nullptr) {
        m_impl->settingValue = true;
        bar->setValue(position);
        m_impl->settingValue = false;
    }
}

int Dialog::GetSliderPos(int id) const
{
    ControlState* control = m_impl->Find(id);
    auto* bar = control ? qobject_cast<QScrollBar*>(control->widget) : nullptr;
    return bar ? bar->value() : 0;
}

namespace {
// Goes by the control's kind and not by qobject_cast, because UpDownWidget has no Q_OBJECT and so
// no type of its own for that cast.
UpDownWidget* UpDownOf(ControlState* control)
{
    return control && control->tmpl.kind == ControlKind::UpDown ? static_cast<UpDownWidget*>(control->widget)
                                                                : nullptr;
}
} // namespace

void Dialog::SetUpDownRange(int id, int64_t minimum, int64_t maximum)
{
    if (UpDownWidget* upDown = UpDownOf(m_impl->Find(id))) {
        upDown->SetRange(minimum, maximum);
    }
}

void Dialog::SetUpDownPos(int id, int64_t position)
{
    if (UpDownWidget* upDown = UpDownOf(m_impl->Find(id))) {
        // Marks the change as the program's own while the widget writes the number into its buddy.
        m_impl->settingValue = true;
        upDown->SetPosition(position);
        m_impl->settingValue = false;
    }
}

int64_t Dialog::GetUpDownPos(int id) const
{
    UpDownWidget* upDown = UpDownOf(m_impl->Find(id));
    // The position comes from the buddy's text, so a number typed there counts without a step of
    // the arrows.
    return upDown ? upDown->Position() : 0;
}

// --- pictures and icons ---

void Dialog::SetItemImage(int id, const QImage& image)
{
    ControlState* control = m_impl->Find(id);
    if (auto* label = control ? qobject_cast<QLabel*>(control->widget) : nullptr) {
        // Removes the sunken frame that MakeImage puts round a control without an image.
        label->setFrameStyle(QFrame::NoFrame);
        label->setPixmap(QPixmap::fromImage(image));
        if (control->tmpl.kind == ControlKind::Picture) {
            // A bitmap static takes the size of its bitmap.
            label->resize(image.size());
        }
    }
}

void Dialog::SetItemImageResource(int id, int resourceId)
{
    const std::string path = FindImageResource(resourceId);
    QImage image;
    // If the file cannot be loaded, the image shown so far stays and the log gets a line.
    if (!path.empty() && image.load(Q(path))) {
        SetItemImage(id, image);
    } else {
        LogPrintf("image resource %d not found\n", resourceId);
    }
}

void Dialog::SetIcon(int resourceId)
{
    const std::string path = FindImageResource(resourceId);
    // The icon belongs to the window, so the call has no effect before the window is created.
    if (m_impl->window && !path.empty()) {
        m_impl->window->setWindowIcon(QIcon(Q(path)));
    }
}

// --- timers and posted work ---

void Dialog::SetTimer(int timerId, int periodMs)
{
    if (!m_impl->window) {
        return;
    }
    // A new id creates a null entry in the map, filled just below. For a known id the same timer
    // restarts with the new period and no second one is made.
    QTimer*& timer = m_impl->timers[timerId];
    if (!timer) {
        timer = new QTimer();
        QObject::connect(timer, &QTimer::timeout, m_impl->guard, [this, timerId] { OnTimer(timerId); });
    }
    // A zero-interval QTimer would fire on every pass of the event loop; 1 ms is the least allowed
    // here.
    timer->start(std::max(periodMs, 1));
}

void Dialog::KillTimer(int timerId)
{
    auto it = m_impl->timers.find(timerId);
    if (it != m_impl->timers.end()) {
        it->second->stop();
        // Deleted later, since OnTimer may stop the timer that is just calling it.
        it->second->deleteLater();
        m_impl->timers.erase(it);
    }
}

void Dialog::PostToDialog(std::function<void()> fn)
{
    // Runs from the event loop of the thread that constructed the dialog, even when called there,
    // and so after the present handler has returned. A call still waiting when the Dialog is
    // destroyed is dropped; one that finds just the window gone still runs.
    QMetaObject::invokeMethod(m_impl->context.get(), std::move(fn), Qt::QueuedConnection);
}

void Dialog::PostToDialog(int message, int64_t wParam, int64_t lParam)
{
    // Uses the same queue as the function form, so posts of both kinds from one thread arrive in
    // the order they were made.
    QMetaObject::invokeMethod(
        m_impl->context.get(), [this, message, wParam, lParam] { OnUserMessage(message, wParam, lParam); },
        Qt::QueuedConnection);
}

// --- system menu and accelerators ---

void Dialog::AppendSysMenuSeparator()
{
    // Id 0 marks a separator, so it cannot serve as the id of an item.
    m_impl->sysMenu.emplace_back(0, std::string());
}

void Dialog::AppendSysMenuItem(int commandId, const std::string& text)
{
    // Kept until DestroyWindow, which empties the menu: a dialog that is shown again must add its
    // items again, for example in OnInitDialog.
    m_impl->sysMenu.emplace_back(commandId, text);
}

std::vector<std::pair<int, std::string>> Dialog::SysMenuItems() const
{
    return m_impl->sysMenu;
}

void Dialog::AddAccelerator(const std::string& keySequence, int commandId)
{
    const QKeySequence sequence(Q(keySequence), QKeySequence::PortableText);
    // For a known key just the command changes. The shortcut already installed looks the command
    // up when it fires, so it needs no replacing.
    for (auto& [accelerator, id] : m_impl->accelerators) {
        if (accelerator == sequence) {
            id = commandId; // the table holds one command per key
            return;
        }
    }
    m_impl->accelerators.emplace_back(sequence, commandId);
    InstallAccelerator(sequence);
}

void Dialog::InstallAccelerator(const QKeySequence& sequence)
{
    if (!m_impl->window) {
        return; // installed when the window is created
    }
    auto* shortcut = new QShortcut(sequence, m_impl->window);
    // Works wherever the focus is within the window.
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, m_impl->guard, [this, sequence] {
        if (IsBlockedByModalDialog()) {
            return;
        }
        // The command is looked up at the time of the key press. After sending it the loop is left
        // at once, since the handler may have changed the table.
        for (const auto& [accelerator, id] : m_impl->accelerators) {
            if (accelerator == sequence) {
                SendCommand(id, Notify::kAccelerator);
                return;
            }
        }
    });
}

int Dialog::MessageBox(const std::string& text, const std::string& caption, uint32_t type)
{
    // The leading :: is needed: inside the class the plain name means this method, which would
    // hide the function of the same name.
    return ::MessageBox(this, text, caption, type);
}

// --- what the user does ---

void Dialog::SimulateClick(int id)
{
    ControlState* control = m_impl->Find(id);
    // Refuses what a user could not click either: a control that is hidden or disabled, or a
    // dialog covered by a modal one.
    if (!control || IsBlockedByModalDialog() || control->widget->isHidden() || !control->widget->isEnabledTo(m_impl->window)) {
        return;
    }
    if (IsButtonKind(control->tmpl.kind)) {
        static_cast<QAbstractButton*>(control->widget)->click(); // toggles and sends the command
    } else if (control->tmpl.kind == ControlKind::UpDown) {
        // Counts as one press of the up arrow.
        static_cast<UpDownWidget*>(control->widget)->Step(1);
    }
}

void Dialog::SimulateSelect(int id, int index)
{
    ControlState* control = m_impl->Find(id);
    if (!control || IsBlockedByModalDialog() || !control->widget->isEnabledTo(m_impl->window)) {
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(control->widget)) {
        if (index >= 0 && index < combo->count()) {
            combo->setCurrentIndex(index);
            // setCurrentIndex does not send activated, so the command is sent by hand.
            SendCommand(id, Notify::kSelChange);
        }
    } else if (QTreeWidget* list = ListOf(control)) {
        // The change of selection notifies the dialog by itself, so no command is sent here.
        ListSetSelection(id, index);
        (void)list;
    }
}

void Dialog::SimulateTyping(int id, const std::string& text)
{
    ControlState* control = m_impl->Find(id);
    if (!control || IsBlockedByModalDialog() || !control->widget->isEnabledTo(m_impl->window)) {
        return;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control->widget)) {
        QString typed = Q(text);
        int cursor = 0;
        // Checked by hand because setText does not turn away what the validator refuses. One wrong
        // character rejects the whole text: "12a" changes nothing.
        if (edit->validator() && edit->validator()->validate(typed, cursor) == QValidator::Invalid) {
            return; // a number edit takes no other characters from the keyboard
        }
        if (!edit->isReadOnly()) {
            // As the keyboard would: no more than the edit's limit, and the text marked
            // as changed by the user.
            edit->setText(typed.left(edit->maxLength()));
            // Must follow setText, which clears the mark. setText does not send textEdited either,
            // hence the command sent by hand. The text replaces the old content and is not added
            // to it.
            edit->setModified(true);
            SendCommand(id, Notify::kEditChange);
        }
    } else if (auto* multi = qobject_cast<QPlainTextEdit*>(control->widget)) {
        if (!multi->isReadOnly()) {
            multi->setPlainText(Q(text)); // textChanged sends the command
        }
    }
}

void Dialog::SimulateScroll(int id, int64_t position)
{
    ControlState* control = m_impl->Find(id);
    if (!control || IsBlockedByModalDialog() || !control->widget->isEnabledTo(m_impl->window)) {
        return;
    }
    if (auto* bar = qobject_cast<QScrollBar*>(control->widget)) {
        bar->setValue(IntRange(position)); // valueChanged sends OnScroll
    } else if (UpDownWidget* upDown = UpDownOf(control)) {
        upDown->SetPosition(position);
        // Sends the position read back, which is within the range, and does so even if it has not
        // changed. A slider reports only real changes.
        SendScrollFromUser(id, upDown->Position());
    }
}

void Dialog::SimulateKey(const std::string& key)
{
    if (IsBlockedByModalDialog()) {
        return;
    }
    if (key == "Return" || key == "Enter") {
        ControlState* control = m_impl->Find(m_impl->defaultId);
        // A default button that cannot be pressed gives a beep and no command. If no control has
        // the default id, as in a dialog without an OK button, the command is still sent.
        if (control && (control->widget->isHidden() || !control->widget->isEnabledTo(m_impl->window))) {
            QApplication::beep();
            return;
        }
        SendCommand(m_impl->defaultId);
        return;
    }
    if (key == "Escape" || key == "Esc") {
        // Needs no Cancel button: the command goes out whether or not a control has that id.
        SendCommand(IDCANCEL);
        return;
    }
    const QKeySequence sequence(Q(key), QKeySequence::PortableText);
    for (const auto& [accelerator, commandId] : m_impl->accelerators) {
        // An accelerator may be a sequence of several keys; a partial match is not enough to run
        // it.
        if (accelerator.matches(sequence) == QKeySequence::ExactMatch) {
            SendCommand(commandId, Notify::kAccelerator);
            return;
        }
    }
}

void Dialog::SimulateClose()
{
    if (!IsBlockedByModalDialog()) {
        OnClose();
    }
}

// The dialog's own OnCommand comes first, and true from it ends the matter. What it leaves over is
// acted on for OK and Cancel only, and only for a click or an accelerator, so other notifications
// under those ids do not end the dialog.
void Dialog::SendCommand(int id, int code)
{
    if (OnCommand(id, code)) {
        return;
    }
    if (id == IDOK && (code == Notify::kClicked || code == Notify::kAccelerator)) {
        OnOK();
    } else if (id == IDCANCEL && (code == Notify::kClicked || code == Notify::kAccelerator)) {
        OnCancel();
    }
}

void Dialog::SendScrollFromUser(int id, int64_t position)
{
    // The window is tested because a widget may still report a move after DestroyWindow has let go
    // of it.
    if (m_impl->window && !IsBlockedByModalDialog()) {
        OnScroll(id, IntRange(position));
    }
}

void Dialog::NotifyFromControl(int id, int code)
{
    // An edit of a dialog that a modal one covers loses the focus to it: that news is
    // still delivered, as the owner of the edit may act on it.
    if (m_impl->window && (code == Notify::kKillFocus || !IsBlockedByModalDialog())) {
        SendCommand(id, code);
    }
}

// Qt keeps most input from windows that a modal dialog blocks, but not all of it on
// every window system: a blocked window that the window manager activates still gets
// its mnemonics and shortcuts. The layer therefore refuses every user action itself.
bool Dialog::IsBlockedByModalDialog() const
{
    QWidget* modal = QApplication::activeModalWidget();
    // Without a modal dialog or a window of its own, nothing is blocked.
    if (!modal || !m_impl->window) {
        return false;
    }
    // Walks from this window up through its parents. If A has opened the modal B, the walk from A
    // does not meet B, so A is blocked. A child panel in B meets B and is free to act.
    for (QWidget* w = m_impl->window; w; w = w->parentWidget()) {
        if (w == modal) {
            return false; // the modal dialog itself, a control in it, or a window it owns
        }
    }
    return true;
}

// --- default handlers ---

bool Dialog::OnCommand(int, int)
{
    // False lets SendCommand go on to OnOK and OnCancel; an override should return false for what
    // it does not handle.
    return false;
}
void Dialog::OnTimer(int) {}
void Dialog::OnDeviceChange(const DeviceChange&) {}
void Dialog::OnSysCommand(int commandId)
{
    // As on Windows, the low four bits of a system command are not part of its id, so they are
    // masked off before comparing. Commands other than closing do nothing by default.
    if ((commandId & 0xFFF0) == SC_CLOSE) {
        OnClose();
    }
}
void Dialog::OnScroll(int, int) {}
void Dialog::OnUserMessage(int, int64_t, int64_t) {}
void Dialog::OnSize(int, int) {}
