/*
 * Implements an up-down control tied to a line edit, and a scroll bar whose Left and Right keys
 * follow the screen direction. Button clicks and the buddy's arrow keys both end in Step, which
 * reads the current number from the buddy, moves it, writes it back and reports it.
 */
#include "Platform/Ui/ControlWidgets.h"

#include <QKeyEvent>

#include <algorithm>

UpDownWidget::UpDownWidget(QWidget* parent)
    : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this))
{
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {m_up, m_down}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIconSize(QSize(6, 6));
    }
    connect(m_up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { Step(-1); });
}

void UpDownWidget::SetBuddy(QLineEdit* buddy)
{
    if (m_buddy) {
        m_buddy->removeEventFilter(this);
    }
    m_buddy = buddy;
    if (m_buddy) {
        m_buddy->installEventFilter(this);
    }
}

void UpDownWidget::SetRange(int64_t minimum, int64_t maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    // Just the stored position is clamped; the buddy keeps its text until the next SetPosition.
    m_position = Clamp(m_position);
}

int64_t UpDownWidget::Clamp(int64_t value) const
{
    // The range may run backwards, such as 100 to 0, and std::clamp needs its lower bound first.
    return std::clamp(value, std::min(m_minimum, m_maximum), std::max(m_minimum, m_maximum));
}

QString UpDownWidget::FormatNumber(int64_t value, bool thousands)
{
    // Negating as unsigned also works for the smallest int64_t, whose positive value does not fit
    // the signed type.
    QString digits = value < 0 ? QString::number(0 - static_cast<quint64>(value)) : QString::number(value);
    if (thousands) {
        // Works from the right so that earlier positions stay valid: 1234567 becomes 1234,567 at
        // 4, then 1,234,567 at 1. The sign is added afterwards, so -123 gets no comma.
        for (int pos = digits.size() - 3; pos > 0; pos -= 3) {
            digits.insert(pos, QLatin1Char(','));
        }
    }
    return value < 0 ? QStringLiteral("-") + digits : digits;
}

void UpDownWidget::SetPosition(int64_t position)
{
    m_position = Clamp(position);
    if (m_buddy) {
        m_buddy->setText(FormatNumber(m_position, m_thousands));
    }
}

int64_t UpDownWidget::Position() const
{
    if (!m_buddy) {
        return m_position;
    }
    QString text = m_buddy->text().trimmed();
    // Undoes the grouping of FormatNumber; "1,500" is read as 1500, and a maximum of 1000 then
    // makes it 1000.
    text.remove(QLatin1Char(','));
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) {
        return m_position;
    }
    return Clamp(value);
}

void UpDownWidget::Step(int steps)
{
    if (!isEnabled()) {
        return;
    }
    // With a range of 100 to 0 the direction is -1, so the up arrow takes 50 to 49, toward the
    // maximum of 0.
    const int64_t direction = m_maximum >= m_minimum ? 1 : -1;
    SetPosition(Position() + int64_t(steps) * direction);
    // Called even when the clamp left the position unchanged at an end of the range.
    if (onUserMove) {
        onUserMove(m_position);
    }
}

void UpDownWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int half = height() / 2;
    // The lower button takes the odd pixel: a height of 21 gives 10 and 11.
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}

bool UpDownWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The arrow keys in the buddy step the position, as the arrow buttons do.
    if (watched == m_buddy && event->type() == QEvent::KeyPress && isVisible()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            Step(key->key() == Qt::Key_Up ? 1 : -1);
            // The key is consumed even when the control is disabled and Step did nothing.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

SliderBar::SliderBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void SliderBar::keyPressEvent(QKeyEvent* event)
{
    const bool left = event->key() == Qt::Key_Left;
    if (left || event->key() == Qt::Key_Right) { // with any modifier, as the base class takes them
        // The thumb moves the way the arrow points on the screen.
        const bool towardMinimum = left != (isRightToLeft() != invertedAppearance());
        // Left subtracts in a plain left-to-right bar; either a right-to-left layout or an
        // inverted appearance makes it add, and both together cancel out.
        triggerAction(towardMinimum ? SliderSingleStepSub : SliderSingleStepAdd);
        event->accept();
        return;
    }
    QScrollBar::keyPressEvent(event);
}
