#include "Scanner/MotorController.h"

#include "DeviceLink/CmdError.h"
#include "Scanner/ScannerCommands.h"

void MotorController::Send(uint16_t speed, bool reverse, bool colour)
{
    try {
        if (m_motor == Motor::Main)
            m_scanner.MainMotor(speed, reverse, colour);
        else
            m_scanner.PickMotor(speed, reverse, colour);
    } catch (const CCmdError&) {
        // driven by hand: a failed switch shows in the motor's behaviour, not as a message
    }
}

void MotorController::Start()
{
    m_running = true;
    Send(m_speed, m_reverse, m_colour);
}

void MotorController::Stop()
{
    m_running = false;
    Send(0, false, false);
}
