/*
 * Builds the Qt widget for one control of a dialog template. MakeControl() chooses a builder by
 * the control's kind; the builder makes the widget as a child of the dialog window, applies the
 * template's style and wires its signals to context.notify or context.scroll with the control's
 * id. The signal connections use context.guard as receiver, so they end when the guard is
 * destroyed, even if the widget lives on. The multi-line edit and the slider check
 * context.settingValue to keep quiet about changes made by the program.
 */
#include "Platform/Ui/ControlBuilders.h"

#include "Base/Log.h"
#include "Platform/Ui/ControlWidgets.h"
#include "Platform/Ui/DialogRegistry.h"
#include "Platform/Ui/Mnemonics.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>

namespace {

// Draws the grid of a list view with grid lines: a line below and right of every cell.
class GridLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cell is painted first so that the lines lie on top of it. QRect's bottom and right
        // are inside the rectangle: a 50 x 20 cell at 0,0 gets its lines at y = 19 and x = 49.
        QStyledItemDelegate::paint(painter, option, index);
        // Saving and restoring keeps the pen from leaking into the next cell, which shares the
        // painter.
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        const QRect r = option.rect;
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }
};

// Tells when its widget loses the keyboard focus.
class FocusOutFilter : public QObject {
public:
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
        // The base returns false, so the event still reaches the widget and its own focus handling
        // is not disturbed.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onFocusOut;
};

// A click of a button of any kind is its command.
void NotifyClicks(QAbstractButton* button, int id, ControlContext& context)
{
    // clicked is not emitted for setChecked(), so a program that sets a check box or radio button
    // sends no command. notify and id are captured by value and do not depend on the context after
    // this call.
    QObject::connect(button, &QAbstractButton::clicked, context.guard,
                     [notify = context.notify, id] { notify(id, Notify::kClicked); });
}

QWidget* MakePushButton(ControlState& state, ControlContext& context)
{
    auto* button = new QPushButton(state.text, context.window);
    // Enter is the dialog's business (DialogWindow::keyPressEvent): Qt must not pick
    // a default button of its own.
    button->setAutoDefault(false);
    button->setDefault(state.tmpl.kind == ControlKind::DefPushButton);
    NotifyClicks(button, state.tmpl.id, context);
    return button;
}

QWidget* MakeCheckBox(ControlState& state, ControlContext& context)
{
    auto* box = new QCheckBox(state.text, context.window);
    NotifyClicks(box, state.tmpl.id, context);
    return box;
}

QWidget* MakePushLikeCheckBox(ControlState& state, ControlContext& context)
{
    auto* button = new QPushButton(state.text, context.window);
    button->setCheckable(true);
    button->setAutoDefault(false);
    NotifyClicks(button, state.tmpl.id, context);
    return button;
}

QWidget* MakeRadioButton(ControlState& state, ControlContext& context)
{
    auto* radio = new QRadioButton(state.text, context.window);
    // Qt would otherwise make all radio buttons with the same parent exclusive, and every one
    // built here has the dialog window as parent; the button group takes over that job.
    radio->setAutoExclusive(false);
    // The context carries the current group from one call to the next, so radio buttons must be
    // built in template order. With A, B and C, where only C has newRadioGroup set, A opens a
    // group as the first button, B joins it and C starts a second one.
    if (context.newRadioGroup || !context.radioGroup) {
        context.radioGroup = new QButtonGroup(context.window);
        context.radioGroup->setExclusive(true);
    }
    context.radioGroup->addButton(radio);
    state.radioGroup = context.radioGroup;
    NotifyClicks(radio, state.tmpl.id, context);
    return radio;
}

