#pragma once

#include <cstdint>

class CScannerCommands;

// The state of one motor driven by hand. Start and stop send the motor's command;
// the set operations change the stored value only. Command errors are discarded.
class MotorController {
public:
    enum class Motor { Main, Pick };

    MotorController(CScannerCommands& scanner, Motor motor) : m_scanner(scanner), m_motor(motor) {}

    void Start();
    void Stop();
    void SetReverse() { m_reverse = true; }
    void SetForward() { m_reverse = false; }
    void SetColour() { m_colour = true; }
    void SetGrey() { m_colour = false; }
    void SetSpeed(uint16_t speed) { m_speed = speed; }

    bool Running() const { return m_running; }
    uint16_t Speed() const { return m_speed; }
    bool Reverse() const { return m_reverse; }
    bool Colour() const { return m_colour; }

private:
    void Send(uint16_t speed, bool reverse, bool colour);

    CScannerCommands& m_scanner;
    Motor m_motor;
    bool m_running = false;
    uint16_t m_speed = 0;
    bool m_reverse = false;
    bool m_colour = false;
};
