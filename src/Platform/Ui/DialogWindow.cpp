#include "Platform/Ui/DialogWindow.h"

#include "Platform/Ui/DialogTemplate.h"
#include "Platform/Ui/Mnemonics.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QWindow>

#include <algorithm>

void DialogWindow::accept()
{
    if (m_owner && !m_owner->IsBlocked()) {
        m_owner->Command(IDOK);
    }
}

void DialogWindow::reject()
{
    if (m_owner && !m_owner->IsBlocked()) {
        m_owner->Command(IDCANCEL);
    }
}

void DialogWindow::closeEvent(QCloseEvent* event)
{
    // The close box: the dialog decides; it ends only through EndDialog.
    event->ignore();
    if (m_owner && !m_owner->IsBlocked()) {
        m_owner->Close();
    }
}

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
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            // A push button with the focus is the default button for the moment.
            auto* focused = qobject_cast<QPushButton*>(focusWidget());
            if (focused && !focused->isCheckable() && focused->isVisible() && focused->isEnabled()) {
                focused->click();
            } else {
                m_owner->Key("Return");
            }
            return;
        }
        break;
    case Qt::Key_Escape:
        if (event->modifiers() == Qt::NoModifier) {
            m_owner->Key("Escape");
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event)
{
    // Qt cannot add items to the window manager's menu: the dialog's own system-menu
    // items are offered here, with Close last.
    if (!m_owner || !isWindow() || m_owner->IsBlocked()) {
        event->ignore();
        return;
    }
    const auto items = m_owner->SystemMenuItems();
    if (!m_owner->HasSystemMenu() && items.empty()) {
        return;
    }
    QMenu menu(this);
    std::vector<std::pair<QAction*, int>> actions;
    for (const auto& [id, text] : items) {
        if (id == 0) {
            menu.addSeparator();
        } else {
            actions.emplace_back(menu.addAction(StripMnemonics(QString::fromStdString(text))), id);
        }
    }
    if (!items.empty()) {
        menu.addSeparator();
    }
    actions.emplace_back(menu.addAction(QStringLiteral("Close")), SC_CLOSE);
    QAction* chosen = menu.exec(event->globalPos());
    for (const auto& [action, id] : actions) {
        if (action == chosen && m_owner) {
            m_owner->SystemCommand(id);
        }
    }
}

void DialogWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (m_owner) {
        m_owner->Resized(size(), windowFlags() & Qt::Window);
    }
}

namespace {

QScreen* ScreenFor(QWidget* owner, bool onScreen)
{
    QWidget* ownerWindow = owner && !onScreen ? owner->window() : nullptr;
    return ownerWindow ? ownerWindow->screen() : QGuiApplication::primaryScreen();
}

// The frame the window system draws around the window, as far as it is known, and no less
// than a frame of the style: a title bar where the window has a caption, a border of a
// sub-window's width. Before the window is shown the window system may not have told it.
QMargins FrameOf(QWidget* window)
{
    QMargins known;
    if (QWindow* handle = window->windowHandle()) {
        known = handle->frameMargins();
    }
    const int border = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
    const int title = (window->windowFlags() & Qt::WindowTitleHint)
                          ? window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window)
                          : border;
    return QMargins(std::max(known.left(), border), std::max(known.top(), title),
                    std::max(known.right(), border), std::max(known.bottom(), border));
}

// Moves the window's controls into a scrolled face of the given size, in their order (the
// tab order stays), each shown or hidden as before.
void ScrollContent(QWidget* window, const QSize& size)
{
    auto* area = new QScrollArea(window);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    auto* face = new QWidget();
    face->setFixedSize(size);
    const QObjectList children = window->children(); // a copy: the loop takes them out
    for (QObject* child : children) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget == area || widget->isWindow()) {
            continue;
        }
        const bool hidden = widget->isHidden();
        widget->setParent(face);
        widget->setHidden(hidden);
    }
    area->setWidget(face);
    area->setGeometry(window->rect());
    // A control that takes the focus (Tab, a mnemonic, the program) is scrolled into view,
    // the whole of it as far as it fits.
    QObject::connect(qApp, &QApplication::focusChanged, area, [area, face](QWidget*, QWidget* now) {
        if (now && face->isAncestorOf(now)) {
            // Its bottom right corner, then its top left (which wins where it is larger).
            const QRect onFace(now->mapTo(face, QPoint(0, 0)), now->size());
            area->ensureVisible(onFace.right(), onFace.bottom(), 1, 1);
            area->ensureVisible(onFace.left(), onFace.top(), 1, 1);
        }
    });
}

} // namespace

void PlaceWindow(QWidget* window, QWidget* owner, bool onScreen)
{
    QWidget* ownerWindow = owner && !onScreen ? owner->window() : nullptr;
    QScreen* screen = ScreenFor(owner, onScreen);
    if (!screen) {
        return;
    }
    const QPoint centre =
        ownerWindow ? ownerWindow->frameGeometry().center() : screen->availableGeometry().center();
    QRect frame(QPoint(0, 0), window->frameGeometry().size());
    frame.moveCenter(centre);
    // Kept on the screen, as far as it fits, with the frame that the window system has not
    // drawn yet (the place is the frame's top left corner: the frame grows from there).
    const QMargins drawn(window->geometry().left() - window->frameGeometry().left(),
                         window->geometry().top() - window->frameGeometry().top(),
                         window->frameGeometry().right() - window->geometry().right(),
                         window->frameGeometry().bottom() - window->geometry().bottom());
    const QMargins untold = FrameOf(window) - drawn;
    frame.setSize(frame.size().grownBy(QMargins(0, 0, std::max(0, untold.left() + untold.right()),
                                                std::max(0, untold.top() + untold.bottom()))));
    const QRect area = screen->availableGeometry();
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
    window->move(frame.topLeft());
}

QSize FitWindowToScreen(QWidget* window, QWidget* owner, bool onScreen, const QSize& size, bool resizable)
{
    QScreen* screen = ScreenFor(owner, onScreen);
    if (!screen) {
        return size;
    }
    const QMargins frame = FrameOf(window);
    const QSize area = screen->availableGeometry().size().shrunkBy(frame);
    if (size.width() <= area.width() && size.height() <= area.height()) {
        return size;
    }
    if (resizable) {
        return size.boundedTo(area);
    }
    // Scroll bars where the face is too large, and room for them where it is not.
    const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window);
    QSize fitted = size;
    const bool tall = size.height() > area.height();
    const bool wide = size.width() + (tall ? bar : 0) > area.width();
    fitted.rwidth() = std::min(area.width(), size.width() + (tall ? bar : 0));
    fitted.rheight() = std::min(area.height(), size.height() + (wide ? bar : 0));
    window->resize(fitted);
    ScrollContent(window, size);
    return fitted;
}
