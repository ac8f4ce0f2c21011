#pragma once

// Widgets of the dialog layer that Qt does not have as such. Private to the layer.

#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>

// An up-down control: two arrow buttons that step a position within a range and show
// it in a buddy edit. The up arrow moves toward the range's maximum. Positions are 64-bit,
// so that a range can hold every unsigned 32-bit count.
class UpDownWidget : public QWidget {
public:
    explicit UpDownWidget(QWidget* parent);

    void SetBuddy(QLineEdit* buddy);
    QLineEdit* Buddy() const { return m_buddy; }
    void SetThousands(bool thousands) { m_thousands = thousands; }
    void SetRange(int64_t minimum, int64_t maximum);
    int64_t Minimum() const { return m_minimum; }
    int64_t Maximum() const { return m_maximum; }
    // Sets the position (clamped) and writes it into the buddy.
    void SetPosition(int64_t position);
    // The buddy's number clamped to the range (the stored position without a buddy or
    // when the buddy holds no number).
    int64_t Position() const;
    // One step toward the maximum (steps > 0) or the minimum, as a click does.
    void Step(int steps);
    // Called after every move by the user with the new position.
    std::function<void(int64_t)> onUserMove;

    static QString FormatNumber(int64_t value, bool thousands);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int64_t Clamp(int64_t value) const;

    QToolButton* m_up;
    QToolButton* m_down;
    QLineEdit* m_buddy = nullptr;
    int64_t m_minimum = 0;
    int64_t m_maximum = 100;
    int64_t m_position = 0;
    bool m_thousands = true;
};

// A horizontal scroll bar used as a slider. It takes the focus by Tab and by a click, as
// a dialog's scroll bar does; Left and Right step toward the arrow's side (Qt's scroll
// bars turn them round, since their Up and Page Up move toward the minimum), Up and Page
// Up toward the minimum, Down and Page Down toward the maximum, Home and End to the ends.
class SliderBar : public QScrollBar {
public:
    explicit SliderBar(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
