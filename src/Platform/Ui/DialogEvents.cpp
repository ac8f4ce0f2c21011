/*
 * Routes timer ticks, shortcuts and queued calls into the dialog's virtual handlers. Timers need
 * an existing window, while accelerators and menu items are stored in m_impl and can be added
 * before it. Qt ties each connection to m_impl->guard and each posted call to m_impl->context, and
 * drops them when that object is destroyed.
 */
#include "Platform/Ui/Dialog.h"

#include "Platform/Ui/DialogImpl.h"

#include <QShortcut>
#include <QTimer>

// What reaches a dialog besides its controls: timers, posted work, the system menu and
// the accelerators; and the handlers' defaults.

// --- timers and posted work ---

void Dialog::SetTimer(int timerId, int periodMs)
{
    if (!m_impl->window) {
        return;
    }
    // A reference into the map, so the new timer is stored by the assignment below. A known id
    // reuses its timer and connection; connecting again would call OnTimer twice per tick.
    QTimer*& timer = m_impl->timers[timerId];
    if (!timer) {
        timer = new QTimer();
        QObject::connect(timer, &QTimer::timeout, m_impl->guard, [this, timerId] { OnTimer(timerId); });
    }
    timer->start(std::max(periodMs, 1));
}

void Dialog::KillTimer(int timerId)
{
    auto it = m_impl->timers.find(timerId);
    if (it != m_impl->timers.end()) {
        it->second->stop();
        // Deletion is deferred because OnTimer may call KillTimer while this timer is still
        // emitting its signal.
        it->second->deleteLater();
        m_impl->timers.erase(it);
    }
}

void Dialog::PostToDialog(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_impl->context.get(), std::move(fn), Qt::QueuedConnection);
}

void Dialog::PostToDialog(int message, int64_t wParam, int64_t lParam)
{
    QMetaObject::invokeMethod(
        m_impl->context.get(), [this, message, wParam, lParam] { OnUserMessage(message, wParam, lParam); },
        Qt::QueuedConnection);
}

// --- system menu and accelerators ---

void Dialog::AppendSysMenuSeparator()
{
    m_impl->sysMenu.emplace_back(0, std::string());
}

void Dialog::AppendSysMenuItem(int commandId, const std::string& text)
{
    m_impl->sysMenu.emplace_back(commandId, text);
}

std::vector<std::pair<int, std::string>> Dialog::SysMenuItems() const
{
    return m_impl->sysMenu;
}

void Dialog::AddAccelerator(const std::string& keySequence, int commandId)
{
    const QKeySequence sequence(Q(keySequence), QKeySequence::PortableText);
    for (auto& [accelerator, id] : m_impl->accelerators) {
        if (accelerator == sequence) {
            // The existing shortcut stays, since it looks up its command when pressed; a second
            // one for the same key would be ambiguous to Qt.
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
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, m_impl->guard, [this, sequence] {
        if (IsBlockedByModalDialog()) {
            return;
        }
        for (const auto& [accelerator, id] : m_impl->accelerators) {
            if (accelerator == sequence) {
                SendCommand(id, Notify::kAccelerator);
                // Leaves the loop at once, as the command's handler may have changed the table
                // being walked.
                return;
            }
        }
    });
}

// --- default handlers ---

bool Dialog::OnCommand(int, int)
{
    return false;
}
void Dialog::OnTimer(int) {}
void Dialog::OnDeviceChange(const DeviceChange&) {}
void Dialog::OnSysCommand(int commandId)
{
    // Windows reserves the low four bits of a system command, so 0xF063 counts as SC_CLOSE
    // (0xF060) too.
    if ((commandId & 0xFFF0) == SC_CLOSE) {
        OnClose();
    }
}
void Dialog::OnScroll(int, int) {}
void Dialog::OnUserMessage(int, int64_t, int64_t) {}
void Dialog::OnSize(int, int) {}
