/*
 * Plays a device that answers SCSI commands from memory, so that the code above it can be tested
 * without hardware. Execute counts and records each command, then answers it from the data buffer,
 * the stored sense or fixed bytes, all under one mutex that the presence flag and generation
 * share. SetPresent changes the flag and then tells the listeners, which have a mutex of their
 * own. A device off the bus still counts commands but answers none of them.
 */
#pragma once

// A small SCSI device for the still-image layer tests: INQUIRY, TEST UNIT READY, a
// data buffer written and read back (3B / 3C), an invalid operation code for anything
// else, REQUEST SENSE for the last check condition, and presence switched by the test.

#include "SimLink/EscapeServer.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

class FakeEscapeDevice : public EscapeDevice {
public:
    explicit FakeEscapeDevice(std::string friendlyName = "NORVALE KV-70 USB",
                              std::string internalName = "fake-1")
        : m_friendlyName(std::move(friendlyName)), m_internalName(std::move(internalName))
    {
    }

    ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                       size_t dataOutLength, size_t dataInLength) override
    {
        std::lock_guard lock(m_mutex);
        ++m_commands;
        m_lastCdb.assign(cdb, cdb + cdbLength);
        ScsiResult result;
        // Checked after the counting, so a test sees commands sent to an absent device too. The
        // stored sense stays as it was, since the command never reached the device.
        if (!m_present) {
            result.offBus = true;
            result.checkCondition = true;
            return result;
        }
        switch (cdb[0]) {
        case 0x00:
            break;
        case 0x12: {
            // Exactly 28 characters, vendor 8, product 16 and revision 4, which fill bytes 8 to 35
            // of the reply. A longer text would be copied past the end of the 36-byte vector.
            const std::string text = "NORVALE KV-70           1.05";
            std::vector<uint8_t> inquiry(36, ' ');
            inquiry[0] = 0x06;
            std::copy(text.begin(), text.end(), inquiry.begin() + 8);
            inquiry.resize(std::min(inquiry.size(), dataInLength));
            result.dataIn = inquiry;
            break;
        }
        case 0x3B:
            m_buffer.assign(dataOut, dataOut + dataOutLength);
            (void)direction;
            break;
        case 0x3C:
            // A read longer than the stored data returns just what is there: after a write of 10
            // bytes, a read of 64 gives 10.
            result.dataIn.assign(m_buffer.begin(),
                                 m_buffer.begin() + std::min(m_buffer.size(), dataInLength));
            break;
        case 0x03: {
            // Reading the sense uses it up: the next REQUEST SENSE gets key 0, no sense. Commands
            // that succeed in between do not clear it.
            std::vector<uint8_t> sense(m_sense.begin(), m_sense.end());
            sense.resize(std::min(sense.size(), dataInLength));
            result.dataIn = sense;
            m_sense = {};
            m_sense[0] = 0x70;
            m_sense[7] = 10;
            break;
        }
        default:
            result.checkCondition = true;
            result.sense = {};
            result.sense[0] = 0x70;
            // Sense key 5, illegal request, with additional code 0x20 in byte 12, invalid
            // operation code. Byte 7 announces 10 more bytes, which makes 18 in all.
            result.sense[2] = 0x05;
            result.sense[7] = 10;
            result.sense[12] = 0x20;
            m_sense = result.sense;
            break;
        }
        return result;
    }

    bool Present() const override
    {
        std::lock_guard lock(m_mutex);
        return m_present;
    }
    uint64_t Generation() const override
    {
        std::lock_guard lock(m_mutex);
        return m_generation;
    }
    std::string FriendlyName() const override { return m_friendlyName; }
    std::string InternalName() const override { return m_internalName; }

    int AddPresenceListener(std::function<void(bool)> listener) override
    {
        std::lock_guard lock(m_listenerMutex);
        // Ids start at 1, so 0 is never a valid listener.
        m_listeners[++m_nextListener] = std::move(listener);
        return m_nextListener;
    }
    void RemovePresenceListener(int id) override
    {
        std::lock_guard lock(m_listenerMutex);
        m_listeners.erase(id);
    }

    // Leaves or joins the bus; joining starts a new generation.
    void SetPresent(bool present)
    {
        {
            std::lock_guard lock(m_mutex);
            if (present == m_present)
                return;
            m_present = present;
            // Leaving keeps the number: from 1, a departure leaves it at 1 and the return makes it
            // 2, so a caller that missed both events can still tell that the device was away.
            if (present)
                ++m_generation;
        }
        // Taken after m_mutex is released, so a listener may call Present or Generation. It must
        // not add or remove listeners, because m_listenerMutex is held during the calls and is not
        // recursive.
        std::lock_guard lock(m_listenerMutex);
        for (auto& [id, listener] : m_listeners)
            listener(present);
    }

    int Commands() const
    {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }
    std::vector<uint8_t> LastCdb() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastCdb;
    }

private:
    const std::string m_friendlyName;
    const std::string m_internalName;
    mutable std::mutex m_mutex;
    bool m_present = true;
    uint64_t m_generation = 1;
    int m_commands = 0;
    std::vector<uint8_t> m_lastCdb;
    std::vector<uint8_t> m_buffer;
    std::array<uint8_t, 18> m_sense{};
    std::mutex m_listenerMutex;
    std::map<int, std::function<void(bool)>> m_listeners;
    int m_nextListener = 0;
};
