#pragma once

class CScannerCommands;

// The LEDs switched by hand: a colour is lit on a side when both its colour and the
// side are on. Every change sends the six switches; command errors are discarded.
class LedController {
public:
    explicit LedController(CScannerCommands& scanner) : m_scanner(scanner) {}

    void SetRed(bool on);
    void SetGreen(bool on);
    void SetBlue(bool on);
    void SetFront(bool on);
    void SetBack(bool on);

    bool Red() const { return m_red; }
    bool Green() const { return m_green; }
    bool Blue() const { return m_blue; }
    bool Front() const { return m_front; }
    bool Back() const { return m_back; }

    // Sends the current switches (also done after every change).
    void Send();

private:
    CScannerCommands& m_scanner;
    bool m_red = false;
    bool m_green = false;
    bool m_blue = false;
    bool m_front = false;
    bool m_back = false;
};
