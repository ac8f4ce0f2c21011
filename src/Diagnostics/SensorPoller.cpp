#include "Diagnostics/SensorPoller.h"

#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"

SensorPoller::SensorPoller(CScanner& scanner, std::chrono::milliseconds period)
    : m_scanner(scanner), m_period(period)
{
}

bool SensorPoller::Start()
{
    if (m_thread.Running())
        return false;
    m_word = 0;
    m_polls = 0;
    return m_thread.StartEvery(m_period, [this] {
        uint32_t word = 0;
        try {
            word = m_scanner.ReadStatusWord();
        } catch (const CCmdError&) {
            word = 0; // every sensor shows clear
        }
        m_word.store(word);
        m_polls.fetch_add(1);
    });
}
