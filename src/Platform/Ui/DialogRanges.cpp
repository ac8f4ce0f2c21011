#include "Platform/Ui/Dialog.h"

#include "Platform/Ui/ControlWidgets.h"
#include "Platform/Ui/DialogImpl.h"

#include <QProgressBar>
#include <QScrollBar>

// Progress bars, sliders and up-downs: ranges and positions.

UpDownWidget* UpDownOf(ControlState* control)
{
    return control && control->tmpl.kind == ControlKind::UpDown ? static_cast<UpDownWidget*>(control->widget)
                                                                : nullptr;
}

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
        m_impl->settingValue = true;
        bar->setRange(minimum, maximum);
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

void Dialog::SetUpDownRange(int id, int64_t minimum, int64_t maximum)
{
    if (UpDownWidget* upDown = UpDownOf(m_impl->Find(id))) {
        upDown->SetRange(minimum, maximum);
    }
}

void Dialog::SetUpDownPos(int id, int64_t position)
{
    if (UpDownWidget* upDown = UpDownOf(m_impl->Find(id))) {
        m_impl->settingValue = true;
        upDown->SetPosition(position);
        m_impl->settingValue = false;
    }
}

int64_t Dialog::GetUpDownPos(int id) const
{
    UpDownWidget* upDown = UpDownOf(m_impl->Find(id));
    return upDown ? upDown->Position() : 0;
}
