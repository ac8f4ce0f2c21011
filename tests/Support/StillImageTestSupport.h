#pragma once

#include "Bytes/CommandBlock.h"
#include "DeviceLink/CmdError.h"
#include "DeviceLink/DeviceTransport.h"
#include "DeviceLink/StillImage/StiEscape.h"
#include "DeviceLink/StillImage/StillImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace sti_test {

// A 1 MiB write and its read back through the transport, then a block the device
// rejects, whose error text must reach the caller.
inline void ExpectMegabyteRoundTripAndErrorText(DeviceTransport& transport)
{
    ByteBuffer image(1 << 20);
    for (int32_t i = 0; i < image.Size(); ++i)
        image[i] = uint8_t(i * 13 + (i >> 9));
    transport.Write(CommandBlock(Cdb10{0x3B, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}), image);
    ByteBuffer back(image.Size());
    transport.Read(CommandBlock(Cdb10{0x3C, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}), back);
    EXPECT_TRUE(back == image);

    try {
        transport.Execute(CommandBlock(Cdb6{0xE0, 0, 0, 0, 0, 0}));
        ADD_FAILURE() << "no error raised";
    } catch (const CCmdError& error) {
        EXPECT_EQ(error.ErrorText(), "Invalid operation code");
    }
}

// A read the device answers with fewer bytes than asked for, and without an error: the
// bytes that came, then the rest of the data area as the binding presets it before a read
// (0, with 0x62 at offset 0, at n - 1 and at 256 + 512 k below n - 256), whether the data
// were received into the caller's buffer or copied there.
inline void ExpectShortReadKeepsThePresetRest(DeviceTransport& transport)
{
    ByteBuffer sent(700);
    for (int32_t i = 0; i < sent.Size(); ++i)
        sent[i] = uint8_t(0x80 | i);
    transport.Write(CommandBlock(Cdb10{0x3B, 0, 0, 0, 0, 0, 0, 0x02, 0xBC, 0}), sent);
    ByteBuffer back(2048);
    back.Fill(0xEE);
    transport.Read(CommandBlock(Cdb10{0x3C, 0, 0, 0, 0, 0, 0, 0x08, 0, 0}), back);
    EXPECT_TRUE(std::equal(sent.Bytes().begin(), sent.Bytes().end(), back.Bytes().begin()));
    for (int32_t i = sent.Size(); i < back.Size(); ++i) {
        const bool mark = i == 768 || i == 1280 || i == 2047;
        EXPECT_EQ(back[i], mark ? 0x62 : 0) << "at " << i;
    }
}

// The device-name patterns of the program, as the transports get them from their owner.
inline DeviceNameSource KvNames()
{
    return [](int i) {
        static const char* names[] = {"STI\\NORVALE TOVIK USB", "STI\\NORVALE KV-70 USB",
                                      "STI\\NORVALE KV-30 USB"};
        return i >= 0 && i < 3 ? std::string(names[i]) : std::string();
    };
}

inline bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// An escape-1 request block: direction, command block, data length, write data.
inline std::vector<uint8_t> CommandRequest(uint32_t direction, std::vector<uint8_t> cdb, uint32_t length,
                                           const std::vector<uint8_t>& data = {})
{
    std::vector<uint8_t> request(StiEscape::RequestSize(direction, length), 0);
    StiEscape::PutU32(&request[0], direction);
    std::copy(cdb.begin(), cdb.end(), request.begin() + 4);
    StiEscape::PutU16(&request[14], uint16_t(cdb.size()));
    StiEscape::PutU32(&request[20], length);
    std::copy(data.begin(), data.end(), request.begin() + 24);
    return request;
}

// Device events as they arrive, with a wait for the n-th one.
class EventRecorder {
public:
    DeviceEventCallback Callback()
    {
        return [this](const DeviceEvent& event) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
            m_cv.notify_all();
        };
    }
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
    }
    std::vector<DeviceEvent> Events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // "+name" for an arrival, "-name" for a removal (internal names)
    std::vector<std::string> Summary()
    {
        std::vector<std::string> lines;
        for (const DeviceEvent& event : Events())
            lines.push_back((event.kind == DeviceEventKind::Arrival ? "+" : "-") + event.internalName + " " +
                            event.friendlyName);
        return lines;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<DeviceEvent> m_events;
};

} // namespace sti_test
