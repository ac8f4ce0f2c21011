/*
 * Looks a control up by its id and acts on the widget behind it; an unknown id changes nothing and
 * reads as false, 0 or an empty rectangle. A control's place is kept three times: as rect in
 * dialog units, as basePixels for the dialog's base size, and as the widget's live geometry.
 * MoveItem sets all three, while ApplyAnchors works the live one out anew from basePixels. Radio
 * buttons are set singly by CheckItem, and CheckRadioButton brings a whole range of them into
 * line.
 */
#include "Platform/Ui/Dialog.h"

#include "Base/Log.h"
#include "Platform/Ui/DialogImpl.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

// Controls of every kind by id: shown, enabled, focus, place and size, font, the edits'
// limits and changed flag, anchors; check boxes and radio buttons; pictures and icons.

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
    // isHidden asks about the control itself, so a control that was not hidden counts as visible
    // even before the dialog's window is shown.
    return control && !control->widget->isHidden();
}

bool Dialog::IsItemEnabled(int id) const
{
    ControlState* control = m_impl->Find(id);
    // Looks no further up than the window: a window that is itself disabled does not make its
    // controls count as disabled.
    return control && control->widget->isEnabledTo(m_impl->window);
}

void Dialog::SetFocusItem(int id)
{
    if (ControlState* control = m_impl->Find(id)) {
        control->widget->setFocus(Qt::OtherFocusReason);
    }
}

void Dialog::MoveItem(int id, const ItemRect& rect)
{
    ControlState* control = m_impl->Find(id);
    if (!control) {
        return;
    }
    control->rect = rect;
    const DialogUnitBase& u = m_impl->units;
    // With units of 6 by 13 pixels, the rect 7, 7, 50, 14 becomes 11, 11, 75, 23: 7 * 6 / 4 is
    // 10.5 and rounds up to 11.
    control->widget->setGeometry(u.XToPixels(rect.x), u.YToPixels(rect.y), u.XToPixels(rect.cx),
                                 u.YToPixels(rect.cy));
    // ApplyAnchors starts from basePixels, so without this the next resize would put the control
    // back in its old place.
    control->basePixels = control->widget->geometry();
}

ItemRect Dialog::GetItemRect(int id) const
{
    ControlState* control = m_impl->Find(id);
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
    QFont font = FixedPitchFont(0);
    if (!face.empty()) {
        QFont wanted(Q(face));
        wanted.setStyleHint(QFont::TypeWriter);
        wanted.setFixedPitch(true);
        // QFontInfo describes the font that Qt really found, not the one asked for. A face that is
        // missing and replaced by a proportional one therefore leaves the system's fixed font in
        // use.
        if (QFontInfo(wanted).fixedPitch()) {
            font = wanted;
        }
    }
    // A size of 0 or less keeps the size that the control has now, so this must be read before the
    // new font is set.
    font.setPointSize(pointSize > 0 ? pointSize : control->widget->font().pointSize());
    control->widget->setFont(font);
}

void Dialog::LimitItemText(int id, int maxCharacters)
{
    ControlState* control = m_impl->Find(id);
    if (auto* edit = control ? qobject_cast<QLineEdit*>(control->widget) : nullptr) {
        // 32767 is Qt's own default limit, so 0 or a negative number takes an earlier limit away.
        edit->setMaxLength(maxCharacters > 0 ? maxCharacters : 32767);
    }
}

bool Dialog::GetItemModify(int id) const
{
    ControlState* control = m_impl->Find(id);
    auto* edit = control ? qobject_cast<QLineEdit*>(control->widget) : nullptr;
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
        control->anchors = anchors;
    }
}

void Dialog::ApplyAnchors(const QSize& size)
{
    Impl& impl = *m_impl;
    // Before the first creation has set baseSize there is nothing to measure from, and a dialog of
    // fixed size keeps its layout.
    if (!impl.baseSize.isValid() || !impl.tmpl || !(impl.tmpl->style & DlgStyle::kResizable)) {
        return;
    }
    // The differences are taken from the base size, not the last one, so repeated resizing adds up
    // no errors. From 300 to 340 wide, dw is 40: a control at x 200, 80 wide, moves to 240 when
    // anchored right only, and grows to 120 wide when anchored left and right.
    const int dw = size.width() - impl.baseSize.width();
    const int dh = size.height() - impl.baseSize.height();
    for (ControlState& control : impl.controls) {
        QRect r = control.basePixels;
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

// --- check boxes and radio buttons ---

void Dialog::CheckItem(int id, bool checked)
{
    ControlState* control = m_impl->Find(id);
    if (!control) {
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control->widget); button && button->isCheckable()) {
        if (control->radioGroup) {
            // Qt does not let the checked button of an exclusive group be unchecked, so the group
            // is opened for the change. Checking a button this way does not clear its neighbours;
            // CheckRadioButton does that.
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

void Dialog::CheckRadioButton(int firstId, int lastId, int checkId)
{
    // The ids of a group must run on without a break; ids in the range that have no control are
    // passed over.
    for (int id = firstId; id <= lastId; ++id) {
        if (id != checkId) {
            CheckItem(id, false);
        }
    }
    CheckItem(checkId, true);
}

int Dialog::GetCheckedRadioButton(int firstId, int lastId) const
{
    for (int id = firstId; id <= lastId; ++id) {
        if (IsItemChecked(id)) {
            return id;
        }
    }
    // No button is checked, or the range is empty; otherwise the lowest checked id has been
    // returned above.
    return 0;
}

// --- pictures and icons ---

void Dialog::SetItemImage(int id, const QImage& image)
{
    ControlState* control = m_impl->Find(id);
    if (auto* label = control ? qobject_cast<QLabel*>(control->widget) : nullptr) {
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
    // An unknown resource and a file that does not load end alike: a log line, and the control
    // keeps the picture it had.
    if (!path.empty() && image.load(Q(path))) {
        SetItemImage(id, image);
    } else {
        LogPrintf("image resource %d not found\n", resourceId);
    }
}

void Dialog::SetIcon(int resourceId)
{
    const std::string path = FindImageResource(resourceId);
    // The icon is set on the window and not remembered, so this has an effect only while the
    // window exists.
    if (m_impl->window && !path.empty()) {
        m_impl->window->setWindowIcon(QIcon(Q(path)));
    }
}
