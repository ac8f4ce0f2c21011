/*
 * Passes AD samples from a poll thread to the dialog. Poll stores a sample under the lock and then
 * raises m_unread; Take copies it out, lowers the count and calls Next to let the thread read
 * again.
 */
#include "Diagnostics/DfdSensorPoller.h"

#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"

DfdSensorPoller::DfdSensorPoller(CScanner& scanner) : m_scanner(scanner) {}

bool DfdSensorPoller::Start()
{
    if (m_thread.Running())
        return false;
    m_unread = 0;
    return m_thread.StartHandedOver([this] { Poll(); });
}

void DfdSensorPoller::Poll()
{
    Sample sample;
    ByteBuffer block(16);
    try {
        m_scanner.ReadAdValues(block);
        for (int i = 0; i < 16; ++i)
            sample.bytes[size_t(i)] = uint8_t(block.GetByte(i));
        sample.read = true;
    } catch (const CCmdError&) {
        sample.read = false; // handed over all the same: the timer keeps taking
    }
    ++m_reads;
    std::lock_guard<std::mutex> lock(m_lock);
    m_sample = sample;
    ++m_unread;
}

std::optional<DfdSensorPoller::Sample> DfdSensorPoller::Take()
{
    if (m_unread <= 0)
        return std::nullopt;
    Sample sample;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sample = m_sample;
    }
    // Lowered before Next, so the count is back at 0 when the following read raises it.
    --m_unread;
    m_thread.Next();
    return sample;
}
