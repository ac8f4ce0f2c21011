#include "Scanner/LedController.h"

#include "DeviceLink/CmdError.h"
#include "Scanner/ScannerCommands.h"

void LedController::Send()
{
    try {
        m_scanner.SetLeds(m_red && m_front, m_green && m_front, m_blue && m_front, m_red && m_back,
                          m_green && m_back, m_blue && m_back, false);
    } catch (const CCmdError&) {
        // driven by hand: errors are not shown
    }
}

void LedController::SetRed(bool on)
{
    m_red = on;
    Send();
}

void LedController::SetGreen(bool on)
{
    m_green = on;
    Send();
}

void LedController::SetBlue(bool on)
{
    m_blue = on;
    Send();
}

void LedController::SetFront(bool on)
{
    m_front = on;
    Send();
}

void LedController::SetBack(bool on)
{
    m_back = on;
    Send();
}
