/*
 * Makes a dialog's window from its template, runs it modally or places it inside another dialog,
 * and takes it down again while the Dialog object lives on and can be created anew. Create,
 * DoModal and EmbedChild lead to CreateWindowFor, which builds the controls, settles size and
 * place, registers the dialog and calls OnInitDialog last. DestroyWindow is the counterpart, and
 * the destructor runs it too. OnInitDialog may already end or destroy the dialog, so the state is
 * looked at again after it. Events travel from the window to the dialog through DialogWindowLink.
 */
#include "Platform/Ui/Dialog.h"

#include "Base/Log.h"
#include "Platform/Ui/DialogBuilder.h"
#include "Platform/Ui/DialogImpl.h"
#include "Platform/Ui/DialogRegistry.h"
#include "Platform/Ui/DialogWindow.h"
#include "Platform/Ui/UiApplication.h"

#include <QFrame>
#include <QTimer>

// The life of a dialog: its window made from the template and destroyed, the modal run
// and its end, embedded children.

// The window's questions, answered by its dialog.
class DialogWindowLink final : public DialogWindowOwner {
public:
    // Holds a plain reference: the link is made in the Dialog constructor and owned by that
    // dialog's Impl.
    explicit DialogWindowLink(Dialog& dialog) : m_dialog(dialog) {}

    bool IsBlocked() const override { return m_dialog.IsBlockedByModalDialog(); }
    void Key(const char* key) override { m_dialog.SimulateKey(key); }
    void Command(int id) override { m_dialog.SendCommand(id); }
    void Close() override { m_dialog.OnClose(); }
    bool HasSystemMenu() const override
    {
        return m_dialog.Template() && (m_dialog.Template()->style & DlgStyle::kSysMenu);
    }
    std::vector<std::pair<int, std::string>> SystemMenuItems() const override
    {
        return m_dialog.SysMenuItems();
    }
    void SystemCommand(int id) override { m_dialog.SendSysCommand(id); }
    void Resized(const QSize& size, bool topLevel) override
    {
        // Anchors are applied first, so that OnSize finds the controls at their new places. A
        // window that is not top-level gets OnSize alone.
        if (topLevel) {
            m_dialog.ApplyAnchors(size);
        }
        m_dialog.OnSize(size.width(), size.height());
    }

private:
    Dialog& m_dialog;
};

Dialog::Dialog(int templateId, Dialog* parent) : m_parent(parent), m_impl(std::make_unique<Impl>())
{
    m_impl->templateId = templateId;
    m_impl->context = std::make_unique<QObject>();
    m_impl->windowLink = std::make_unique<DialogWindowLink>(*this);
}

Dialog::Dialog(const DialogTemplate& dialogTemplate, Dialog* parent) : Dialog(dialogTemplate.id, parent)
{
    // Only the address is kept, so the template must outlive the dialog or its replacement through
    // SetTemplateId.
    m_impl->tmpl = &dialogTemplate;
}

Dialog::~Dialog()
{
    // In a destructor the overrides of derived classes are no longer reached. A class that needs
    // its own OnDestroy must have the window destroyed before this point.
    DestroyWindow();
    if (m_impl->embeddedIn) {
        // The tie to an embedding dialog is cut on both sides, so neither is left with a pointer
        // to a dead object.
        auto& siblings = m_impl->embeddedIn->m_impl->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    for (Dialog* child : m_impl->children) {
        child->m_impl->embeddedIn = nullptr;
    }
}

void Dialog::SetTemplateId(int templateId)
{
    // The same id keeps the template already found or passed in; another id drops it, and
    // Template() looks the new one up. A window that exists is not rebuilt.
    if (m_impl->templateId != templateId || !m_impl->tmpl) {
        m_impl->templateId = templateId;
        m_impl->tmpl = nullptr;
    }
}

int Dialog::TemplateId() const
{
    return m_impl->templateId;
}

const DialogTemplate* Dialog::Template() const
{
    // Looked up on first use and then kept; a failed lookup is tried again at the next call.
    if (!m_impl->tmpl) {
        m_impl->tmpl = FindDialogTemplate(m_impl->templateId);
    }
    return m_impl->tmpl;
}

QWidget* Dialog::Widget() const
{
    return m_impl->window.data();
}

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
    // Turns false as soon as EndDialog is called, even though running stays set until the modal
    // loop has returned.
    return m_impl->running && !m_impl->ended;
}
int Dialog::Result() const
{
    return m_impl->result;
}