QWidget* MakeMultiLineEdit(ControlState& state, ControlContext& context)
{
    const ControlTemplate& c = state.tmpl;
    auto* edit = new QPlainTextEdit(context.window);
    edit->setPlainText(state.text);
    edit->setReadOnly(c.style & CtlStyle::kReadOnly);
    edit->setVerticalScrollBarPolicy((c.style & CtlStyle::kVScroll) ? Qt::ScrollBarAlwaysOn
                                                                    : Qt::ScrollBarAsNeeded);
    edit->setLineWrapMode((c.style & CtlStyle::kAutoHScroll) ? QPlainTextEdit::NoWrap
                                                             : QPlainTextEdit::WidgetWidth);
    // textChanged fires for setPlainText() as well, so *setting is read at the time of the signal
    // and program changes stay silent. The initial text was set before this connection and is not
    // reported either.
    QObject::connect(edit, &QPlainTextEdit::textChanged, context.guard,
                     [notify = context.notify, setting = context.settingValue, id = c.id] {
                         if (!*setting) {
                             notify(id, Notify::kEditChange);
                         }
                     });
    if (c.style & CtlStyle::kFixedFont) {
        edit->setFont(FixedPitchFont(context.window->font().pointSize()));
    }
    if (!(c.style & CtlStyle::kBorder)) {
        edit->setFrameShape(QFrame::NoFrame);
    }
    return edit;
}

QWidget* MakeLineEdit(ControlState& state, ControlContext& context)
{
    const ControlTemplate& c = state.tmpl;
    auto* edit = new QLineEdit(state.text, context.window);
    edit->setReadOnly(c.style & CtlStyle::kReadOnly);
    // An edit is framed only when its template asks for a border.
    edit->setFrame(c.style & CtlStyle::kBorder);
    if (c.style & CtlStyle::kPassword) {
        edit->setEchoMode(QLineEdit::Password);
    }
    if (c.style & CtlStyle::kNumber) {
        // The pattern matches the empty string too, so the field can be cleared; a sign or a
        // decimal point cannot be typed.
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
        edit->setFont(FixedPitchFont(context.window->font().pointSize()));
    }
    // textEdited, unlike textChanged, is not emitted for setText(), so no settingValue check is
    // needed here.
    QObject::connect(
        edit, &QLineEdit::textEdited, context.guard,
        [notify = context.notify, id = c.id](const QString&) { notify(id, Notify::kEditChange); });
    // The filter lives as long as the edit, which may outlive the dialog object: it
    // calls the dialog only while the dialog's guard exists.
    QPointer<QObject> guard = context.guard;
    edit->installEventFilter(new FocusOutFilter(edit, [notify = context.notify, id = c.id, guard] {
        if (guard) {
            notify(id, Notify::kKillFocus);
        }
    }));
    return edit;
}

QWidget* MakeEdit(ControlState& state, ControlContext& context)
{
    return (state.tmpl.style & CtlStyle::kMultiLine) ? MakeMultiLineEdit(state, context)
                                                     : MakeLineEdit(state, context);
}

QWidget* MakeStatic(ControlState& state, ControlContext& context)
{
    const ControlTemplate& c = state.tmpl;
    auto* label = new QLabel(context.window);
    // Without this QLabel guesses the format, and a text that looks like HTML would be shown as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setText((c.style & CtlStyle::kNoPrefix) ? state.text : StripMnemonics(state.text));
    label->setWordWrap(true);
    Qt::Alignment horizontal = Qt::AlignLeft;
    if (c.style & CtlStyle::kCenter) {
        horizontal = Qt::AlignHCenter;
    } else if (c.style & CtlStyle::kRight) {
        horizontal = Qt::AlignRight;
    }
    // QLabel centres its text vertically by default; AlignTop keeps a single line in a tall
    // control at the top.
    label->setAlignment(horizontal | Qt::AlignTop);
    if (c.style & CtlStyle::kSunken) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    } else if (c.style & CtlStyle::kBorder) {
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
    }
    return label;
}

QWidget* MakeGroupBox(ControlState& state, ControlContext& context)
{
    auto* box = new QGroupBox(state.text, context.window);
    // The controls inside the frame are siblings of the box, not its children; were the box to
    // take the mouse, it could catch clicks meant for them.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    return box;
}

