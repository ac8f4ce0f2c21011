#include "Diagnostics/DfdSensorPoller.h"

#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"

#include <system_error>

DfdSensorPoller::DfdSensorPoller(CScanner& scanner) : m_scanner(scanner) {}

DfdSensorPoller::~DfdSensorPoller()
{
    Stop();
}

bool DfdSensorPoller::Start()
{
    if (m_thread.joinable())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = false;
        m_event = false;
    }
    m_unread = 0;
    try {
        m_thread = std::thread([this] { Poll(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void DfdSensorPoller::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        m_event = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void DfdSensorPoller::Poll()
{
    for (;;) {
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
        std::unique_lock<std::mutex> lock(m_lock);
        m_sample = sample;
        ++m_unread;
        m_wake.wait(lock, [&] { return m_event; });
        m_event = false;
        if (m_stop)
            return;
    }
}

std::optional<DfdSensorPoller::Sample> DfdSensorPoller::Take()
{
    if (m_unread <= 0)
        return std::nullopt;
    Sample sample;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sample = m_sample;
        m_event = true;
    }
    m_wake.notify_all();
    --m_unread;
    return sample;
}