bool Dialog::Create()
{
    if (IsCreated()) {
        return true;
    }
    return CreateWindowFor(m_parent ? m_parent->Widget() : nullptr);
}

bool Dialog::CreateWindowFor(QWidget* parentWidget)
{
    const DialogTemplate* tmpl = Template();
    if (!tmpl) {
        LogPrintf("dialog template %d not found\n", m_impl->templateId);
        return false;
    }
    EnsureUiApplication();
    Impl& impl = *m_impl;
    // Clears what an earlier window left behind. The ended flag must be reset before OnInitDialog,
    // as DoModal reads it afterwards to see whether the dialog ended itself there.
    impl.controls.clear();
    impl.byId.clear();
    impl.defaultId = IDOK;
    impl.ended = false;
    impl.result = 0;

    auto* window = new DialogWindow(*m_impl->windowLink, parentWidget);
    impl.window = window;
    // DestroyWindow has normally deleted the guard already; one is still here if the window was
    // deleted from elsewhere, since DestroyWindow then returns early.
    delete impl.guard;
    impl.guard = new QObject();
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    const QFont font = MakeDialogFont(CurrentDialogFontSetting());
    window->setFont(font);
    // The units come from the font and must be known before any size is converted from the
    // template.
    impl.units = DialogUnitsOf(font);

    const bool child = tmpl->style & DlgStyle::kChild;
    if (child) {
        window->setWindowFlags(Qt::Widget);
    } else {
        // CustomizeWindowHint switches off Qt's default title bar hints, so the window asks for
        // just the parts that the template names. The buttons depend on a caption.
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

    // A template of 200 by 100 units at 6 by 13 pixels gives 300 by 163 pixels.
    const QSize size(impl.units.XToPixels(tmpl->cx), impl.units.YToPixels(tmpl->cy));
    if (!(tmpl->style & DlgStyle::kCaption) && !child && (tmpl->style & DlgStyle::kModalFrame)) {
        // Without a caption bar the window manager draws no frame: draw the dialog frame.
        auto* frame = new QFrame(window);
        frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        frame->setLineWidth(2);
        frame->setGeometry(0, 0, size.width(), size.height());
        // The frame spans the whole window, so mouse events have to pass through it.
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else if (child && (tmpl->style & DlgStyle::kBorder)) {
        auto* frame = new QFrame(window);
        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        frame->setGeometry(0, 0, size.width(), size.height());
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    DialogBuilder(*this, window).Build(*tmpl);

    // A window larger than its screen gets the screen's area instead (FitWindowToScreen).
    const bool centred = tmpl->style & DlgStyle::kCenter;
    const bool resizable = tmpl->style & DlgStyle::kResizable;
    const QSize windowSize = child ? size : FitWindowToScreen(window, parentWidget, centred, size, resizable);
    if (resizable) {
        window->resize(windowSize);
        // Half the template's size is the lower limit, but never more than the window got: 400 by
        // 900 cut to 400 by 400 gives a minimum of 200 by 400.
        window->setMinimumSize((size / 2).boundedTo(windowSize));
        window->setSizeGripEnabled(!child);
    } else {
        window->setFixedSize(windowSize);
    }
    // The template's size, even when the window was cut to fit the screen: ApplyAnchors measures
    // from it.
    impl.baseSize = size;
    if (!child) {
        PlaceWindow(window, parentWidget, centred);
    }
    // Accelerators belong to the object and outlast a window, so each new window needs them
    // installed again.
    for (const auto& [sequence, id] : impl.accelerators) {
        InstallAccelerator(sequence);
    }
    AddOpenDialog(this);

    OnInitDialog();
    // OnInitDialog may have destroyed the window, which makes the creation a failure for the
    // caller.
    return IsCreated();
}

void Dialog::DestroyWindow()
{
    Impl& impl = *m_impl;
    if (impl.window.isNull()) {
        return;
    }
    // Children first, while they can still reach their controls.
    for (Dialog* child : std::vector<Dialog*>(impl.children)) {
        // The loop walks a copy, since a dialog that is deleted erases itself from the real list.
        child->DestroyWindow();
    }
    // Called while the window and controls still exist, so the handler can read the last values
    // from them.
    OnDestroy();
    for (auto& [id, timer] : impl.timers) {
        timer->stop();
        // Deferred, because the call may come from this timer's own handler.
        timer->deleteLater();
    }
    impl.timers.clear();
    delete impl.guard; // cuts every connection from the controls, timers and shortcuts
    impl.guard = nullptr;
    RemoveOpenDialog(this);
    QPointer<DialogWindow> window = impl.window;
    // From here on IsCreated is false, and a nested call of DestroyWindow returns at once.
    impl.window = nullptr;
    impl.controls.clear();
    impl.byId.clear();
    impl.sysMenu.clear(); // the system menu belongs to the window
    impl.running = false;
    if (window) {
        window->Detach();
        window->hide();
        // Deleted later, as a handler of this window or of one of its controls may still be on the
        // call stack.
        window->deleteLater();
    }
}

int Dialog::DoModal()
{
    Impl& impl = *m_impl;
    if (!IsCreated()) {
        if (!CreateWindowFor(m_parent ? m_parent->Widget() : nullptr)) {
            return -1;
        }
    }
    // EndDialog within OnInitDialog finds no loop to stop; the loop is then skipped and its result
    // returned.
    if (!impl.ended && impl.window) {
        impl.running = true;
        QPointer<DialogWindow> window = impl.window;
        window->setModal(true);
        // The test hook runs once the modal loop is running.
        QTimer::singleShot(0, impl.guard, [this, window] {
            DialogShownHook hook = CurrentDialogShownHook();
            if (hook && window && m_impl->running) {
                hook(*this);
            }
        });
        // Returns after EndDialog calls done, or when DestroyWindow hides the window. The value of
        // exec is ignored in favour of impl.result.
        window->exec();
        impl.running = false;
    }
    // Read before DestroyWindow, because OnDestroy could still change it.
    const int result = impl.result;
    DestroyWindow();
    return result;
}

void Dialog::EndDialog(int result)
{
    Impl& impl = *m_impl;
    impl.result = result;
    impl.ended = true;
    // Without a modal loop only the result and the flag are recorded; a modeless window stays
    // open.
    if (impl.running && impl.window) {
        impl.window->done(result);
    }
}

bool Dialog::EmbedChild(Dialog& child, int frameId)
{
    ControlState* frame = m_impl->Find(frameId);
    if (!IsCreated() || !frame) {
        return false;
    }
    child.m_parent = this;
    if (!child.IsCreated() && !child.CreateWindowFor(Widget())) {
        return false;
    }
    // Beside the frame, in the face that holds it (the window's own, or its scrolled one).
    QWidget* childWindow = child.Widget();
    // Qt hides a widget that gets a new parent, hence the show below. The move must follow, as
    // positions are relative to the parent.
    childWindow->setParent(frame->widget->parentWidget());
    childWindow->setWindowFlags(Qt::Widget);
    childWindow->move(frame->widget->pos());
    if (!(child.Template()->style & DlgStyle::kResizable)) {
        // CreateWindowFor fixed the size of such a child; the limits are lifted so that it can
        // take the frame's size.
        childWindow->setMinimumSize(0, 0);
        childWindow->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    childWindow->resize(frame->widget->size());
    childWindow->show();
    childWindow->raise();
    // Embedding the same child again moves it but must not list it twice.
    if (std::find(m_impl->children.begin(), m_impl->children.end(), &child) == m_impl->children.end()) {
        m_impl->children.push_back(&child);
    }
    child.m_impl->embeddedIn = this;
    return true;
}

int ShowModalTranslated(Dialog& dialog, int templateId)
{
    dialog.SetTemplateId(templateId);
    return dialog.DoModal();
}

void TranslateWindow(Dialog& dialog)
{
    dialog.TranslateWindow();
}