QWidget* MakeHorizontalLine(ControlState&, ControlContext& context)
{
    auto* line = new QFrame(context.window);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QWidget* MakeDropDownList(ControlState& state, ControlContext& context)
{
    auto* combo = new QComboBox(context.window);
    combo->setEditable(false);
    // activated reports a choice by the user, even of the entry already shown, and not a change of
    // index by the program; code that sets the selection must read it back itself.
    QObject::connect(combo, &QComboBox::activated, context.guard,
                     [notify = context.notify, id = state.tmpl.id](int) { notify(id, Notify::kSelChange); });
    return combo;
}

QWidget* MakeListView(ControlState& state, ControlContext& context)
{
    const ControlTemplate& c = state.tmpl;
    auto* list = new QTreeWidget(context.window);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    // A stretched last column would ignore the width set for it below.
    list->header()->setStretchLastSection(false);
    list->header()->setSectionsMovable(false);
    list->setColumnCount(0);
    if (c.style & CtlStyle::kFixedFont) {
        list->setFont(FixedPitchFont(context.window->font().pointSize()));
    }
    if (c.style & CtlStyle::kGridLines) {
        // setItemDelegate() does not take ownership, so the list is given as parent to delete the
        // delegate.
        list->setItemDelegate(new GridLineDelegate(list));
    }
    QStringList titles;
    for (const ListColumn& column : c.columns) {
        titles << Q(column.title);
    }
    if (!titles.isEmpty()) {
        list->setHeaderLabels(titles);
        const int client = context.units.XToPixels(c.cx) - 2 * list->frameWidth();
        int used = 0;
        for (size_t i = 0; i < c.columns.size(); ++i) {
            // A column without a positive width takes what the columns before it have left, but at
            // least 20 pixels. With 296 pixels of client width and a first column of 100, a second
            // of width 0 gets 196; after a first column of 290 it gets 20 instead of 6.
            const int width = c.columns[i].width > 0 ? context.units.XToPixels(c.columns[i].width)
                                                     : std::max(20, client - used);
            list->setColumnWidth(static_cast<int>(i), width);
            used += width;
        }
    }
    // This also fires when the program changes the selection; there is no settingValue check here.
    QObject::connect(list, &QTreeWidget::itemSelectionChanged, context.guard,
                     [notify = context.notify, id = c.id] { notify(id, Notify::kListItemChanged); });
    QObject::connect(
        list, &QTreeWidget::itemDoubleClicked, context.guard,
        [notify = context.notify, id = c.id](QTreeWidgetItem*, int) { notify(id, Notify::kDoubleClick); });
    return list;
}

QWidget* MakeProgressBar(ControlState& state, ControlContext& context)
{
    auto* bar = new QProgressBar(context.window);
    bar->setTextVisible(false);
    bar->setRange(IntRange(state.tmpl.minimum), IntRange(state.tmpl.maximum));
    bar->setValue(IntRange(state.tmpl.minimum));
    return bar;
}

QWidget* MakeUpDown(ControlState& state, ControlContext& context)
{
    const ControlTemplate& c = state.tmpl;
    auto* upDown = new UpDownWidget(context.window);
    upDown->SetThousands(!(c.style & CtlStyle::kNoThousands));
    upDown->SetRange(c.minimum, c.maximum);
    upDown->onUserMove = [scroll = context.scroll, id = c.id](int64_t position) { scroll(id, position); };
    return upDown;
}

QWidget* MakeSlider(ControlState& state, ControlContext& context)
{
    auto* bar = new SliderBar(context.window);
    bar->setRange(IntRange(state.tmpl.minimum), IntRange(state.tmpl.maximum));
    bar->setSingleStep(1);
    // A page is a tenth of the range, but at least 1, as the integer division gives 0 for short
    // ranges: 0 to 255 gives 25, 0 to 5 gives 1.
    bar->setPageStep(std::max(1, (bar->maximum() - bar->minimum()) / 10));
    // Connected after setRange(), which can itself move the value and emit valueChanged: a minimum
    // of 10 lifts the initial 0 to 10. Later changes are silent while *setting is true.
    QObject::connect(
        bar, &QScrollBar::valueChanged, context.guard,
        [scroll = context.scroll, setting = context.settingValue, id = state.tmpl.id](int value) {
            if (!*setting) {
                scroll(id, value);
            }
        });
    return bar;
}

QWidget* MakeImage(ControlState& state, ControlContext& context)
{
    const ControlTemplate& c = state.tmpl;
    auto* label = new QLabel(context.window);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A resource id takes precedence over the text, which is otherwise read as a file path.
    std::string path = c.resourceId != 0 ? FindImageResource(c.resourceId) : c.text;
    QPixmap pixmap;
    if (!path.empty()) {
        pixmap.load(Q(path));
    }
    // If no image could be loaded, an icon falls back to a standard one of 32 x 32, while a
    // picture is left as an empty sunken frame that still marks its place.
    if (pixmap.isNull() && c.kind == ControlKind::Icon) {
        pixmap = context.window->style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32);
    }
    if (!pixmap.isNull()) {
        label->setPixmap(pixmap);
    } else {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }
    // For an image the text is a path, not a caption, so it must not stay behind as the control's
    // text.
    state.text.clear();
    return label;
}

