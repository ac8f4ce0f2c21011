#include "Platform/Ui/Dialog.h"

#include "Base/Language.h"
#include "Platform/Ui/DialogImpl.h"
#include "Platform/Ui/Mnemonics.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <cerrno>
#include <cstdlib>

// The title and the texts of a dialog's controls.

namespace {

// The text a static label shows: with a buddy, QLabel draws the mnemonic itself.
QString StaticDisplayText(const QLabel* label, const QString& raw, uint32_t style)
{
    if ((style & CtlStyle::kNoPrefix) || label->buddy()) {
        return raw;
    }
    return StripMnemonics(raw);
}

} // namespace

void Dialog::SetWindowText(const std::string& text)
{
    if (m_impl->window) {
        m_impl->window->setWindowTitle(Q(text));
    }
}

std::string Dialog::GetWindowText() const
{
    return m_impl->window ? S(m_impl->window->windowTitle()) : std::string();
}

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
    m_impl->settingValue = true;
    QWidget* w = control->widget;
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(value);
    } else if (auto* multi = qobject_cast<QPlainTextEdit*>(w)) {
        QString plain = value;
        plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        multi->setPlainText(plain);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // A drop-down list selects the item of that text.
        combo->setCurrentIndex(combo->findText(value, Qt::MatchExactly));
    } else {
        control->text = value;
        if (auto* label = qobject_cast<QLabel*>(w)) {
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
    SetItemText(id, std::to_string(value));
}

int64_t Dialog::GetItemInt(int id, bool* ok) const
{
    const std::string text = GetItemText(id);
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') {
        ++begin;
    }
    char* end = nullptr;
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
