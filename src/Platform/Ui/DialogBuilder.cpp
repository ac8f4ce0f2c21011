/*
 * Works through the template's controls in order, makes and places a widget for each, and links
 * labels to their controls in a second pass. The order carries meaning: radio groups and up-down
 * buddies are worked out from the control just before. Finished states go into m_impl.controls,
 * and byId stores indexes into it, so removing or reordering entries later would break lookup by
 * id.
 */
#include "Platform/Ui/DialogBuilder.h"

#include "Platform/Ui/ControlBuilders.h"
#include "Platform/Ui/ControlWidgets.h"
#include "Platform/Ui/Mnemonics.h"

#include <QLabel>
#include <QLineEdit>

namespace {

// Decides only where a label's mnemonic may land; up-downs, lines, icons and other labels are
// passed over.
bool TakesFocus(ControlKind kind)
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

} // namespace

DialogBuilder::DialogBuilder(Dialog& dialog, QWidget* window)
    : m_dialog(dialog), m_impl(*dialog.m_impl), m_window(window)
{
}

void DialogBuilder::Build(const DialogTemplate& tmpl)
{
    Dialog* dialog = &m_dialog;
    ControlContext context;
    context.window = m_window;
    context.guard = m_impl.guard;
    context.units = m_impl.units;
    // The callbacks capture the dialog and not the builder, so they do not depend on the builder's
    // lifetime.
    context.notify = [dialog](int id, int code) { dialog->NotifyFromControl(id, code); };
    context.scroll = [dialog](int id, int64_t position) { dialog->SendScrollFromUser(id, position); };
    context.settingValue = &m_impl.settingValue;

    ControlKind previousKind = ControlKind::Static;
    bool first = true;
    for (const ControlTemplate& control : tmpl.controls) {
        ControlState state;
        state.tmpl = control;
        state.text = Q(control.text);
        state.rect = {control.x, control.y, control.cx, control.cy};
        // For check box, radio, radio without kGroup this gives true, true, false: the second
        // radio button joins the group of the first.
        context.newRadioGroup =
            (control.style & CtlStyle::kGroup) || first || previousKind != ControlKind::RadioButton;
        state.widget = MakeControl(state, context);
        // Must come before the push_back below, while the last stored control is still the
        // possible buddy, and before Place, because it may rewrite state.rect.
        if (control.kind == ControlKind::UpDown) {
            AttachUpDown(state);
        }
        previousKind = control.kind;
        first = false;
        Place(state, m_impl.units);
        // Read back from the widget, so it includes the size changes Place makes for some kinds.
        state.basePixels = state.widget->geometry();
        state.widget->setVisible(control.visible);
        state.widget->setEnabled(control.enabled);
        if (control.kind == ControlKind::DefPushButton && control.id != IDC_STATIC) {
            m_impl.defaultId = control.id;
        }
        m_impl.controls.push_back(std::move(state));
        // With a duplicate id the first control keeps it; later ones are made and stored but not
        // found by id.
        if (control.id != IDC_STATIC && !m_impl.byId.count(control.id)) {
            m_impl.byId[control.id] = m_impl.controls.size() - 1;
        }
    }
    SetLabelBuddies();
}

void DialogBuilder::AttachUpDown(ControlState& state)
{
    // The buddy is the control created right before it, when that is an edit.
    if (m_impl.controls.empty() || m_impl.controls.back().tmpl.kind != ControlKind::Edit) {
        return;
    }
    ControlState& buddy = m_impl.controls.back();
    auto* upDown = static_cast<UpDownWidget*>(state.widget);
    upDown->SetBuddy(qobject_cast<QLineEdit*>(buddy.widget));
    if (state.tmpl.style & CtlStyle::kRight) {
        // Attached to the buddy's right edge, inside its rectangle.
        const int width = std::max(state.tmpl.cx, 9);
        // Uses the buddy's full width, so it must precede the subtraction. An edit at x 10, 40
        // wide, with an up-down 11 wide puts the up-down at x 39 and leaves the edit 29. The edit
        // was already placed, hence the second Place.
        state.rect = {buddy.rect.x + buddy.rect.cx - width, buddy.rect.y, width, buddy.rect.cy};
        buddy.rect.cx -= width;
        Place(buddy, m_impl.units);
        buddy.basePixels = buddy.widget->geometry();
    }
}

void DialogBuilder::SetLabelBuddies()
{
    auto& controls = m_impl.controls;
    for (size_t i = 0; i < controls.size(); ++i) {
        ControlState& label = controls[i];
        if (label.tmpl.kind != ControlKind::Static || (label.tmpl.style & CtlStyle::kNoPrefix) ||
            !HasMnemonic(label.text)) {
            continue;
        }
        for (size_t j = i + 1; j < controls.size(); ++j) {
            if (TakesFocus(controls[j].tmpl.kind)) {
                auto* widget = static_cast<QLabel*>(label.widget);
                widget->setBuddy(controls[j].widget);
                // Set again now that there is a buddy, since QLabel treats an ampersand as a
                // mnemonic only when it has one.
                widget->setText(label.text);
                break;
            }
        }
    }
}

void DialogBuilder::Place(ControlState& state, const DialogUnitBase& u)
{
    QRect r(u.XToPixels(state.rect.x), u.YToPixels(state.rect.y), u.XToPixels(state.rect.cx),
            u.YToPixels(state.rect.cy));
    switch (state.tmpl.kind) {
    case ControlKind::DropDownList:
        // The template height includes the dropped list; the closed box is one line.
        r.setHeight(std::min(r.height(), state.widget->sizeHint().height()));
        break;
    case ControlKind::HorizontalLine:
        r.setHeight(std::max(r.height(), 2));
        break;
    case ControlKind::Icon:
        // One short side is enough to reset both: 40 by 20 pixels becomes 32 by 32.
        if (r.width() < 32 || r.height() < 32) {
            r.setSize(QSize(32, 32));
        }
        break;
    default:
        break;
    }
    state.widget->setGeometry(r);
}
