#include "Platform/Ui/DialogWindow.h"

#include "Platform/Ui/DialogTemplate.h"
#include "Platform/Ui/Mnemonics.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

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

void PlaceWindow(QWidget* window, QWidget* owner, bool onScreen)
{
    QWidget* ownerWindow = owner && !onScreen ? owner->window() : nullptr;
    QScreen* screen = ownerWindow ? ownerWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QPoint centre =
        ownerWindow ? ownerWindow->frameGeometry().center() : screen->availableGeometry().center();
    QRect frame(QPoint(0, 0), window->frameGeometry().size());
    frame.moveCenter(centre);
    // Kept on the screen, as far as it fits.
    const QRect area = screen->availableGeometry();
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
    window->move(frame.topLeft());
}