QWidget* MakeChildPanel(ControlState&, ControlContext& context)
{
    auto* frame = new QFrame(context.window);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

QWidget* MakeCustom(ControlState& state, ControlContext& context)
{
    const ControlTemplate& c = state.tmpl;
    if (const CustomControlFactory factory = FindCustomControl(c.customClass)) {
        if (QWidget* widget = factory(context.window, c)) {
            widget->setParent(context.window);
            return widget;
        }
    }
    // Reached for an unknown class and for a factory that returned null; the boxed frame keeps the
    // place visible, and the caller gets a widget in both cases.
    LogPrintf("no custom control \"%s\" for control %d\n", c.customClass.c_str(), c.id);
    auto* frame = new QFrame(context.window);
    frame->setFrameShape(QFrame::Box);
    return frame;
}

} // namespace

// Use one context for the controls of a window, as the current radio group is kept there. Besides
// returning the widget it can change state: radio buttons record their group, images clear their
// text.
QWidget* MakeControl(ControlState& state, ControlContext& context)
{
    switch (state.tmpl.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
        return MakePushButton(state, context);
    case ControlKind::CheckBox:
        return MakeCheckBox(state, context);
    case ControlKind::PushLikeCheckBox:
        return MakePushLikeCheckBox(state, context);
    case ControlKind::RadioButton:
        return MakeRadioButton(state, context);
    case ControlKind::Edit:
        return MakeEdit(state, context);
    case ControlKind::Static:
        return MakeStatic(state, context);
    case ControlKind::GroupBox:
        return MakeGroupBox(state, context);
    case ControlKind::HorizontalLine:
        return MakeHorizontalLine(state, context);
    case ControlKind::DropDownList:
        return MakeDropDownList(state, context);
    case ControlKind::ListView:
        return MakeListView(state, context);
    case ControlKind::ProgressBar:
        return MakeProgressBar(state, context);
    case ControlKind::UpDown:
        return MakeUpDown(state, context);
    case ControlKind::Slider:
        return MakeSlider(state, context);
    case ControlKind::Picture:
    case ControlKind::Icon:
        return MakeImage(state, context);
    case ControlKind::ChildPanel:
        return MakeChildPanel(state, context);
    case ControlKind::Custom:
        return MakeCustom(state, context);
    }
    // A kind outside the cases above gets a plain empty widget, so the result is not null.
    return new QWidget(context.window);
}
